#pragma once
// SearchSuggestionsModel: the panes the user recently worked in, newest first, and up to five
// suggested panes derived from them for the search fields.
//
// Its input is the stream of panes in which the user clicked content (Analytics'
// visitedPanePublisher); each one is recorded on the main thread, in order. The list is kept at most
// 50 entries long (a longer stored list is cut to its newest 50 when it is read) and stored in the
// application's preferences ("recentPanes", with "recentPanesVersion" 1), so it survives a restart.
// Only pane identifiers are recorded: a search-row or URL identifier is first reduced to its pane.
//
// Main thread only.
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary {

class Analytics;

class SearchSuggestionsModel : public lodrin::reactive::ObservableObject {
public:
    static inline const QString recentPanesKey = QStringLiteral("recentPanes");
    static inline const QString recentPanesVersionKey = QStringLiteral("recentPanesVersion");
    static constexpr int recentPanesVersion = 1;
    static constexpr qsizetype maximumRecentPanes = 50;
    static constexpr qsizetype maximumSuggestions = 5;

    // Panes that are never recorded nor suggested.
    static const QSet<QString>& blocklist();
    // The list used when no stored list of version 1 exists; the first counts as the newest.
    static const QStringList& defaultRecentPanes();

    struct Options {
        // The pane selected last, which is not suggested. The shared pane center's when empty.
        std::function<std::optional<QString>()> selectedBundleID;
        // Whose visited panes are recorded; the shared actor when null. Not owned.
        Analytics* analytics = nullptr;
        // The preference domain of the stored list; the application's own when empty.
        QString domain;
    };

    // The process-wide model, created on first use.
    static SearchSuggestionsModel& shared();

    SearchSuggestionsModel();
    explicit SearchSuggestionsModel(Options options);
    ~SearchSuggestionsModel();

    // Pane identifiers of recorded visits, newest first; assigned only by the model itself.
    const lodrin::reactive::Published<QStringList>& recentPanes() const { return m_recentPanes; }

    // The suggested panes, best first: by how often they occur, then by how recently; without
    // blocklisted panes and the selected one. Computed on each read.
    QStringList suggestedPanes() const;

    // Records one visit (the receiver of the visited-pane stream).
    void addVisitedPane(const QString& pane);

    lodrin::reactive::CancellableSet cancellables;

private:
    void setRecentPanes(const QStringList& panes);

    Options m_options;
    lodrin::reactive::Published<QStringList> m_recentPanes { *this };
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
