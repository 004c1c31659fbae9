#pragma once
// The application's entries in the desktop's own search: GNOME Shell's search-provider interface
// (org.gnome.Shell.SearchProvider2) and KRunner's (org.kde.krunner1), served on the application's bus
// name at the paths that the installed provider files name. Both run the sidebar's query of the
// search index (SXIndexer::query(): entries whose title or keywords have a word that begins with the
// typed text), show a result's title with its pane's title as the description, and open a picked
// result through the search continuation (SearchContinuation.h).
//
// Results are the index entries' unique identifiers; pane title entries come before the places inside
// panes, at most resultLimit of them, and only of panes that the sidebar offers (as its own search
// shows them): not of one that is unavailable or has not said yet whether it is. A result is opened
// only when this provider handed it out (a caller cannot open arbitrary identifiers as search results).
//
// Created before the session is claimed (their objects are then held: calls wait), attached to the
// index and the pane center once they exist. Main thread.
#include "lodrin/events/BusObject.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

namespace tessary {

class PPCenter;
class SXIndexer;

class DesktopSearch {
public:
    static constexpr int resultLimit = 50;
    static inline const QString gnomeProviderPath = QStringLiteral("/com/kelvane/pravell/SearchProvider");
    static inline const QString runnerPath = QStringLiteral("/com/kelvane/pravell/krunner");
    // The icon shown beside each result (a theme icon name).
    static inline const QString iconName = QStringLiteral("preferences-system");

    struct Result {
        QString identifier;
        QString title;
        QString description;
    };

    explicit DesktopSearch(lodrin::events::CallerCheck callerCheck = {});
    ~DesktopSearch();
    DesktopSearch(const DesktopSearch&) = delete;
    DesktopSearch& operator=(const DesktopSearch&) = delete;

    // The objects and their paths, for SessionInstance::Options::objects.
    QList<QPair<QString, lodrin::events::BusObject*>> objects();

    // How the application comes forward; by default the pane center is asked for the window.
    struct Window {
        // With the desktop's search text (GNOME Shell's LaunchSearch).
        std::function<void(const QString& text)> showSearch;
        // For a picked result, which the pane center then opens.
        std::function<void()> bringForward;
    };

    // The index to query and the center that opens results. Releases the calls that waited. Neither
    // is owned; both outlive this object.
    void attach(SXIndexer& index, PPCenter& center, Window window = {});

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace tessary
