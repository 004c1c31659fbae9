#include "SearchSuggestionsModel.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/Analytics.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QHash>

#include <algorithm>

namespace tessary {

namespace {

// The stored format version, when the value is a whole number.
std::optional<qint64> storedVersion(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number))) return qint64(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

const QSet<QString>& SearchSuggestionsModel::blocklist()
{
    static const QSet<QString> list {
        QStringLiteral("com.kelvane.pravell.GeneralSettings"),
        QStringLiteral("com.kelvane.pravell.KelvaneIDSettings"),
        QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension"),
        QStringLiteral("com.kelvane.Family-Settings.extension"),
    };
    return list;
}

const QStringList& SearchSuggestionsModel::defaultRecentPanes()
{
    static const QStringList list {
        QStringLiteral("com.kelvane.Displays-Settings.extension"),
        QStringLiteral("com.kelvane.settings.PrivacySecurity.extension"),
        QStringLiteral("com.kelvane.BluetoothSettings"),
        QStringLiteral("com.kelvane.Desktop-Settings.extension"),
        QStringLiteral("com.kelvane.Accessibility-Settings.extension"),
    };
    return list;
}

SearchSuggestionsModel& SearchSuggestionsModel::shared()
{
    static auto* instance = new SearchSuggestionsModel; // lives for the process
    return *instance;
}

SearchSuggestionsModel::SearchSuggestionsModel()
    : SearchSuggestionsModel(Options {})
{
}

SearchSuggestionsModel::SearchSuggestionsModel(Options options)
    : m_options(std::move(options))
{
    if (m_options.domain.isEmpty()) m_options.domain = PPCenter::managedPreferenceDomain();

    QStringList initial = defaultRecentPanes();
    const lodrin::prefs::Domain domain(m_options.domain);
    if (storedVersion(domain.value(recentPanesVersionKey)) == recentPanesVersion) {
        // Only the newest entries a visit would keep: a longer stored list is cut when it is read.
        if (const auto stored = lodrin::plist::stringList(domain.value(recentPanesKey)))
            initial = stored->first(std::min(stored->size(), maximumRecentPanes));
    }
    m_recentPanes.set(initial);

    // Subscribed in a later turn of the main queue; visits published before are not recorded.
    m_lifetime.mainAsync([this] {
        Analytics& analytics = m_options.analytics ? *m_options.analytics : Analytics::shared();
        analytics.visitedPanePublisher()
            .receiveOnMain()
            .sink([this](const QString& pane) { addVisitedPane(pane); })
            .store(cancellables);
    });
}

SearchSuggestionsModel::~SearchSuggestionsModel()
{
    cancellables.clear();
}

void SearchSuggestionsModel::setRecentPanes(const QStringList& panes)
{
    m_recentPanes.set(panes);
    // A failed write is not reported; the list in memory stays as assigned.
    lodrin::prefs::Domain domain(m_options.domain);
    domain.setValue(recentPanesKey, panes);
    domain.setValue(recentPanesVersionKey, recentPanesVersion);
}

void SearchSuggestionsModel::addVisitedPane(const QString& visited)
{
    const QString pane = Analytics::paneIdentifier(visited);
    if (pane.isEmpty() || blocklist().contains(pane)) return;

    QStringList panes = m_recentPanes.get();
    panes.prepend(pane);
    while (panes.size() > maximumRecentPanes) {
        // Among the newest entries, the position furthest back of the pane that occurs most often.
        QHash<QString, int> counts;
        int maximum = 0;
        qsizetype candidate = 0;
        for (qsizetype i = 0; i < maximumRecentPanes; ++i) {
            const int count = ++counts[panes[i]];
            if (count >= maximum) candidate = i;
            maximum = std::max(maximum, count);
        }
        // While few panes dominate the recent history, a pane about to leave the list for good keeps
        // its entry and one visit of the most frequent pane goes instead.
        if (counts.size() < 5 && !counts.contains(panes.last())) {
            panes.removeAt(candidate);
        } else {
            panes.removeLast();
        }
    }
    setRecentPanes(panes);
}

QStringList SearchSuggestionsModel::suggestedPanes() const
{
    const std::optional<QString> selected
        = m_options.selectedBundleID ? m_options.selectedBundleID() : PPCenter::shared().selectedBundleID();
    struct Tally {
        QString pane;
        int count = 0;
        qsizetype first = 0;
    };
    QList<Tally> tallies;
    QHash<QString, qsizetype> indexOf;
    qsizetype position = 0;
    for (const QString& pane : m_recentPanes.get()) {
        if (blocklist().contains(pane) || pane == selected) continue;
        const auto found = indexOf.constFind(pane);
        if (found == indexOf.constEnd()) {
            indexOf.insert(pane, tallies.size());
            tallies.append({ pane, 1, position });
        } else {
            ++tallies[*found].count;
        }
        ++position;
    }
    std::sort(tallies.begin(), tallies.end(),
        [](const Tally& a, const Tally& b) { return a.count != b.count ? a.count > b.count : a.first < b.first; });
    QStringList result;
    for (qsizetype i = 0; i < tallies.size() && i < maximumSuggestions; ++i)
        result.append(tallies[i].pane);
    return result;
}

} // namespace tessary
