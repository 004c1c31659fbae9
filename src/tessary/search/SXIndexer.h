#pragma once
// SXIndexer: the application's entries in the desktop search index "com.kelvane.settings" - the
// writer that files them one write at a time, the format of every entry, and the query that the
// sidebar's search field runs while the user types.
//
// Entries. A unique identifier is "<pane identifier>*<anchor>" (further "*"-separated parts are
// allowed and ignored by readers); the anchor "title" marks a pane's own title entry. Without a
// given domain an entry's domain is its unique identifier with every "*" replaced by ".". Each entry
// carries the pane content type, the pane identifier as its thumbnail bundle identifier, its titles
// per localization, the titles of its pane as content description (for a pane shown inside the
// General pane: "<General> → <pane>"), the first keyword entry in the custom attribute
// "com_kelvane_pravell_keywords", and never expires. Title entries remember their pane's titles
// (localizedPaneTitles) for the anchor entries built after them.
//
// Writing. addSearchableItems() and removeSearchableItems() return at once and run later on the
// serial "SXIndexer update queue", in the order submitted, each waiting for the index to confirm the
// write before it (at most updateTimeLimit; a write that fails or outlives it is logged and lets the
// next one go).
//
// The query, for the sidebar (search() and cancelSearchQuery(), main thread):
//   search(text, handler) cancels the query before it, then looks for the entries whose title or
//   keywords have a word that begins with the text (case-, diacritic- and width-insensitive; the text
//   is data, never query syntax - lodrin/search/SearchIndex.h has the rule) and calls the handler
//   once with every hit, as SXItem values, on the index's reader thread (not the main thread: hop to
//   it before touching view state, and never block on it there). An empty text calls the handler at
//   once, on the caller's thread, with no hits. The titles come in the user's preferred language.
//   A query that is cancelled (by cancelSearchQuery() or by the next search()) never calls its
//   handler once the cancelling call has returned. Every non-empty search is measured by a "Search"
//   signpost interval, which ends when the query completes, fails or is cancelled.
//
// Threads: search(), cancelSearchQuery(), shared() and the writers' calls come from the main thread;
// searchableItem() may be called on any thread.
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/services/SearchIndexServices.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/SettingsSearchItem.h"
#include "lodrin/search/SearchIndex.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary {

class UpdateGate;

// One hit of the query.
struct SXItem {
    // The pane identifier: the unique identifier's part before the first "*"; for an entry whose
    // identifier holds no "*", the text of its URL.
    QString id;
    // The part between the first and the second "*"; none for an entry taken by its URL.
    std::optional<QString> anchor;
    QString title;
    // Only for an entry taken by its URL.
    std::optional<QString> thumbnailBundleID;
    std::optional<QString> thumbnailContentType;

    bool operator==(const SXItem&) const = default;
    // "SXItem: <id> anchor:Optional(\"<anchor>\") title:'<title>'" (or "anchor:nil").
    QString description() const;
    // None for an entry without a title, and for one without "*" in its identifier and without a URL.
    static std::optional<SXItem> from(const lodrin::search::FoundItem& found);
    // The same, taking what it keeps out of `found`.
    static std::optional<SXItem> from(lodrin::search::FoundItem&& found);
};

} // namespace tessary

// Its members move by memory copy: lists of hits grow without copying each one.
Q_DECLARE_TYPEINFO(tessary::SXItem, Q_RELOCATABLE_TYPE);

namespace tessary {

class SXIndexer : public SearchIndexServices {
public:
    using SearchableItem = lodrin::search::SearchableItem;
    using ResultHandler = std::function<void(const QList<SXItem>& items)>;

    static constexpr const char* indexName = "com.kelvane.settings";
    static constexpr const char* keywordsAttributeName = "com_kelvane_pravell_keywords";
    // The uniform type of a preference pane, and the content-type tree of every entry.
    static constexpr const char* contentType = "com.kelvane.pravell.prefpane";
    static const QStringList& contentTypeTree();
    static constexpr const char* generalPaneIdentifier = "com.kelvane.pravell.GeneralSettings";

    struct Options {
        // The database of the index; the user's when null.
        std::shared_ptr<lodrin::search::IndexDatabase> database;
        // How long a write may keep the next one waiting (dispatch clock).
        std::chrono::milliseconds updateTimeLimit { 30000 };
    };

