#include "DockMenuDesktopFile.h"

#include "DockMenuDataProvider.h"
#include "KeyFileLines.h"
#include "MenuCacheFile.h"
#include "MimeInfoCache.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/events/ApplicationObject.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>

namespace tessary::dockmenudesktop {

namespace {

const QString kEntryGroup = QStringLiteral("Desktop Entry");
const QString kActionsKey = QStringLiteral("Actions");
const QString kBusActivatableKey = QStringLiteral("DBusActivatable");
const QString kActionGroupPrefix = QStringLiteral("Desktop Action ");
const QString kExecKey = QStringLiteral("Exec");
const QString kTryExecKey = QStringLiteral("TryExec");

bool isOwnAction(const QString& actionName)
{
    return lodrin::events::ApplicationObject::paneOfActionName(actionName).has_value();
}

// A string value as desktop entries write it (it holds no control character: labels lose theirs and
// identifiers with one get no action).
QString escapedValue(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    if (out.startsWith(QLatin1Char(' '))) out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

// A pane's title as an action's name: a desktop entry cannot hold control characters, and a menu
// shows none; the spacing ones (tab, line breaks) become blanks.
QString labelText(const QString& title)
{
    QString out;
    for (const QChar c : title) {
        if (c.category() != QChar::Other_Control) {
            out += c;
        } else if (c.isSpace()) {
            out += QLatin1Char(' ');
        }
    }
    return out;
}

// One argument of an Exec value: quoted when it holds a reserved character, "%" doubled.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString out = argument;
    if (std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); })) {
        out.clear();
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += QLatin1Char('\\');
            out += c;
        }
        out = QLatin1Char('"') + out + QLatin1Char('"');
    }
    return out.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// The program an Exec value runs: its first argument, with the quoting of Exec values and the escapes
// of string values undone.
QString programOf(const QString& execValue)
{
    QString value;
    for (qsizetype i = 0; i < execValue.size(); ++i) {
        if (execValue[i] != u'\\' || i + 1 == execValue.size()) {
            value += execValue[i];
            continue;
        }
        switch (execValue[++i].unicode()) {
        case u's':
            value += u' ';
            break;
        case u't':
            value += u'\t';
            break;
        case u'\\':
            value += u'\\';
            break;
        default:
            value += u'\\';
            value += execValue[i];
        }
    }
    value = value.trimmed();
    if (!value.startsWith(u'"')) return value.section(u' ', 0, 0, QString::SectionSkipEmpty);
    QString program;
    for (qsizetype i = 1; i < value.size() && value[i] != u'"'; ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) ++i;
        program += value[i];
    }
    return program;
}

QString homeFolder(const char* variable, const QString& fallback)
{
    const QByteArray value = qgetenv(variable);
    if (!value.isEmpty() && value.startsWith('/')) return QDir::cleanPath(QFile::decodeName(value));
    return QDir::cleanPath(lodrin::paths::home() + QLatin1Char('/') + fallback);
}

// Far larger than any desktop entry.
constexpr qint64 maxEntrySize = 16 * 1024 * 1024;

// The text of a file that is a regular file (never through a link) of the owner given; none otherwise.
std::optional<QString> readText(const QString& path, lodrin::files::Owner owner)
{
    const auto data = lodrin::files::readFile(path, maxEntrySize, owner);
    if (!data) return std::nullopt;
    return QString::fromUtf8(data.value());
}

} // namespace

QString userApplicationsFolder()
{
    return homeFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications");
}

