#pragma once
// Texts in the messages of failed expectations (a QString would print as a list of characters).
// Every test file of the binary includes this, so that all of them print texts the same way.
#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace testing::internal {
template <> class UniversalPrinter<QString> {
public:
    static void Print(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
};
} // namespace testing::internal
