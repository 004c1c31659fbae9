/*
 * Turns the attention counts of a preference into badges on sidebar rows. A refresh arms one
 * timer, whose callback synchronises the domain and runs update(). That reads and checks the
 * dictionary, merges it into the counts remembered so far, and gives each count to a row:
 * directly, through a container, or through the extension that replaced a legacy pane. Container
 * sums are gathered during this pass and written after it, so the order of the two loops matters.
 */
#include "BadgeController.h"

#include "MenuCache.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "lodrin/core/prefs/Preferences.h"

#include <limits>

namespace tessary {

namespace {

// The first row of the sidebar with exactly this identifier.
PPSiderbarItemRef firstRow(const QList<PPSiderbarSectionRef>& sidebar, const QString& id)
{
    return findSidebarItem(id, false, sidebar);
}

// willChange() comes first, so it runs while the row still holds the old count.
void setBadge(const PPSiderbarItemRef& row, qint64 count)
{
    row->willChange();
    row->badgeCount = count;
}

// Counts come from another program: a sum never wraps around.
qint64 plus(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum can overflow only when both numbers have the same sign, so the sign of b tells which
    // end to stop at: the maximum plus 1 stays the maximum, the minimum plus -1 the minimum.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// Takes integer variants only; a bool, a double or a numeric string gives none.
std::optional<qint64> integerCount(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Checked before the cast, which would turn a larger value negative: 9223372036854775808
        // gives none.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(value.toULongLong());
    default:
        return std::nullopt;
    }
}

} // namespace

BadgeController& BadgeController::shared()
{
    // Never deleted, so the timer and the observer that capture this stay valid. The sidebar and
    // the container are looked up at each call, not kept from construction.
    static auto* instance = new BadgeController(Sources {
        [] { return SidebarViewModel::shared().sidebarList(); },
        [](const QString& id) { return PPCenter::shared().containerBundleID(id); },
        &ExtensionMap::shared(),
    });
    return *instance;
}

BadgeController::BadgeController(Sources sources)
    : m_sources(std::move(sources))
{
    m_refreshTimer.setCallback([this] {
        lodrin::prefs::Domain(m_sources.domain).synchronize();
        update();
    });
    // Only this user's processes are heard; what a notification carries is not looked at.
    m_observation = lodrin::notify::DistributedCenter::shared().addObserver(
        QString::fromLatin1(MenuCache::refreshNotification), [this](const auto&) { refresh(); });
}

void BadgeController::refresh()
{
    // A waiting timer is not started again, so a steady stream of requests cannot push the update
    // back: requests at 0, 40 and 90 ms share the one due at 100 ms.
    if (!m_refreshTimer.isActive()) m_refreshTimer.start(refreshDelay);
}

std::optional<QMap<QString, qint64>> BadgeController::readAttention() const
{
    const QVariant value = lodrin::prefs::Domain(m_sources.domain).value(QString::fromLatin1(attentionKey));
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    QMap<QString, qint64> counts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto count = integerCount(it.value());
        // One value that is no integer rejects the whole dictionary, so update() never applies
        // part of it.
        if (!count) return std::nullopt;
        counts.insert(it.key(), *count);
    }
    return counts;
}

void BadgeController::update()
{
    auto& log = AppLog::shared();
    const auto read = readAttention();
    if (!read) {
        log.log(QStringLiteral("attentionBundleIDs is missing."));
        return;
    }
    // Identifiers that left the preference keep the count 0, which clears their badge.
    for (auto it = m_attentionBundleIDs.begin(); it != m_attentionBundleIDs.end(); ++it)
        it.value() = 0;
    // Overwrites the zeros just set: with a = 2 and b = 1 known and only a = 3 read, the result is
    // a = 3 and b = 0.
    for (auto it = read->cbegin(); it != read->cend(); ++it)
        m_attentionBundleIDs.insert(it.key(), it.value());
    const QMap<QString, qint64> counts = m_attentionBundleIDs;
    QStringList described;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        described.append(QStringLiteral("\"%1\": %2").arg(it.key()).arg(it.value()));
    log.log(QStringLiteral("attentionBundleIDs [") + described.join(QStringLiteral(", ")) + QLatin1Char(']'));

    const QList<PPSiderbarSectionRef> sidebar
        = m_sources.sidebarList ? m_sources.sidebarList() : QList<PPSiderbarSectionRef>();
    // Zero counts are entered too, so a container whose embedded panes have all dropped to 0 gets
    // a total of 0 and loses its badge.
    QMap<QString, qint64> containerTotals;
    // A pane shown inside a container pane counts on the container's row.
    const auto addToContainer = [&](const QString& id, qint64 count) {
        const auto container = m_sources.containerBundleID ? m_sources.containerBundleID(id) : std::nullopt;
        if (container) containerTotals[*container] = plus(containerTotals.value(*container), count);
        return container.has_value();
    };
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (const auto row = firstRow(sidebar, it.key())) {
            setBadge(row, it.value());
            continue;
        }
        if (addToContainer(it.key(), it.value())) continue;
        // A legacy pane counts for the extension that replaced it; that one is not looked up again.
        const auto replacement
            = m_sources.extensionMap ? m_sources.extensionMap->extensionIDForLegacyBundleID(it.key()) : std::nullopt;
        if (!replacement) continue;
        if (const auto row = firstRow(sidebar, *replacement)) {
            setBadge(row, it.value());
        } else {
            addToContainer(*replacement, it.value());
        }
    }
    // Must follow the loop above, so that the total has the last word: a container with its own
    // count 1 and embedded panes with 2 and 3 shows 5.
    for (auto it = containerTotals.cbegin(); it != containerTotals.cend(); ++it) {
        if (const auto row = firstRow(sidebar, it.key())) setBadge(row, it.value());
    }
}

} // namespace tessary
