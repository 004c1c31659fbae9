/*
 * Builds the two lists behind the dock menu: bundle records, from the sidebar layout and a lookup
 * over the installed panes, and menu entries, from the cache file. bundleRecords() gathers
 * identifiers first and then resolves them through the lookup, which searches the folders on its
 * first call and answers from a table afterwards. json() joins both lists and adds a link and a
 * command per identifier; printJson() sends the text to standard output. A list that could not be
 * read travels as an empty optional, which keeps it apart from a list without elements.
 */
#include "DockMenuDataProvider.h"

#include "MenuCacheFile.h"

#include "tessary/center/ExtensionDiscovery.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/AppResources.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/sidebar/model/Sidebar.h"

#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tessary {

namespace {

// The order counts: within a section the first key's identifiers are gathered before the second's,
// which decides between panes of equal name after the stable sort.
const QString kSectionKeys[] = { QStringLiteral("ordered_content"), QStringLiteral("sortable_content") };

} // namespace

// These start the list in bundleRecords() without passing the skipped list, which is checked for
// identifiers from the layout alone.
const QStringList& DockMenuDataProvider::fixedIdentifiers()
{
    static const QStringList identifiers {
        QStringLiteral("com.kelvane.Quenlor.AboutExtension"),
        QStringLiteral("com.kelvane.Software-Update-Settings.extension"),
        QStringLiteral("com.kelvane.settings.Storage"),
        QStringLiteral("com.kelvane.Zephrin-Relvane-Settings.extension"),
        QStringLiteral("com.kelvane.LoginItems-Settings.extension"),
        QStringLiteral("com.kelvane.Coverage-Settings.extension"),
        QStringLiteral("com.kelvane.Localization-Settings.extension"),
        QStringLiteral("com.kelvane.Date-Time-Settings.extension"),
        QStringLiteral("com.kelvane.Sharing-Settings.extension"),
        QStringLiteral("com.kelvane.Chronvale-Settings.extension"),
        QStringLiteral("com.kelvane.Transfer-Reset-Settings.extension"),
        QStringLiteral("com.kelvane.Startup-Disk-Settings.extension"),
        QStringLiteral("com.kelvane.Profiles-Settings.extension"),
    };
    return identifiers;
}

const QStringList& DockMenuDataProvider::skippedIdentifiers()
{
    static const QStringList identifiers {
        QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension"),
        QStringLiteral("com.kelvane.HeadphoneSettings"),
        QStringLiteral("com.kelvane.ClassroomSettings"),
        QStringLiteral("com.kelvane.Classroom-Settings.extension"),
        QStringLiteral("com.kelvane.Battery-Settings.extension"),
        QStringLiteral("com.kelvane.Dactrin-Settings.extension"),
        QStringLiteral("com.kelvane.Passwords-Settings.extension"),
        QStringLiteral("com.kelvane.CD-DVD-Settings.extension"),
        QStringLiteral("com.kelvane.preferences.ScolvarPreferencePane"),
        QStringLiteral("com.kelvane.Passwords"),
    };
    return identifiers;
}

std::optional<QList<DockMenuDataProvider::BundleRecord>> DockMenuDataProvider::bundleRecords()
{
    // The dock lists the panes of the plain layout, whatever the switches say.
    return bundleRecords(appResourcePath(QStringLiteral("Sidebar"), QStringLiteral("plist")), installedBundles());
}

