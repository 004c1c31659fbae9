/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they stay in the global
 * namespace, beside Qt's types.
 */
#pragma once
// Readable values in the messages of failed expectations.
#include <QColor>
#include <QString>

#include <optional>
#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const std::optional<QString>& text, std::ostream* os)
{
    if (text) {
        // The added quotes tell a held "none" from no value.
        PrintTo(*text, os);
    } else {
        *os << "none";
    }
}

// An invalid colour's name() would read as opaque black.
inline void PrintTo(const QColor& color, std::ostream* os)
{
    *os << (color.isValid() ? color.name(QColor::HexArgb).toStdString() : std::string("no colour"));
}
