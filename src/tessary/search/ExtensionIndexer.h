#pragma once
// ExtensionIndexer: files the search items of the settings extensions in the application's index,
// so that typed text finds the places inside their panes.
//
// For each extension it files, under the domain "<extension identifier>.searchItems" (not the
// "<identifier>.title" domain of personality title entries, which the pane center replaces):
//   - the pane's title item as "<identifier>*title";
//   - each search item as "<identifier>*<anchor>*<n>", n counting the items of one anchor from 0
//     (readers take the pane and the anchor from the first two parts).
// A stamp per extension (its bundle's path, manifest, localizations and search-terms files, the user's
// languages, whether the computer has a battery) is kept with the items; an extension whose stamp is
// unchanged is not read again. Extensions that were filed before and are not in the list any more
// lose their items. All changes of one run go to the index as one write.
//
// Work runs on the indexer's own queue, never on the main thread, at the lowest scheduling priority
// (it competes with nothing the user waits for); the reports come on that queue.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/search/SearchIndex.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

class PaneCenterState;
class SXIndexer;

class ExtensionIndexer {
public:
    struct Report {
        // Extensions filed anew, left as they were, removed, and unreadable (left as they were).
        int filed = 0;
        int unchanged = 0;
        int removed = 0;
        int failed = 0;
        // Index entries written.
        int items = 0;
        std::optional<lodrin::search::IndexError> error;
    };

    explicit ExtensionIndexer(SXIndexer& indexer);
    // Waits for the runs already submitted.
    ~ExtensionIndexer();
    ExtensionIndexer(const ExtensionIndexer&) = delete;
    ExtensionIndexer& operator=(const ExtensionIndexer&) = delete;

    static QString domain(const QString& extensionIdentifier);

    // Brings the index into line with these extensions (all the extensions there are: those missing
    // lose their items). Returns at once.
    void indexExtensions(const QList<lodrin::extensions::SettingsExtension>& extensions,
        std::function<void(const Report&)> completion = {});
    // Indexes the extensions that the center's discovery admits, once it has (at once when it already
    // has). Main thread.
    void follow(const PaneCenterState& center);
    // While held, what follow() would index waits (the latest list only) until release(). Main thread.
    void hold() { m_held = true; }
    void release();
    // The process's own filing (the one SXIndexer::shared() makes and gives to makeShared()) is held
    // from holdShared() until releaseShared(): the application keeps it out of its start-up until the
    // first page is drawn. Either may come before makeShared(). Main thread.
    static void makeShared(ExtensionIndexer* indexer);
    static void holdShared();
    static void releaseShared();
    // Runs on the main queue each time a run of the process's own filing has filed or removed
    // extensions (what a search finds has changed). Main thread.
    static void whenSharedFiled(std::function<void()> fn);

private:
    // Files what follow() hands over, and tells whenSharedFiled()'s function when it changed the index.
    void fileFollowed(const QList<lodrin::extensions::SettingsExtension>& extensions);
    Report run(const QList<lodrin::extensions::SettingsExtension>& extensions);

    SXIndexer& m_indexer;
    bool m_held = false;
    std::optional<QList<lodrin::extensions::SettingsExtension>> m_heldExtensions;
    lodrin::reactive::CancellableSet m_subscriptions;
    // Declared last: drained first.
    lodrin::dispatch::SerialQueue m_queue { "SXIndexer extension queue" };
};

} // namespace tessary