// An unreadable layout fails the whole call, fixed panes included, while an identifier the lookup
// does not know costs just its own record.
std::optional<QList<DockMenuDataProvider::BundleRecord>> DockMenuDataProvider::bundleRecords(
    const QString& layoutPath, const BundleLookup& lookup)
{
    const auto sections = sidebarlayout::read(layoutPath);
    if (!sections) {
        AppLog::shared().error(QStringLiteral("Did fail to read sidebar content ") + layoutPath);
        return std::nullopt;
    }
    QStringList identifiers = fixedIdentifiers();
    // Seeded with the fixed identifiers, so a layout that names one of them again adds no second
    // record.
    QSet<QString> listed(identifiers.cbegin(), identifiers.cend());
    for (const QVariantMap& section : *sections) {
        for (const QString& key : kSectionKeys) {
            const QVariant content = section.value(key);
            // A section without this key yields an invalid variant, which is passed over here like
            // a value of the wrong type.
            if (content.typeId() != QMetaType::QVariantList) continue;
            for (const QVariant& element : content.toList()) {
                if (element.typeId() != QMetaType::QString) continue;
                const QString id = element.toString();
                if (skippedIdentifiers().contains(id) || listed.contains(id)) continue;
                listed.insert(id);
                identifiers.append(id);
            }
        }
    }
    QList<BundleRecord> records;
    for (const QString& id : identifiers) {
        if (auto record = lookup(id)) {
            records.append(std::move(*record));
        } else {
            AppLog::shared().log(QStringLiteral("Did fail to create applicationRecord for identifier ") + id
                + QStringLiteral(" with error: no installed bundle has this identifier"));
        }
    }
    // Records with equal names keep the order in which they were gathered, fixed panes first. The
    // comparison goes by character code, so "Zoom" sorts before "audio".
    std::stable_sort(records.begin(), records.end(),
        [](const BundleRecord& a, const BundleRecord& b) { return a.localizedName < b.localizedName; });
    return records;
}

std::optional<QVariantList> DockMenuDataProvider::menuItems()
{
    return menuItems(cacheLocationPath());
}

std::optional<QVariantList> DockMenuDataProvider::menuItems(const QString& folder)
{
    const QString path = menucache::path(folder);
    const menucache::Read read = menucache::read(path);
    if (read.entries) return read.entries;
    // An unreadable file is logged without its reason; the other failures, a file that is no
    // property list or whose root is no array, are logged with it.
    if (read.failure == menucache::ReadFailure::unreadable) {
        AppLog::shared().log(QStringLiteral("Did fail to create menu data from file at: ") + path);
    } else {
        AppLog::shared().log(QStringLiteral("Did fail to get menu items from file at: ") + path
            + QStringLiteral(" with error: ") + read.reason);
    }
    return std::nullopt;
}

QString DockMenuDataProvider::cacheLocationPath()
{
    return menucache::folder();
}

// No "//" follows the scheme, so the identifier becomes the path of the QUrl although the field is
// named host. Encoding keeps characters such as "/", "?" and "#" from splitting it: "a b/c" gives
// "x-kelvane.pravell:a%20b%2Fc".
QUrl DockMenuDataProvider::URLComponents::url() const
{
    return QUrl(scheme + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(host)), QUrl::StrictMode);
}

DockMenuDataProvider::URLComponents DockMenuDataProvider::urlComponentsWithBundleID(const QString& identifier)
{
    return { QString::fromLatin1(scheme), identifier };
}

QUrl DockMenuDataProvider::urlWithBundleID(const QString& identifier)
{
    return urlComponentsWithBundleID(identifier).url();
}

// The identifier is an argument of its own and is not quoted here; a caller that needs one command
// line has to quote it.
QStringList DockMenuDataProvider::commandWithBundleID(const QString& identifier)
{
    return { QStringLiteral("tessary"), QStringLiteral("--pane"), identifier };
}

