#pragma once

#include "platform/CharCounter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The encoding in which text files are read and written: the locale's codeset, or UTF-8 when the
// locale is C/POSIX; on Windows the ANSI code page ("CP932" on a Japanese system). Invalid input
// bytes become U+FFFD when decoding and count as one character each; characters the codeset
// cannot hold become '?' when encoding.
class TextEncoding : public CharCounter {
public:
    explicit TextEncoding(std::string codeset);

    // The codeset of the current locale (the program calls setlocale(LC_ALL, "") at start), or on
    // Windows "CP" and the ANSI code page.
    static std::string systemCodeset();
    // Built once, on first use, from systemCodeset().
    static const TextEncoding& system();

    const std::string& codeset() const { return codeset_; }
    bool isUtf8() const { return utf8_; }

    std::size_t countChars(std::string_view bytes) const override;
    QString decode(QByteArrayView bytes) const;
    QByteArray encode(QStringView text) const;

    struct CodePage;

private:
    std::string codeset_;
    bool utf8_;
    // Windows: the code page and its character lengths, built once per encoding.
    std::shared_ptr<const CodePage> codePage_;
};

}  // namespace platform
