#include "lodrin/extensions/ExtensionQuery.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QSet>

#include <mutex>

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

QList<ExtensionIdentity> ExtensionQuery::run() const
{
    QList<ExtensionIdentity> found;
    QSet<QString> identifiers;
    for (const QString& location : searchLocations()) {
        const QDir dir(location);
        if (!dir.exists()) continue;
        const QStringList entries
            = dir.entryList({ QStringLiteral("*.extension") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& entry : entries) {
            const QString path = dir.filePath(entry);
            QString error;
            std::shared_ptr<const ExtensionBundle> bundle = ExtensionBundle::open(path, &error);
            if (!bundle) {
                logger().write(lodrin::log::Level::Error, "Skipping extension %{public}s: %{public}s",
                    { path.toStdString(), error.toStdString() });
                continue;
            }
            if (bundle->extensionPointIdentifier() != m_extensionPoint) continue;
            if (identifiers.contains(bundle->identifier())) {
                logger().write(lodrin::log::Level::Error, "Skipping extension %{public}s: %{public}s is already found",
                    { path.toStdString(), bundle->identifier().toStdString() });
                continue;
            }
            identifiers.insert(bundle->identifier());
            found.append(ExtensionIdentity(std::move(bundle)));
        }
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