// The lookup and its copies share one table, a snapshot taken at the first question: panes
// installed later are found only through a new lookup from this function.
DockMenuDataProvider::BundleLookup DockMenuDataProvider::installedBundles()
{
    // Found once, when first asked: the lookup may be asked for many identifiers.
    auto found = std::make_shared<std::optional<QHash<QString, BundleRecord>>>();
    return [found](const QString& identifier) -> std::optional<BundleRecord> {
        if (!*found) {
            QHash<QString, BundleRecord> records;
            using lodrin::extensions::ExtensionQuery;
            // Has to come before the query runs. A folder set earlier is kept; otherwise it is
            // "PlugIns" beside the resource folder, so resources in "/x/Resources" give
            // "/x/PlugIns", converted by toReal().
            if (ExtensionQuery::applicationPlugInsFolder().isEmpty()) {
                ExtensionQuery::setApplicationPlugInsFolder(
                    lodrin::paths::toReal(QFileInfo(QString::fromLatin1(appResourceFolder)).path() + "/PlugIns"));
            }
            const ExtensionQuery query(
                QString::fromLatin1(lodrin::extensions::SettingsExtension::UIExtensionPointIdentifier));
            for (const auto& extension : admitExtensions(query.run(), lodrin::system::isInternalBuild())) {
                // An extension without a bundle is not entered, which leaves its identifier free
                // for a later copy or for a legacy pane.
                if (records.contains(extension.id()) || !extension.bundle()) continue;
                records.insert(extension.id(), { extension.id(), extension.name(), extension.bundle()->path() });
            }
            // Runs after the extensions, so an extension wins over a legacy pane with the same
            // identifier.
            for (const auto& pane : lodrin::prefpanes::LDPrefPanesCenter::findPrefPanes()) {
                const auto id = pane->identifier();
                if (!id || records.contains(*id) || !PPCenter::isAdmittedLegacyPane(*pane)) continue;
                // A pane without an icon label is named by its identifier, and one without a path
                // gets an empty path.
                records.insert(*id, { *id, pane->iconLabel().value_or(*id), pane->path().value_or(QString()) });
            }
            *found = std::move(records);
        }
        const auto it = (*found)->constFind(identifier);
        if (it == (*found)->constEnd()) return std::nullopt;
        return *it;
    };
}

// Works from its arguments alone and reads no file. A missing list becomes null, an empty one [],
// so a launcher can tell a failed read from a menu without entries.
QByteArray DockMenuDataProvider::json(
    const std::optional<QVariantList>& menuItems, const std::optional<QList<BundleRecord>>& bundleRecords)
{
    QJsonObject root;
    if (menuItems) {
        QJsonArray items;
        for (const QVariant& element : *menuItems) {
            // Entries as the file holds them, with the link and the command that open each.
            QJsonValue item = QJsonValue::fromVariant(element);
            const QVariant id = element.toMap().value(QString::fromLatin1(menucache::idKey));
            // Elements that are no dictionary, or have no string as id, go out as they are,
            // without link or command; the array keeps its length and order.
            if (item.isObject() && id.typeId() == QMetaType::QString) {
                QJsonObject object = item.toObject();
                // insert() replaces a "url" or "command" that the file's entry already holds.
                object.insert(QStringLiteral("url"), urlWithBundleID(id.toString()).toString(QUrl::FullyEncoded));
                object.insert(
                    QStringLiteral("command"), QJsonArray::fromStringList(commandWithBundleID(id.toString())));
                // toObject() returned a copy, so the extended object has to be put back.
                item = object;
            }
            items.append(item);
        }
        root.insert(QStringLiteral("menuItems"), items);
    } else {
        root.insert(QStringLiteral("menuItems"), QJsonValue::Null);
    }
    if (bundleRecords) {
        QJsonArray records;
        for (const BundleRecord& record : *bundleRecords) {
            records.append(QJsonObject { { QStringLiteral("identifier"), record.identifier },
                { QStringLiteral("name"), record.localizedName }, { QStringLiteral("path"), record.path },
                { QStringLiteral("url"), urlWithBundleID(record.identifier).toString(QUrl::FullyEncoded) },
                { QStringLiteral("command"), QJsonArray::fromStringList(commandWithBundleID(record.identifier)) } });
        }
        root.insert(QStringLiteral("bundleRecords"), records);
    } else {
        root.insert(QStringLiteral("bundleRecords"), QJsonValue::Null);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

int DockMenuDataProvider::printJson()
{
    const QByteArray text = json(menuItems(), bundleRecords());
    QFile out;
    // QFile buffers what it writes, so a failed output may show only at flush(); a short write
    // counts as failure too.
    if (!out.open(stdout, QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush()) return 1;
    return 0;
}

} // namespace tessary