QStringList installedApplicationsFolders()
{
    QStringList dirs;
    for (const QString& dir :
        QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (dir.startsWith(QLatin1Char('/'))) dirs.append(QDir::cleanPath(dir));
    }
    if (dirs.isEmpty()) dirs = QStringList { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") };
    for (QString& dir : dirs)
        dir += QStringLiteral("/applications");
    return dirs;
}

QString execLine(const QString& identifier)
{
    QStringList arguments;
    for (const QString& argument : DockMenuDataProvider::commandWithBundleID(identifier))
        arguments.append(execArgument(argument));
    return arguments.join(QLatin1Char(' '));
}

std::optional<QString> withActions(const QString& entry, const QVariantList& cacheEntries)
{
    struct Action {
        QString name;
        QString label;
        QString identifier;
    };
    QList<Action> actions;
    QSet<QString> listed;
    for (const QVariant& element : cacheEntries) {
        const QVariantMap map = element.toMap();
        const QVariant id = map.value(QString::fromLatin1(menucache::idKey));
        // Only panes that an action name can carry (the bus refuses the name of any other): an action
        // that can never be activated would also never be known as ours again.
        if (id.typeId() != QMetaType::QString || listed.contains(id.toString())
            || !lodrin::events::ApplicationObject::hasPaneActionName(id.toString()))
            continue;
        listed.insert(id.toString());
        const QVariant label = map.value(QString::fromLatin1(menucache::labelKey));
        const QString text = label.typeId() == QMetaType::QString ? labelText(label.toString()) : QString();
        actions.append({ lodrin::events::ApplicationObject::paneActionName(id.toString()),
            text.isEmpty() ? id.toString() : text, id.toString() });
    }

    // Every line is kept except the groups of the actions written before, the list of actions, and a
    // request to be activated over the bus: the entry's launches and actions run their Exec lines (a
    // copy made from an entry that asked for it would have desktops send their calls over the bus, which
    // loses the call of a launcher that leaves at once while Tessary does not run).
    QStringList lines = entry.split(QLatin1Char('\n'));
    QStringList out;
    QString group;
    bool skipping = false;
    bool sawEntryGroup = false;
    qsizetype actionsAt = -1;
    QStringList otherActions;
    QString program;
    bool hasTryExec = false;
    for (const QString& line : lines) {
        if (const auto opened = keyfile::groupOf(line)) {
            group = *opened;
            skipping = group.startsWith(kActionGroupPrefix) && isOwnAction(group.mid(kActionGroupPrefix.size()));
            if (skipping) continue;
            out.append(line);
            if (group == kEntryGroup && !sawEntryGroup) {
                sawEntryGroup = true;
                actionsAt = out.size();
            }
            continue;
        }
        if (skipping) continue;
        const QString key = keyfile::keyOf(line).value_or(QString());
        if (group == kEntryGroup && key == kBusActivatableKey) continue;
        if (group == kEntryGroup && key == kExecKey) program = programOf(line.section(QLatin1Char('='), 1));
        if (group == kEntryGroup && key == kTryExecKey) hasTryExec = true;
        if (group == kEntryGroup && key == kActionsKey) {
            for (const QString& name : keyfile::listOf(line)) {
                if (!isOwnAction(name)) otherActions.append(name);
            }
            continue;
        }
        out.append(line);
    }
    if (!sawEntryGroup) return std::nullopt;

    QStringList names = otherActions;
    for (const Action& action : actions)
        names.append(action.name);
    // Both at the group's top, the list of actions first (where a later write puts it back).
    if (!hasTryExec && !program.isEmpty())
        out.insert(actionsAt, kTryExecKey + QLatin1Char('=') + escapedValue(program));
    if (!names.isEmpty())
        out.insert(actionsAt, kActionsKey + QLatin1Char('=') + names.join(QLatin1Char(';')) + QLatin1Char(';'));

    while (!out.isEmpty() && out.last().trimmed().isEmpty())
        out.removeLast();
    for (const Action& action : actions) {
        out.append(QString());
        out.append(QLatin1Char('[') + kActionGroupPrefix + action.name + QLatin1Char(']'));
        out.append(QStringLiteral("Name=") + escapedValue(action.label));
        out.append(QStringLiteral("Exec=") + escapedValue(execLine(action.identifier)));
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

lodrin::Result<WriteResult> write(const QVariantList& cacheEntries, const Folders& folders)
{
    const QString target = folders.user + QLatin1Char('/') + QString::fromLatin1(desktopFileName);
    // A copy that is not the user's (lodrin/core/files/PrivateFiles.h) is not adopted: it is set aside.
    std::optional<QString> current = readText(target, lodrin::files::Owner::thisUser);
    std::optional<QString> base = current;
    for (qsizetype i = 0; !base && i < folders.installed.size(); ++i)
        base = readText(folders.installed[i] + QLatin1Char('/') + QString::fromLatin1(desktopFileName),
            lodrin::files::Owner::anyone);
    if (!base) return WriteResult::noEntry;

    const std::optional<QString> text = withActions(*base, cacheEntries);
    if (!text)
        return lodrin::Error(
            QStringLiteral("desktop entry"), 1, QStringLiteral("the desktop entry has no [Desktop Entry] group"));
    if (current && *current == *text) return WriteResult::unchanged;
    if (auto made = lodrin::files::makeUserFolder(folders.user); !made) return made.error();
    const auto aside = lodrin::files::setAsideRefused(target, maxEntrySize);
    if (!aside) return aside.error();
    if (aside.value()) AppLog::shared().error(QStringLiteral("Desktop entry not taken: ") + aside.value()->message());
    if (auto written = lodrin::files::writeFileAtomically(target, text->toUtf8()); !written) return written.error();
    return WriteResult::written;
}

lodrin::Result<void> updateTypes(const QString& userFolder)
{
    const std::optional<QString> copy = readText(
        userFolder + QLatin1Char('/') + QString::fromLatin1(desktopFileName), lodrin::files::Owner::thisUser);
    const auto updated = mimeinfocache::update(
        userFolder, QString::fromLatin1(desktopFileName), copy ? mimeinfocache::typesOf(*copy) : QStringList());
    if (!updated) return updated.error();
    return {};
}

} // namespace tessary::dockmenudesktop
