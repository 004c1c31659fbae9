/*
 * Turns the text of a desktop entry into nested hashes and splits an Exec value into arguments. An
 * Exec value passes through two layers of escaping: readDesktopEntry() undoes those of the file
 * format, and execArguments() then undoes the quoting in what is left, so the order cannot be
 * swapped.
 */
#include "DesktopEntry.h"

#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

QString unescaped(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == u's') {
            out += u' ';
        } else if (next == u'n') {
            out += u'\n';
        } else if (next == u't') {
            out += u'\t';
        } else if (next == u'r') {
            out += u'\r';
        } else {
            // Also covers a doubled backslash; before any other character the backslash is
            // dropped.
            out += next;
        }
    }
    return out;
}

} // namespace

DesktopEntry readDesktopEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return entry;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            EXPECT_FALSE(entry.contains(group)) << "group listed twice: " << group.toStdString();
            // Creates the group even when no key follows, so that a second header of an empty
            // group is noticed too.
            entry[group];
        } else if (line.contains(u'=') && !line.startsWith(u'#')) {
            const QString key = line.section(u'=', 0, 0).trimmed();
            EXPECT_FALSE(entry[group].contains(key)) << "key listed twice: " << key.toStdString();
            // Everything after the first "=" belongs to the value: "Exec=env A=b" gives "env A=b".
            entry[group].insert(key, unescaped(line.section(u'=', 1)));
        }
    }
    return entry;
}

QStringList execArguments(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    // An argument of two quotes alone is an empty argument.
    bool started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Outside quotes a backslash is an ordinary character.
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
            started = true;
        } else if (c == u' ' && !quoted) {
            // A run of blanks adds no empty arguments.
            if (started || !current.isEmpty()) arguments.append(current);
            current.clear();
            started = false;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current += u'%';
            ++i;
        } else {
            current += c;
        }
    }
    if (started || !current.isEmpty()) arguments.append(current);
    return arguments;
}

} // namespace testsupport
