#pragma once
// The desktop search index: named indexes of searchable items, kept in one SQLite database per user
// (see IndexDatabase), found again by queries while the user types.
//
// Items. An item has a unique identifier (unique within its index), a domain identifier (the group a
// writer replaces or removes at once) and an attribute set: title, display name, content
// description, keywords, thumbnail hints, a URL and custom attributes. Text attributes are localized
// strings: one text per localization. Filing an item whose unique identifier its index already holds
// replaces that item. An item whose expiration date has passed is no longer found; the first write
// after the database is opened removes it.
//
// Matching. A query matches an item when one of the attributes it names has, in any localization, a
// word that begins with the query's text ("begins with", word-based). Both sides are folded with
// foldSearchText() (case, diacritics, width, "ß", the Turkic i of the current locale) and compared
// without the blanks and punctuation between words: "wi fi", "Wi-Fi" and "wifi" all begin "Wi-Fi",
// "fi" begins its second word, "ifi" begins none. Words are cut at ICU's word breaks, which also find
// the words of Chinese, Japanese and Thai text; an underscore separates words. The text of a query is
// data: it is bound as a value, never turned into SQL or query syntax, and characters other than
// letters, marks and digits (quotes, "*", "?", operators, control characters) only separate words.
// Text longer than SearchQuery::maxTextLength characters is cut there. A text without any letter or
// digit matches nothing.
//
// Threads. Every operation returns at once. Writes run one after another on the database's writer
// thread, queries on its reader thread (a second connection; the database is in WAL mode, so reading
// never waits for writing). Completions and batches are called on those threads, never on the
// caller's; they must not block on the main thread.
//
// Failures. The completion of a write is called exactly once, also when the write fails. A database
// file that is corrupt or not one of ours is moved aside with a log entry and rebuilt empty; a
// database that another process keeps locked is waited for up to the lock time limit; a database
// that cannot be opened leaves the index unusable, and then writes and queries complete with an error
// (nothing is kept in memory instead, nothing crashes, and the next operation tries again).
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::search {

class IndexDatabase;

// Text in several localizations: localization identifier ("en", "de", "pt-BR", "pt_BR") -> text. The
// empty identifier holds text that belongs to no localization.
using LocalizedString = QMap<QString, QString>;

// The text of a localized string for the given languages, in order of preference ("de-DE", "de"; "-"
// and "_" alike, case ignored; a language also matches its regional forms), then the text without a
// localization, then English, then the first. None for an empty string.
std::optional<QString> bestLocalization(const LocalizedString& text, const QStringList& preferredLanguages);

// The names of the standard attributes, as queries name them.
namespace attribute {
inline constexpr const char* title = "title";
inline constexpr const char* displayName = "displayName";
inline constexpr const char* contentDescription = "contentDescription";
inline constexpr const char* keywords = "keywords";
inline constexpr const char* url = "url";
inline constexpr const char* thumbnailBundleIdentifier = "thumbnailBundleIdentifier";
inline constexpr const char* thumbnailContentType = "thumbnailContentType";
} // namespace attribute

// The key of a custom attribute. Only keys whose name is valid can be made: 1 to 64 ASCII letters,
// digits and underscores, beginning with a letter, and no standard attribute's name.
class CustomAttributeKey {
public:
    static std::optional<CustomAttributeKey> create(
        const QString& name, bool searchable, bool searchableByDefault, bool unique, bool multiValued);

    const QString& name() const { return m_name; }
    // Searchable: queries can match it. The other flags are kept with the value.
    bool isSearchable() const { return m_searchable; }
    bool isSearchableByDefault() const { return m_searchableByDefault; }
    bool isUnique() const { return m_unique; }
    bool isMultiValued() const { return m_multiValued; }

    bool operator==(const CustomAttributeKey&) const = default;

private:
    CustomAttributeKey() = default;
    QString m_name;
    bool m_searchable = false;
    bool m_searchableByDefault = false;
    bool m_unique = false;
    bool m_multiValued = false;
};

struct CustomAttribute {
    CustomAttributeKey key;
    LocalizedString value;
    bool operator==(const CustomAttribute&) const = default;
};

// What an item says about itself. Absent attributes are not stored.
struct AttributeSet {
    // The uniform type of the item and its ancestors, most general first.
    QString contentType;
    QStringList contentTypeTree;
    std::optional<LocalizedString> title;
    std::optional<LocalizedString> displayName;
    std::optional<LocalizedString> contentDescription;
    // Keywords: each entry holds one keyword per localization.
    QList<LocalizedString> keywords;
    std::optional<QString> thumbnailBundleIdentifier;
    std::optional<QString> thumbnailContentType;
    std::optional<QUrl> url;
    // By key name; setting a key again replaces its value.
    QMap<QString, CustomAttribute> customAttributes;

    void setValue(const CustomAttributeKey& key, const LocalizedString& value)
    {
        customAttributes.insert(key.name(), CustomAttribute { key, value });
    }
    bool operator==(const AttributeSet&) const = default;
};

struct SearchableItem {
    // Not empty, at most 4096 characters.
    QString uniqueIdentifier;
    // The unique identifier when empty.
    QString domainIdentifier;
    AttributeSet attributes;
    // None: never.
    std::optional<QDateTime> expirationDate;
    bool operator==(const SearchableItem&) const = default;
};

// A date after every date that matters, for items that should not expire.
QDateTime distantFuture();

struct IndexError {
    enum class Code {
        // The database cannot be opened or created (the index is unusable for now).
        unavailable,
        // Another process held the database locked longer than the lock time limit.
        locked,
        // An item of the write is not valid (empty or overlong identifier); nothing was written.
        invalidItem,
        // The database reported a failure (disk full, I/O error, a file found corrupt mid-way).
        failed,
    };
    Code code = Code::failed;
    QString message;

    // "search index <code>: <message>"
    QString description() const;
};

using WriteCompletion = std::function<void(const std::optional<IndexError>& error)>;

// Changes applied together in one transaction: all of them or, on failure, none. In this order:
// everything removed (removeAll), the domains removed, the identifiers removed, the items filed, the
// client values set (a value) or removed (none).
struct IndexChanges {
    bool removeAll = false;
    QStringList removeDomains;
    QStringList removeIdentifiers;
    QList<SearchableItem> add;
    // Small values a writer keeps with its index (what it filed last, say). They are dropped with the
    // items when the index is emptied or the database is rebuilt.
    QMap<QString, std::optional<QString>> clientValues;

    bool isEmpty() const
    {
        return !removeAll && removeDomains.isEmpty() && removeIdentifiers.isEmpty() && add.isEmpty()
            && clientValues.isEmpty();
    }
};

// A query: the items whose named attributes have a word that begins with the text (see above).
struct SearchQuery {
    static constexpr int maxTextLength = 256;

    // As typed.
    QString text;
    // The attributes to match, any of which may match: "title", "displayName", "keywords", or the
    // name of a searchable custom attribute. Names of nothing are ignored.
    QStringList matchAttributes;
    // The attributes each found item carries: "title", "displayName", "contentDescription", "url",
    // "thumbnailBundleIdentifier", "thumbnailContentType". Localized ones come in the best
    // localization for preferredLanguages.
    QStringList fetchAttributes;
    // Empty: the user's languages (QLocale().uiLanguages()) when the query is started.
    QStringList preferredLanguages;
    // Items per batch (at least 1).
    int batchSize = 256;
    // Whether the items found carry their domain identifier (an asker that does not need it saves its
    // reading).
    bool fetchDomainIdentifier = true;
};

struct FoundItem {
    QString uniqueIdentifier;
    // Empty unless SearchQuery::fetchDomainIdentifier.
    QString domainIdentifier;
    // Only those asked for in SearchQuery::fetchAttributes, and only when the item has them.
    std::optional<QString> title;
    std::optional<QString> displayName;
    std::optional<QString> contentDescription;
    std::optional<QUrl> url;
    std::optional<QString> thumbnailBundleIdentifier;
    std::optional<QString> thumbnailContentType;
};

// How a query ended: its completion's argument.
struct QueryEnd {
    // Cancelled before it delivered everything; no batch followed the cancel.
    bool cancelled = false;
    // Failed: the batches delivered so far are all there is.
    std::optional<IndexError> error;
    // Items delivered in batches.
    int itemCount = 0;
};

// The handler may take the items out of the batch (it is let go of after the call).
using BatchHandler = std::function<void(QList<FoundItem>& batch)>;
using QueryCompletion = std::function<void(const QueryEnd& end)>;

// A running query. Copies share it.
//
// cancel() may be called from any thread, also from inside the query's own batch handler. It takes
// effect at once (isCancelled() is true from the call on, and no batch follows the one being
// delivered); once it has returned, no batch is delivered any more (it waits for a batch being
// delivered on another thread to return), and the completion follows with `cancelled` set, unless
// the query had already completed. Every query ends with exactly one call of its completion.
class QueryHandle {
public:
    QueryHandle() = default;
    void cancel() const;
    bool isCancelled() const;
    // True once the completion has been called.
    bool isFinished() const;

    struct State;

private:
    friend class SearchableIndex;
    explicit QueryHandle(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<State> m_state;
};

// One named index of a database. Cheap; several objects may name the same index.
class SearchableIndex {
public:
    // The named index in the user's database (IndexDatabase::userDatabase()).
    explicit SearchableIndex(QString name);
    SearchableIndex(QString name, std::shared_ptr<IndexDatabase> database);

    const QString& name() const { return m_name; }
    const std::shared_ptr<IndexDatabase>& database() const { return m_database; }

    // Files the items (adds them, or replaces those with the same unique identifier).
    void indexSearchableItems(const QList<SearchableItem>& items, WriteCompletion completion = {});
    void deleteSearchableItems(const QStringList& uniqueIdentifiers, WriteCompletion completion = {});
    // Removes every item of these domains (exact names; "a.b" is not inside "a").
    void deleteSearchableItemsWithDomainIdentifiers(const QStringList& domains, WriteCompletion completion = {});
    void deleteAllSearchableItems(WriteCompletion completion = {});
    void apply(IndexChanges changes, WriteCompletion completion = {});

    // The client values, read after every write submitted before this call.
    void fetchClientValues(
        std::function<void(const QMap<QString, QString>& values, const std::optional<IndexError>& error)> completion)
        const;

    // Starts a query; the batches and then the completion come on the reader thread.
    QueryHandle startQuery(SearchQuery query, BatchHandler onBatch, QueryCompletion onCompletion) const;

private:
    QString m_name;
    std::shared_ptr<IndexDatabase> m_database;
};

} // namespace lodrin::search
