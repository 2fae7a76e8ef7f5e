/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they stand in the global
 * namespace beside the Qt types and must be visible where values are compared.
 */
#pragma once

// Readable GoogleTest output for the Qt values the window tests compare.
#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Percent-encoding all but unreserved characters and spaces makes control bytes visible: a and a
// newline print as "a%0A" (2 bytes).
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toPercentEncoding(" ").toStdString() << "\" (" << bytes.size() << " bytes)";
}

inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name().toStdString();
}

inline void PrintTo(const QSize& size, std::ostream* os) {
    *os << size.width() << " x " << size.height();
}

inline void PrintTo(const QRect& rect, std::ostream* os) {
    *os << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height();
}