    // The process-wide indexer, created on first use on the main thread and kept for the process.
    // Creating it installs it as the pane model's search index, and starts filing the search items of
    // the extensions that the shared pane center discovers (ExtensionIndexer).
    static SXIndexer& shared();

    SXIndexer();
    explicit SXIndexer(Options options);
    // Waits for the writes already submitted.
    ~SXIndexer() override;
    SXIndexer(const SXIndexer&) = delete;
    SXIndexer& operator=(const SXIndexer&) = delete;

    // ---------------------------------------------------------------------------------------------
    // Writing

    // Removes every entry of the domain, later, on the update queue.
    void removeSearchableItems(const QString& domainIdentifier) override;
    // Files (adds or replaces) the entries, later, on the update queue.
    void addSearchableItems(const QList<SearchableItem>& items);
    // The pane model's entries: turned into index entries now, on the caller's thread, then filed.
    void addSearchableItems(const QList<PaneSearchEntry>& entries) override;
    // Removes the entries of these unique identifiers, later, on the update queue.
    void removeSearchableItems(const QStringList& uniqueIdentifiers) override;
    // Several changes as one write (one transaction), with the same discipline. The completion comes
    // after the write, on a worker thread.
    void applyChanges(lodrin::search::IndexChanges changes,
        std::function<void(const std::optional<lodrin::search::IndexError>&)> completion = {});

    // Every write starts here; work submitted to it keeps the one-write-at-a-time order.
    lodrin::dispatch::SerialQueue& updateQueue() { return *m_updateQueue; }
    const lodrin::search::SearchableIndex& searchableIndex() const { return m_index; }

    // ---------------------------------------------------------------------------------------------
    // Entries

    // The index entry for a search item; none when the keyword attribute's key cannot be made. An entry
    // is a title entry when the item's anchor is the pane identifier or isEmbeddedTitle is set.
    static std::optional<SearchableItem> searchableItem(const lodrin::extensions::SettingsSearchItem& from,
        const QString& uniqueIdentifier, const std::optional<QString>& domainIdentifier, bool isEmbeddedTitle);

    // The panes shown inside the General pane, decided once per process.
    static const QStringList& generalPaneIdentifiers();
    static bool isGeneralPane(const QString& identifier);
    // The titles that title entries have stored for a pane, by localization.
    static std::optional<lodrin::search::LocalizedString> localizedPaneTitles(const QString& paneIdentifier);
    // Forgets the stored titles (the General titles among them).
    static void resetLocalizedPaneTitles();
    // The application bundle whose "GENERAL" strings title the General pane (a Lodrin path; default
    // "/System/Applications/Tessary.app/").
    static void setApplicationBundlePath(const QString& lodrinPath);

    // ---------------------------------------------------------------------------------------------
    // The query (see the top of this file)

    void search(const QString& partialString, ResultHandler handler);
    // The same with the hits a part at a time as the index finds them (each part on the reader
    // thread, in order), then `onEnd` once; a query that fails ends after the parts it found. A
    // cancelled query calls neither once the cancelling call has returned.
    void searchInParts(const QString& partialString, ResultHandler onHits, std::function<void()> onEnd);
    void cancelSearchQuery();

    // The same query for other askers (the desktop's search): beside the sidebar's, never cancelling
    // it. The handler gets the entries found, once, on the index's reader thread; none (and no call)
    // when the query is cancelled or fails. Any thread.
    using FoundHandler = std::function<void(const QList<lodrin::search::FoundItem>& found)>;
    lodrin::search::QueryHandle query(const QString& text, FoundHandler handler) const;

private:
    void startSearch(
        const QString& partialString, std::function<void(QList<SXItem>&& hits)> onHits, std::function<void()> onEnd);

    const Options m_options;
    std::shared_ptr<UpdateGate> m_updateSema;
    lodrin::search::SearchableIndex m_index;
    std::mutex m_queryMutex;
    std::optional<lodrin::search::QueryHandle> m_query;
    // Declared last: destroyed (drained) first, while the index and the gate still exist.
    std::unique_ptr<lodrin::dispatch::SerialQueue> m_updateQueue;
};

} // namespace tessary
