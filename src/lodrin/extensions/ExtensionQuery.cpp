#include "lodrin/extensions/ExtensionQuery.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/security/Trust.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lodrin::extensions {

static const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger log("com.lodrin.extensions", "discovery");
    return log;
}

ExtensionIdentity::ExtensionIdentity(std::shared_ptr<const ExtensionBundle> bundle)
    : m_bundle(std::move(bundle))
{
}

ExtensionQuery::ExtensionQuery(QString extensionPointIdentifier)
    : m_extensionPoint(std::move(extensionPointIdentifier))
{
}

static std::mutex plugInsMutex;
static QString plugInsFolder;

void ExtensionQuery::setApplicationPlugInsFolder(const QString& realPath)
{
    std::lock_guard lock(plugInsMutex);
    plugInsFolder = realPath;
}

QString ExtensionQuery::applicationPlugInsFolder()
{
    std::lock_guard lock(plugInsMutex);
    return plugInsFolder;
}

QStringList ExtensionQuery::defaultSearchLocations()
{
    QStringList locations { lodrin::paths::toReal(QStringLiteral("/System/Library/Morvex/Extensions")) };
    const QString plugIns = applicationPlugInsFolder();
    if (!plugIns.isEmpty()) locations << plugIns;
    locations << lodrin::paths::toReal(QStringLiteral("/Library/Morvex/Extensions"))
              << lodrin::paths::toReal(QStringLiteral("~/Library/Morvex/Extensions"));
    return locations;
}

QStringList ExtensionQuery::searchLocations() const
{
    return m_locations ? *m_locations : defaultSearchLocations();
}

namespace {

struct Opened {
    QString path;
    std::shared_ptr<const ExtensionBundle> bundle;
    QString error;
};

// Opens every bundle, reads the string table that names it, finds its icon and checks the trust of a
// system bundle: what whoever lists the extensions asks for next (the bundle and lodrin::security keep
// the answers). That is a few small files per bundle, and most of the time goes to waiting on the file
// system: a few threads share the bundles when there are many.
void openAll(std::vector<Opened>& bundles, const QString& extensionPoint)
{
    std::atomic<size_t> next = 0;
    const auto work = [&bundles, &next, &extensionPoint] {
        for (size_t i = next++; i < bundles.size(); i = next++) {
            const auto& bundle = bundles[i].bundle = ExtensionBundle::open(bundles[i].path, &bundles[i].error);
            if (!bundle || bundle->extensionPointIdentifier() != extensionPoint) continue;
            (void)bundle->localizedName();
            (void)bundle->iconPath();
            if (bundle->lodrinPath() && bundle->lodrinPath()->startsWith(QLatin1String("/System/")))
                (void)lodrin::security::isTrustedBundle(bundle->path());
        }
    };
    constexpr size_t bundlesPerThread = 32;
    const size_t threads
        = std::min<size_t>({ bundles.size() / bundlesPerThread, std::max(1u, std::thread::hardware_concurrency()), 4 });
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to spare: the ones started, and this one, share the rest.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

QList<ExtensionIdentity> ExtensionQuery::run() const
{
    std::vector<Opened> bundles;
    for (const QString& location : searchLocations()) {
        const QDir dir(location);
        for (const QString& entry : lodrin::paths::subfolders(location, QStringLiteral(".extension")))
            bundles.push_back({ dir.filePath(entry), nullptr, {} });
    }
    openAll(bundles, m_extensionPoint);

    QList<ExtensionIdentity> found;
    QSet<QString> identifiers;
    for (Opened& opened : bundles) {
        if (!opened.bundle) {
            logger().write(lodrin::log::Level::Error, "Skipping extension %{public}s: %{public}s",
                { opened.path.toStdString(), opened.error.toStdString() });
            continue;
        }
        if (opened.bundle->extensionPointIdentifier() != m_extensionPoint) continue;
        if (identifiers.contains(opened.bundle->identifier())) {
            logger().write(lodrin::log::Level::Error, "Skipping extension %{public}s: %{public}s is already found",
                { opened.path.toStdString(), opened.bundle->identifier().toStdString() });
            continue;
        }
        identifiers.insert(opened.bundle->identifier());
        found.append(ExtensionIdentity(std::move(opened.bundle)));
    }
    return found;
}

void ExtensionQueryController::execute(
    const ExtensionQuery& query, std::function<void(QList<ExtensionIdentity>)> completion)
{
    lodrin::dispatch::globalAsync(
        lodrin::dispatch::Priority::UserInitiated, [query, completion = std::move(completion)]() mutable {
            QList<ExtensionIdentity> identities = query.run();
            lodrin::dispatch::mainAsync([identities = std::move(identities), completion = std::move(completion)] {
                if (completion) completion(identities);
            });
        });
}

} // namespace lodrin::extensions
