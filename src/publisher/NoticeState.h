#pragma once

#include <QByteArray>
#include <QString>

namespace publisher {

// What the start-up knows of the publisher's page and its notice; lives for the whole run.
struct NoticeState {
    QString VendorPage;  // the page text as fetched
    QString NoticeText;  // the notice being shown, lines separated by CR LF
    QString NoticeLog;   // the notice log as read at start, plus what the notice window appends
    // The log file's bytes as read at start, and how much of NoticeLog they decoded to: a write
    // keeps those bytes as they are and encodes only what was appended since.
    QByteArray NoticeLogBytes;
    qsizetype NoticeLogReadLength = 0;
    bool NoticeAcknowledged = false;   // the notice window's box is ticked
    bool NoticeLogReadFailed = false;  // the log exists but could not be read: never rewrite it
};

inline NoticeState& noticeState() {
    static NoticeState state;
    return state;
}

}  // namespace publisher
