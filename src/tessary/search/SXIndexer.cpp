// SXIndexer: the writer and the format of the application's index entries.
#include "SXIndexer.h"

#include "ExtensionIndexer.h"
#include "SearchLog.h"
#include "UpdateGate.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/search/IndexDatabase.h"

#include <QDir>
#include <QHash>

namespace tessary {

using lodrin::search::CustomAttributeKey;
using lodrin::search::IndexChanges;
using lodrin::search::IndexError;
using lodrin::search::LocalizedString;

namespace {

// The titles of panes by pane identifier, filled by title entries, read by anchor entries. Entries
// are built on the main thread and on the extension indexer's worker.
struct PaneTitles {
    // Guards both the titles and the bundle path. It is not recursive, so a holder must not call
    // generalTitles() or localizedPaneTitles(), which lock it themselves.
    std::mutex mutex;
    QHash<QString, LocalizedString> titles;
    QString applicationBundle = QStringLiteral("/System/Applications/Tessary.app/");
};

PaneTitles& paneTitles()
{
    static auto* instance = new PaneTitles; // lives for the process
    return *instance;
}

// The General pane's titles: stored ones, else the "GENERAL" string of each localization of the
// application bundle. None (and nothing stored, so the next call looks again) without the bundle.
std::optional<LocalizedString> generalTitles()
{
    // The lock is held while the files are read, so a second thread waits and then finds the
    // stored titles instead of reading them again.
    auto& store = paneTitles();
    std::lock_guard lock(store.mutex);
    const QString key = QString::fromLatin1(SXIndexer::generalPaneIdentifier);
    if (auto it = store.titles.constFind(key); it != store.titles.constEnd()) return *it;
    const QString resources = lodrin::paths::toReal(store.applicationBundle) + QStringLiteral("/Resources");
    // Checked before anything is stored; otherwise an empty set of titles would be kept and found
    // by every later call.
    if (!QFileInfo(lodrin::paths::toReal(store.applicationBundle)).isDir()) {
        AppLog::shared().error(QStringLiteral("Can't find Tessary app bundle!"));
        return std::nullopt;
    }
    LocalizedString titles;
    const QStringList folders
        = QDir(resources).entryList({ QStringLiteral("*.lproj") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) {
        // Drops the six characters of ".lproj": "en.lproj" gives "en".
        const QString localization = folder.chopped(6);
        // The key itself stands in as the title when the table is unreadable, is not a dictionary
        // or has no string under that key.
        QString title = QStringLiteral("GENERAL");
        const auto table = lodrin::plist::readFile(resources + QLatin1Char('/') + folder + "/Localizable.strings");
        if (table && table->typeId() == QMetaType::QVariantMap) {
            const QVariant value = table->toMap().value(QStringLiteral("GENERAL"));
            if (value.typeId() == QMetaType::QString) title = value.toString();
        }
        titles.insert(localization, title);
    }
    store.titles.insert(key, titles);
    return titles;
}

// The identifiers of a list, the first few of a long one.
QString describe(const QStringList& identifiers)
{
    // Keeps log lines short: of 12 identifiers the first ten are written, followed by ", and 2
    // more".
    constexpr qsizetype shown = 10;
    QString out = QLatin1Char('[') + identifiers.first(std::min(shown, identifiers.size())).join(QStringLiteral(", "));
    if (identifiers.size() > shown) out += QStringLiteral(", and %1 more").arg(identifiers.size() - shown);
    return out + QLatin1Char(']');
}

QString describe(const QList<SXIndexer::SearchableItem>& items)
{
    QStringList identifiers;
    for (const auto& item : items)
        identifiers << item.uniqueIdentifier;
    return describe(identifiers);
}

} // namespace

const QStringList& SXIndexer::contentTypeTree()
{
    static const QStringList tree { QStringLiteral("com.kelvane.package"), QStringLiteral("com.kelvane.bundle"),
        QString::fromLatin1(contentType) };
    return tree;
}

SXIndexer& SXIndexer::shared()
{
    static SXIndexer* instance = [] {
        // Both live for the process: workers may still use them while it ends.
        auto* indexer = new SXIndexer;
        setSearchIndexServices(indexer);
        auto* extensions = new ExtensionIndexer(*indexer);
        // Must come before follow(): a hold requested earlier reaches the new indexer here, so a
        // list that follow() delivers at once is kept back.
        ExtensionIndexer::makeShared(extensions);
        extensions->follow(PPCenter::shared());
        return indexer;
    }();
    return *instance;
}

SXIndexer::SXIndexer()
    : SXIndexer(Options())
{
}

// The gate and the index are built from m_options, not from the parameter, which has been moved
// from by then. Members are initialized in the order of their declaration, so m_options has to be
// declared before both.
SXIndexer::SXIndexer(Options options)
    : m_options(std::move(options))
    , m_updateSema(std::make_shared<UpdateGate>(m_options.updateTimeLimit))
    , m_index(QString::fromLatin1(indexName),
          m_options.database ? m_options.database : lodrin::search::IndexDatabase::userDatabase())
    , m_updateQueue(std::make_unique<lodrin::dispatch::SerialQueue>("SXIndexer update queue"))
{
    // Decided now, on the creating thread, before any worker asks.
    generalPaneIdentifiers();
}

// Cancels a query still under way, then ends the update queue while the remaining members still
// exist.
SXIndexer::~SXIndexer()
{
    {
        std::lock_guard lock(m_queryMutex);
        if (m_query) m_query->cancel();
    }
    m_updateQueue.reset();
}

// -------------------------------------------------------------------------------------------------
// Writing

void SXIndexer::removeSearchableItems(const QString& domainIdentifier)
{
    // The task holds its own copies of the gate and the index and does not use the indexer itself.
    // The ticket is given back only in the completion, on failure as well as on success.
    m_updateQueue->async([gate = m_updateSema, index = m_index, domainIdentifier]() mutable {
        const quint64 ticket = gate->acquire();
        AppLog::shared().log(domainIdentifier);
        index.deleteSearchableItemsWithDomainIdentifiers(
            { domainIdentifier }, [gate, ticket, domainIdentifier](const std::optional<IndexError>& error) {
                if (error) AppLog::shared().error(error->description());
                AppLog::shared().log(QStringLiteral("\tDone for ") + domainIdentifier);
                gate->release(ticket);
            });
    });
}

// Adding, and removing by identifier, both go through applyChanges(), so they share its queue,
// gate and logging.
void SXIndexer::addSearchableItems(const QList<SearchableItem>& items)
{
    IndexChanges changes;
    changes.add = items;
    applyChanges(std::move(changes));
}

// Entries are built in list order on the calling thread. Put a pane's title entry before its
// anchor entries, since these take their description from the titles remembered so far.
void SXIndexer::addSearchableItems(const QList<PaneSearchEntry>& entries)
{
    QList<SearchableItem> items;
    for (const PaneSearchEntry& entry : entries) {
        // An empty domain is passed on as none, which makes searchableItem() derive one from the
        // identifier.
        const std::optional<QString> domain
            = entry.domainIdentifier.isEmpty() ? std::nullopt : std::optional<QString>(entry.domainIdentifier);
        if (auto item = searchableItem(entry.item, entry.uniqueIdentifier, domain, entry.isEmbeddedTitle))
            items << *item;
    }
    // When no entry could be built, no write is queued.
    if (!items.isEmpty()) addSearchableItems(items);
}

void SXIndexer::removeSearchableItems(const QStringList& uniqueIdentifiers)
{
    IndexChanges changes;
    changes.removeIdentifiers = uniqueIdentifiers;
    applyChanges(std::move(changes));
}

// Queues one set of changes and returns at once; the completion gets the index's error, or none,
// on whatever thread the index answers.
void SXIndexer::applyChanges(IndexChanges changes, std::function<void(const std::optional<IndexError>&)> completion)
{
    m_updateQueue->async([gate = m_updateSema, index = m_index, changes = std::move(changes),
                             completion = std::move(completion)]() mutable {
        const quint64 ticket = gate->acquire();
        // The text for the log is put together first, because the changes are moved into the index
        // below.
        QString what = describe(changes.add);
        if (!changes.removeIdentifiers.isEmpty())
            what += QStringLiteral(" removing ") + describe(changes.removeIdentifiers);
        if (!changes.removeDomains.isEmpty())
            what += QStringLiteral(" removing domains ") + describe(changes.removeDomains);
        logWithPrivateText(lodrin::log::Level::Default, QString(), what);
        index.apply(std::move(changes), [gate, ticket, completion](const std::optional<IndexError>& error) {
            if (error) AppLog::shared().error(error->description());
            AppLog::shared().log(QStringLiteral("\tDone"));
            // Given back before the completion runs, so a completion that submits further changes
            // does not do so with the ticket still held.
            gate->release(ticket);
            if (completion) completion(error);
        });
    });
}

// -------------------------------------------------------------------------------------------------
// Entries

const QStringList& SXIndexer::generalPaneIdentifiers()
{
    // Built once per process. The switches read below count as they stood at that moment; turning
    // one on or off later does not change the list.
    static const QStringList identifiers = [] {
        QStringList list { QStringLiteral("com.kelvane.Transfer-Reset-Settings.extension"),
            QStringLiteral("com.kelvane.Date-Time-Settings.extension"),
            QStringLiteral("com.kelvane.Quenlor.AboutExtension"),
            QStringLiteral("com.kelvane.Startup-Disk-Settings.extension"),
            QStringLiteral("com.kelvane.Software-Update-Settings.extension"),
            QStringLiteral("com.kelvane.Localization-Settings.extension"),
            QStringLiteral("com.kelvane.LoginItems-Settings.extension"),
            QStringLiteral("com.kelvane.Coverage-Settings.extension"),
            QStringLiteral("com.kelvane.Sharing-Settings.extension"),
            QStringLiteral("com.kelvane.Zephrin-Relvane-Settings.extension"),
            QStringLiteral("com.kelvane.settings.Storage"),
            QStringLiteral("com.kelvane.Chronvale-Settings.extension") };
        const QString passwords = QStringLiteral("com.kelvane.Passwords-Settings.extension");
        if (FFManager::shared().hideInSidebar(passwords)) list << passwords;
        if (isEnabled(FeatureFlags::extensible_enablement))
            list << QStringLiteral("com.kelvane.Profiles-Settings.extension");
        return list;
    }();
    return identifiers;
}

bool SXIndexer::isGeneralPane(const QString& identifier)
{
    return generalPaneIdentifiers().contains(identifier);
}

// Returns a copy made under the lock, so the caller can use it while another thread stores titles.
std::optional<LocalizedString> SXIndexer::localizedPaneTitles(const QString& paneIdentifier)
{
    auto& store = paneTitles();
    std::lock_guard lock(store.mutex);
    if (auto it = store.titles.constFind(paneIdentifier); it != store.titles.constEnd()) return *it;
    return std::nullopt;
}

// Also forgets the General pane's titles, which are then read from the application bundle again
// when next needed.
void SXIndexer::resetLocalizedPaneTitles()
{
    auto& store = paneTitles();
    std::lock_guard lock(store.mutex);
    store.titles.clear();
}

// Titles of the General pane that are already stored stay in use until resetLocalizedPaneTitles()
// clears them.
void SXIndexer::setApplicationBundlePath(const QString& lodrinPath)
{
    auto& store = paneTitles();
    std::lock_guard lock(store.mutex);
    store.applicationBundle = lodrinPath;
}

// Builds the index entry for one search item. A title entry leaves its titles in the shared store;
// any other entry looks its pane up there to fill its description, and has none when the pane's
// titles are not stored yet. The result is empty only when the keywords attribute key cannot be
// made.
std::optional<SXIndexer::SearchableItem> SXIndexer::searchableItem(const lodrin::extensions::SettingsSearchItem& from,
    const QString& uniqueIdentifier, const std::optional<QString>& domainIdentifier, bool isEmbeddedTitle)
{
    SearchableItem item;
    auto& attributes = item.attributes;
    attributes.contentType = QString::fromLatin1(contentType);
    attributes.contentTypeTree = contentTypeTree();
    const auto keywordsKey
        = CustomAttributeKey::create(QString::fromLatin1(keywordsAttributeName), true, true, false, true);
    if (!keywordsKey) {
        AppLog::shared().error(QStringLiteral("SXCustomAttributeKey failed!"));
        return std::nullopt;
    }
    // The part before the first "*" names the pane: "a.b*Foo*0" gives "a.b".
    const QString pane = uniqueIdentifier.section(QLatin1Char('*'), 0, 0);
    attributes.thumbnailBundleIdentifier = pane;
    attributes.title = from.titles();

    // An entry stands for the whole pane when its anchor is the pane identifier itself, or when
    // the caller says so.
    const bool titleEntry = (from.searchAnchor() && *from.searchAnchor() == pane) || isEmbeddedTitle;
    if (titleEntry) {
        auto& store = paneTitles();
        // Released at the end of this branch; the other branch takes the same mutex inside the
        // functions it calls.
        std::lock_guard lock(store.mutex);
        store.titles.insert(pane, from.titles());
    } else if (const std::optional<LocalizedString> cached = localizedPaneTitles(pane)) {
        if (!isGeneralPane(pane)) {
            attributes.contentDescription = *cached;
        } else if (const std::optional<LocalizedString> general = generalTitles()) {
            LocalizedString description;
            for (auto it = cached->constBegin(); it != cached->constEnd(); ++it) {
                if (general->contains(it.key()))
                    description.insert(it.key(), general->value(it.key()) + QStringLiteral(" \u2192 ") + it.value());
            }
            attributes.contentDescription = description;
        }
    }

    // Empty keywords are logged, but the entry is still made, without the keywords attribute. The
    // check also protects first(), which needs a list that is not empty.
    if (from.keywords().isEmpty()) {
        logWithPrivateText(lodrin::log::Level::Error, QStringLiteral("Error: keywords are empty "),
            uniqueIdentifier + QLatin1Char(' ') + optionalDescription(domainIdentifier));
    } else {
        attributes.setValue(*keywordsKey, from.keywords().first());
    }

    item.uniqueIdentifier = uniqueIdentifier;
    // Without a domain the identifier supplies it, with dots for the stars: "a.b*title" is filed
    // under "a.b.title".
    item.domainIdentifier
        = domainIdentifier ? *domainIdentifier : QString(uniqueIdentifier).replace(QLatin1Char('*'), QLatin1Char('.'));
    // The far date keeps entries from lapsing by age; they are meant to stay until a change
    // removes them.
    item.expirationDate = lodrin::search::distantFuture();
    return item;
}

} // namespace tessary
