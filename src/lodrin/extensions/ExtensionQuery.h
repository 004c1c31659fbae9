#pragma once
// Discovery of extensions on an extension point.
//
// A query searches, in this order, "/System/Library/Morvex/Extensions", the application bundle's
// "PlugIns" folder (when one is set), "/Library/Morvex/Extensions" and "~/Library/Morvex/Extensions"
// for "*.extension" bundles, each folder in name order. A bundle whose manifest is missing or
// malformed, or whose executable is refused, is skipped with a log entry; a bundle whose identifier was
// already found earlier is skipped too (the earlier location wins). Bundles of other extension points
// are left out silently. With many bundles a few threads open them; each found bundle's localized name
// is read on the way, so that whoever lists the extensions next finds it ready, and for a bundle inside
// the system's "/System" folder where it lies and its manifest are checked for trust
// (lodrin::security::isTrustedBundleLocation) there, once: its identity carries the answer. The whole
// bundle is checked when its extension is started (ExtensionProcessManager).
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/security/Trust.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {

// One extension found by discovery: its bundle identifier, extension point, attributes and bundle.
class ExtensionIdentity {
public:
    explicit ExtensionIdentity(
        std::shared_ptr<const ExtensionBundle> bundle, std::optional<security::TrustResult> trust = std::nullopt);

    QString bundleIdentifier() const { return m_bundle->identifier(); }
    QString extensionPointIdentifier() const { return m_bundle->extensionPointIdentifier(); }
    // The identity's attributes dictionary (the manifest's "LDExtensionAttributes").
    const QVariantMap& attributes() const { return m_bundle->extensionAttributes(); }
    const std::shared_ptr<const ExtensionBundle>& bundle() const { return m_bundle; }
    // The trust check of where a bundle inside the system's "/System" folder lies and of its manifest,
    // as the query made it when it opened the bundle; none for other bundles and for an identity made
    // without a query.
    const std::optional<security::TrustResult>& trust() const { return m_trust; }

private:
    std::shared_ptr<const ExtensionBundle> m_bundle;
    std::optional<security::TrustResult> m_trust;
};

class ExtensionQuery {
public:
    explicit ExtensionQuery(QString extensionPointIdentifier);

    const QString& extensionPointIdentifier() const { return m_extensionPoint; }

    // Real paths of the folders searched, in order. Unless set, the default locations, computed
    // when the query runs (so they follow LODRIN_ROOT and LODRIN_HOME).
    QStringList searchLocations() const;
    void setSearchLocations(QStringList realPaths) { m_locations = std::move(realPaths); }
    static QStringList defaultSearchLocations();

    // The real path of the application bundle's "PlugIns" folder, searched second; empty for none
    // (the default). Thread-safe.
    static void setApplicationPlugInsFolder(const QString& realPath);
    static QString applicationPlugInsFolder();

    // Runs the query on the calling thread and answers the identities in discovery order.
    QList<ExtensionIdentity> run() const;
    // Runs the query on the calling thread (and a few helpers) and hands the identities over while it
    // opens bundles: `found` gets the next identities in discovery order, every identity once, from one
    // of the query's threads at a time. The query has ended when this returns.
    void run(const std::function<void(QList<ExtensionIdentity>)>& found) const;

private:
    QString m_extensionPoint;
    std::optional<QStringList> m_locations;
};

class ExtensionQueryController {
public:
    // Runs the query on a library thread and calls the completion once, later, on the main thread,
    // with the identities in discovery order.
    static void execute(const ExtensionQuery& query, std::function<void(QList<ExtensionIdentity>)> completion);

    // Runs the query on library threads and hands its identities over on the main thread while it runs,
    // so that they can be looked at before the last bundle is opened: `progress` gets the next
    // identities in discovery order (every identity once, never inside this call), as often as they
    // come, and last, once, `complete` true with what remains (possibly nothing).
    using Progress = std::function<void(QList<ExtensionIdentity> identities, bool complete)>;
    static void executeProgressively(const ExtensionQuery& query, Progress progress);
};

} // namespace lodrin::extensions
