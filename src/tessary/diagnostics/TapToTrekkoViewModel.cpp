/*
 * Chooses the tracker component for a bug report and builds the prefilled draft. loadComponents
 * reads the list on a worker and parseComponents turns it into the map; currentComponent looks a
 * pane up there and falls back to settingsApp, so lookups also work before the list has arrived.
 * currentPaneDraft turns what is on screen into either a draft or the name of an alert, and the
 * static draft builders and paneDraft supply the drafts for those alerts' buttons.
 */
#include "TapToTrekkoViewModel.h"

#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tessary {

using Component = TapToTrekkoDraft::Component;

namespace {

// The trailing dot belongs to the test: an identifier such as "com.kelvanesoft.pane" does not
// count as the maker's own.
const QString makerPrefix = QStringLiteral("com.kelvane.");
// Compared for equality with a component's name, so the "*" is an ordinary character and not a
// wildcard.
const QString familyComponent = QStringLiteral("com.kelvane.Family-Settings.extension*Family");

// A component number: an optional sign, then ASCII digits only.
std::optional<qint64> decimal(const QString& text)
{
    // The pattern is needed because toLongLong is more lenient: it would accept " 12" with its
    // leading space.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // The digits can still be too many: "9223372036854775808" passes the pattern but overflows
    // qint64, so it gives no number.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

const Component TapToTrekkoViewModel::settingsApp { 219293, QStringLiteral("Tessary App"), QStringLiteral("Lodrin") };
// currentPaneDraft recognises the appearance pane by this name, so the text has to match the name
// in the components list exactly.
const Component TapToTrekkoViewModel::appearance { 1415928, QStringLiteral("Tessary - Appearance"),
    QStringLiteral("Lodrin") };
const Component TapToTrekkoViewModel::thirdPartyPanes { 160889, QStringLiteral("3rd Party App Compatibility"),
    QStringLiteral("Lodrin") };

QString TapToTrekkoViewModel::componentsListPath()
{
    return QStringLiteral("/KelvaneInternal/Tessary/Components.plist");
}

TapToTrekkoViewModel::TapToTrekkoViewModel() = default;

TapToTrekkoViewModel::~TapToTrekkoViewModel() = default;

QHash<QString, QStringList> TapToTrekkoViewModel::parseComponents(const QByteArray& data)
{
    QHash<QString, QStringList> result;
    const auto root = lodrin::plist::read(data);
    if (!root || root->typeId() != QMetaType::QVariantMap) return result;
    const QVariantMap entries = root->toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const auto strings = lodrin::plist::stringList(it.value());
        // One value that is not a list of strings discards the entries collected so far too,
        // whereas a short list costs just its own entry: { a: ["7", "X"], b: ["8"] } still yields
        // a.
        if (!strings) return {}; // not the expected shape at all
        if (strings->size() >= 2) result.insert(it.key(), *strings); // short entries are left out
    }
    return result;
}

void TapToTrekkoViewModel::loadComponents(std::function<void()> completion)
{
    // The worker gets copies of the path and the queue and calls just the static parseComponents,
    // so it touches no member; `this` is used again only in the block queued for the main thread.
    const QString path = lodrin::paths::toReal(componentsListPath());
    lodrin::dispatch::globalAsync(
        lodrin::dispatch::Priority::Utility, [this, queue = m_lifetime.mainQueue(), path, completion] {
            // Three outcomes travel in this optional: none for a missing file (the map stays), an
            // empty map for an unreadable one (the map is cleared), or the parsed entries.
            std::optional<QHash<QString, QStringList>> components;
            if (QFileInfo::exists(path)) {
                // Only a regular file of a sensible size is read; anything else counts as unreadable.
                QFile file(path);
                // The order matters: isFile() is tested before open(), since opening a named pipe
                // for reading could block the worker. The limit is inclusive, 4194304 bytes.
                const bool readable = QFileInfo(path).isFile() && file.size() <= 4 * 1024 * 1024
                    && file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                components = readable ? parseComponents(file.readAll()) : QHash<QString, QStringList> {};
            }
            queue([this, components = std::move(components), completion] {
                if (components) componentsByBundle = *components;
                // Runs after the assignment, so the completion sees the new map, and it also runs
                // when the file was missing.
                if (completion) completion();
            });
        });
}

QStringList TapToTrekkoViewModel::currentComponent(const std::optional<QString>& selectedBundleID) const
{
    const QString key = selectedBundleID ? hostIdentifier(*selectedBundleID).value_or(QString()) : QString();
    const auto found = componentsByBundle.constFind(key);
    // componentsByBundle is public and may be filled without parseComponents, so the length is
    // checked again; callers index [0] and [1] without a test and rely on getting at least two
    // strings.
    if (found != componentsByBundle.constEnd() && found->size() >= 2) return *found;
    return { QString::number(settingsApp.componentID), settingsApp.componentName };
}

TapToTrekkoDraft TapToTrekkoViewModel::draft(const Component& component)
{
    TapToTrekkoDraft result;
    result.component = component;
    result.title = QString();
    result.problemDescription = QString();
    return result;
}

// The tests run from strongest to weakest. Any search text wins over the selection, then the
// appearance component asks through its alert, and only then does the maker prefix separate
// third-party panes from the rest.
TapToTrekkoViewModel::Decision TapToTrekkoViewModel::currentPaneDraft(const Snapshot& snapshot) const
{
    if (!snapshot.searchText.isEmpty()) return { Choice::searchAlert, std::nullopt };
    // The pane and its component come from the same selection.
    const QStringList component = currentComponent(snapshot.selectedBundleID);
    if (component[1] == appearance.componentName) return { Choice::appearanceAlert, std::nullopt };
    // No selection becomes an empty string, which lacks the prefix, so it ends in the third-party
    // draft even though currentComponent answered with settingsApp.
    if (!snapshot.selectedBundleID.value_or(QString()).startsWith(makerPrefix))
        return { Choice::draft, draft(thirdPartyPanes) };
    const QString version = component[1] == familyComponent ? QStringLiteral("All") : QStringLiteral("Lodrin");
    // A number that decimal() refuses is replaced by 219293, while the name from the list is kept.
    return { Choice::draft, draft({ decimal(component[0]).value_or(settingsApp.componentID), component[1], version }) };
}

TapToTrekkoDraft TapToTrekkoViewModel::appearanceDraft()
{
    return draft(appearance);
}

TapToTrekkoDraft TapToTrekkoViewModel::settingsAppDraft()
{
    return draft(settingsApp);
}

TapToTrekkoDraft TapToTrekkoViewModel::paneDraft(const std::optional<QString>& selectedBundleID) const
{
    const QStringList component = currentComponent(selectedBundleID);
    return draft({ decimal(component[0]).value_or(0), component[1], QStringLiteral("Lodrin") });
}

TapToTrekkoDraft TapToTrekkoViewModel::searchDraft(const QString& searchText)
{
    TapToTrekkoDraft result = draft(settingsApp);
    result.title = QStringLiteral("[Search] - ");
    // The search text goes in verbatim: "dark" gives "Searched: 'dark' " followed by the empty
    // Received and Expected sections.
    result.problemDescription
        = QStringLiteral("Searched: '") + searchText + QStringLiteral("' \n\nReceived: \n\nExpected: ");
    return result;
}

} // namespace tessary
