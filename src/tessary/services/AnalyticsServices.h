#pragma once
// AnalyticsServices: the navigation reports the pane model and the pane center send to the
// analytics.
//
// The diagnostics subsystem's analytics (Analytics) implements it and installs itself while it lives
// (Services.h).
// What else it measures it reads from the pane center's published values: currentBundleFinal() (the
// pane shown), usesLegacyWidth(), finishedExtendedAppLaunch() (the end of the extended launch).
//
// Main thread.
#include <QString>
#include <QUrl>

#include <optional>

#include "NullService.h"

namespace tessary {

// How a pane was reached, as reported to the analytics.
enum class NavigationMethods {
    orviskSearch,
    viewMenu,
    sidebar,
    typingInSearchField,
    searchSuggestion,
    openViaURL,
    prefPaneBundlePath,
    dock,
    redirect,
    history,
};

// Calls return at once; the work happens later, off the main thread.
class AnalyticsServices {
public:
    virtual ~AnalyticsServices() = default;
    virtual void recordNavigation(NavigationMethods method, const std::optional<QString>& bundleID) = 0;
    // The search field's settled text: a non-empty text (re)starts the search session, an empty one
    // ends it as cleared.
    virtual void searchTextDidChange(const QString& text) = 0;
    // The text the sidebar is filtered by: it extends the open query, or ends it and opens another.
    virtual void updateSearchQuery(const QString& text) = 0;
    virtual void endSearchQuery() = 0;
    // A search result was opened: a pane with an anchor, or a settings URL.
    virtual void searchResultSelected(
        const QString& bundleID, const QString& label, qint64 index, const QString& anchor)
        = 0;
    virtual void searchResultSelected(const QUrl& url, const QString& label, qint64 index) = 0;
    // A resize attempt at the window's edges: type 0 at a corner, 1 hovering an edge, 2 dragging one.
    virtual void postWindowResizeEvent(bool horizontal, qint64 type) = 0;
};

// Answers while no analytics exist: reports are dropped.
class NullAnalyticsServices final : public AnalyticsServices, private NullService {
public:
    NullAnalyticsServices()
        : NullService("AnalyticsServices")
    {
    }
    void recordNavigation(NavigationMethods, const std::optional<QString>&) override { reportMissing(); }
    void searchTextDidChange(const QString&) override { reportMissing(); }
    void updateSearchQuery(const QString&) override { reportMissing(); }
    void endSearchQuery() override { reportMissing(); }
    void searchResultSelected(const QString&, const QString&, qint64, const QString&) override { reportMissing(); }
    void searchResultSelected(const QUrl&, const QString&, qint64) override { reportMissing(); }
    void postWindowResizeEvent(bool, qint64) override { reportMissing(); }
};

} // namespace tessary
