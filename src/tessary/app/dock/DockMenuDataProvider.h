#pragma once
// DockMenuDataProvider: what the desktop's launchers ask of Tessary for its dock menu - records of
// the panes to offer (a fixed set, then those the sidebar layout names), the entries of the dock-menu
// cache file that the running application keeps (MenuCacheFile.h), and the links and the commands
// that open panes. It keeps no state and writes nothing; every call starts from the files afresh.
//
// Two outlets reach the desktop: `tessary --dock-menu-json` prints menuItems() and bundleRecords()
// as JSON (printJson()), and the user's copy of Tessary's desktop entry carries the cache entries as
// desktop actions (DockMenuDesktopFile.h).
//
// Records of installed bundles come from the panes that discovery and the legacy pane loader find:
// the settings extensions that discovery admits, and the legacy panes the application takes (the
// first copy of an identifier wins). Failures are logged through the application log.
//
// Any thread; installedBundles() reads bundle folders and may take a moment.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

namespace tessary {

class DockMenuDataProvider {
public:
    struct BundleRecord {
        QString identifier;
        QString localizedName;
        // The bundle's real path.
        QString path;

        bool operator==(const BundleRecord&) const = default;
    };
    // The record of the installed pane bundle of an identifier; none when no such pane is installed.
    using BundleLookup = std::function<std::optional<BundleRecord>(const QString& identifier)>;

    struct URLComponents {
        QString scheme;
        QString host;
        // "<scheme>:" and the host percent-encoded (every byte but letters, digits and "-._~").
        QUrl url() const;
    };

    static constexpr const char* scheme = "x-kelvane.pravell";

    // Always listed first, in this order.
    static const QStringList& fixedIdentifiers();
    // Left out when the layout names them.
    static const QStringList& skippedIdentifiers();

    // The records of the fixed panes and of the panes the layout's sections name ("ordered_content",
    // then "sortable_content", strings only, skipped ones left out), each identifier once, sorted by
    // localized name (plain, case-sensitive comparison). Identifiers without an installed bundle are
    // logged and left out. None when the layout cannot be read.
    static std::optional<QList<BundleRecord>> bundleRecords();
    static std::optional<QList<BundleRecord>> bundleRecords(const QString& layoutPath, const BundleLookup& lookup);

    // The cache file's entries as written (an array of dictionaries with "id" and "label"); none when
    // the file cannot be read or parsed, or its root is no array.
    static std::optional<QVariantList> menuItems();
    static std::optional<QVariantList> menuItems(const QString& folder);

    // The folder the cache file is looked for in (the writer's).
    static QString cacheLocationPath();

    static URLComponents urlComponentsWithBundleID(const QString& identifier);
    // "x-kelvane.pravell:" and the percent-encoded identifier: the deep link that opens the pane. A link
    // is a request from outside: it opens only the panes that take links from outside.
    static QUrl urlWithBundleID(const QString& identifier);
    // What a launcher runs to open the pane: "tessary", "--pane" and the identifier, which opens any
    // pane the sidebar offers (the dock menu's desktop actions run the same).
    static QStringList commandWithBundleID(const QString& identifier);

    // The installed panes: the admitted settings extensions and the legacy panes the application takes.
    static BundleLookup installedBundles();

    // { "menuItems": [ { "id", "label", "url", "command" }, ... ] or null,
    //   "bundleRecords": [ { "identifier", "name", "path", "url", "command" }, ... ] or null }
    // "command" is commandWithBundleID() as an array of arguments, "url" urlWithBundleID().
    static QByteArray json(
        const std::optional<QVariantList>& menuItems, const std::optional<QList<BundleRecord>>& bundleRecords);
    // Writes json() of the default sources to standard output; the process's exit status (0, or 1 when
    // it could not be written).
    static int printJson();
};

} // namespace tessary
