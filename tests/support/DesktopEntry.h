#pragma once
// Desktop entries as a desktop reads them, for tests: the groups with their keys and values, and the
// arguments of an Exec line.
#include <QHash>
#include <QString>
#include <QStringList>

namespace testsupport {

// Group -> key -> value, the values unescaped as desktop entries escape them (\s \n \t \r \\). A group
// or a key listed twice fails the test that reads it. Empty when the file cannot be read.
using DesktopEntry = QHash<QString, QHash<QString, QString>>;
DesktopEntry readDesktopEntry(const QString& path);

// The arguments of an Exec value as a desktop runs it: split at blanks outside double quotes, the
// quotes' backslash escapes undone, "%%" read as "%" (other field codes are kept as they are).
QStringList execArguments(const QString& exec);

} // namespace testsupport
