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
#include <utility>
#include <vector>

namespace lodrin::extensions {

static const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger log("com.lodrin.extensions", "discovery");
    return log;
}

ExtensionIdentity::ExtensionIdentity(
    std::shared_ptr<const ExtensionBundle> bundle, std::optional<security::TrustResult> trust)
    : m_bundle(std::move(bundle))
    , m_trust(std::move(trust))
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
    std::optional<security::TrustResult> trust;
};

// Opens every bundle, reads the string table that names it and checks where a system bundle lies and
// its manifest (lodrin::security): what whoever lists the extensions asks for next (the bundle keeps
// its strings); icons are looked for when they are drawn, the rest of the bundle is checked before its
// code runs. That is a few small files per bundle, and most of the time goes to waiting on
// the file system: a few threads share the bundles when there are many, taking them in order. `opened`
// is told the index of each bundle done, on the thread that did it.
void openAll(std::vector<Opened>& bundles, const QString& extensionPoint, const std::function<void(size_t)>& opened)
{
    std::atomic<size_t> next = 0;
    const auto work = [&bundles, &next, &extensionPoint, &opened] {
        for (size_t i = next++; i < bundles.size(); i = next++) {
            Opened& item = bundles[i];
            item.bundle = ExtensionBundle::open(item.path, &item.error);
            if (item.bundle && item.bundle->extensionPointIdentifier() == extensionPoint) {
                (void)item.bundle->localizedName();
                const auto& lodrinPath = item.bundle->lodrinPath();
                if (lodrinPath && lodrinPath->startsWith(QLatin1String("/System/")))
                    item.trust = security::isTrustedBundleLocation(
                        item.bundle->path(), { QString::fromLatin1(manifest::FileName) });
            }
            opened(i);
        }
    };
    // A thread starts in a fraction of the time a bundle takes.
    constexpr size_t bundlesPerThread = 4;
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
    QList<ExtensionIdentity> found;
    run([&found](QList<ExtensionIdentity> next) { found.append(std::move(next)); });
    return found;
}

void ExtensionQuery::run(const std::function<void(QList<ExtensionIdentity>)>& found) const
{
    std::vector<Opened> bundles;
    for (const QString& location : searchLocations()) {
        const QDir dir(location);
        for (const QString& entry : lodrin::paths::subfolders(location, QStringLiteral(".extension")))
            bundles.push_back({ dir.filePath(entry), nullptr, {}, std::nullopt });
    }

    // Bundles are handed over in order: whichever thread finishes the first bundle not handed over yet
    // hands over it and every one after it that is done.
    std::mutex mutex;
    std::vector<char> done(bundles.size(), 0);
    size_t handedOver = 0;
    QSet<QString> identifiers;
    openAll(bundles, m_extensionPoint, [&](size_t index) {
        std::lock_guard lock(mutex);
        done[index] = 1;
        QList<ExtensionIdentity> next;
        for (; handedOver < bundles.size() && done[handedOver]; ++handedOver) {
            Opened& opened = bundles[handedOver];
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
            next.append(ExtensionIdentity(std::move(opened.bundle), std::move(opened.trust)));
        }
        if (!next.isEmpty()) found(std::move(next));
    });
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

void ExtensionQueryController::executeProgressively(const ExtensionQuery& query, Progress progress)
{
    // What the query has handed over and the main thread not taken yet; at most one hand-over waits in
    // the main queue, and it takes everything that came until it runs.
    struct Handover {
        std::mutex mutex;
        QList<ExtensionIdentity> ready;
        bool posted = false;
    };
    auto handover = std::make_shared<Handover>();
    const auto take = [handover] {
        std::lock_guard lock(handover->mutex);
        handover->posted = false;
        return std::exchange(handover->ready, {});
    };
    lodrin::dispatch::globalAsync(
        lodrin::dispatch::Priority::UserInitiated, [query, progress = std::move(progress), handover, take] {
            query.run([&](QList<ExtensionIdentity> next) {
                std::lock_guard lock(handover->mutex);
                handover->ready.append(std::move(next));
                if (std::exchange(handover->posted, true)) return;
                lodrin::dispatch::mainAsync([progress, take] {
                    QList<ExtensionIdentity> identities = take();
                    if (!identities.isEmpty() && progress) progress(std::move(identities), false);
                });
            });
            lodrin::dispatch::mainAsync([progress, take] {
                if (progress) progress(take(), true);
            });
        });
}

} // namespace lodrin::extensions
