/*
 * Compares a stamp of each settings extension with the one stored in the index and files again
 * only those whose stamp differs. Lists arrive through indexExtensions() or, from the center,
 * through follow(), which keeps the latest one back while the filing is held. run() then works on
 * the serial queue: it reads the stored stamps, collects removals, entries and new stamps in one
 * IndexChanges, and waits for the index to take it. The hold state and the shared filing have no
 * lock and belong to the main thread.
 */
#include "ExtensionIndexer.h"

#include "SXIndexer.h"
#include "TessarySearchItem.h"

#include "tessary/center/PaneCenterState.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionBundle.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessary {

using lodrin::extensions::SettingsExtension;
using lodrin::search::IndexChanges;
using lodrin::search::IndexError;

namespace {

// Changes when what the entries are made of changes, so that every extension is filed again.
constexpr const char* kFormat = "1";
// Marks the client values that belong to this indexer; the removal pass in run() skips keys
// without it.
const QString kStampPrefix = QStringLiteral("extension:");
// How long a run waits for the index to read or take its changes.
constexpr auto kIndexTimeLimit = std::chrono::seconds(120);

// Waits on the indexer's queue for a completion that comes on another thread.
template <class T> class Answer {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_ready.notify_all();
    }
    // Returns a copy of the value, or none when the time limit passes first. The predicate also
    // covers an answer that was set before the wait began.
    std::optional<T> wait()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, kIndexTimeLimit, [this] { return m_value.has_value(); });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

// A missing file adds a marker of its own, so a file that appears or disappears changes the stamp
// too.
void addFile(QCryptographicHash& hash, const QByteArray& path)
{
    struct stat info { };
    if (::stat(path.constData(), &info) != 0) {
        hash.addData("-;");
        return;
    }
    // The inode is included because a file replaced by another can keep its size and modification
    // time.
    const qint64 facts[]
        = { qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec) };
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(facts), sizeof facts));
}

// What the extension's entries are made of, as a short text that changes when any of it does. This
// runs for every extension at every launch: it only looks at the files' metadata.
QString stamp(const SettingsExtension& extension, const QByteArray& machine)
{
    const auto& bundle = extension.bundle();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(machine);
    // Without a bundle the stamp rests on the machine text alone, so it changes only with the
    // format, the languages or the power source.
    if (!bundle) return QString::fromLatin1(hash.result().toHex());
    const QByteArray path = QFile::encodeName(bundle->path());
    hash.addData(path + ';');
    const QByteArray terms = QFile::encodeName(
        extension.attribute<QString>(SettingsExtension::Attribute::searchTermsFileName).value_or(QString()));
    hash.addData(terms + ';');
    addFile(hash, path + "/Info.plist");
    const QByteArray resources = path + "/Resources";
    addFile(hash, resources);
    std::vector<QByteArray> folders;
    if (DIR* dir = ::opendir(resources.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.endsWith(".lproj")) folders.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir() promises no order; unsorted names could give a different hash for the same
    // folders.
    std::sort(folders.begin(), folders.end());
    for (const QByteArray& folder : folders) {
        const QByteArray localization = resources + '/' + folder;
        hash.addData(folder + ';');
        addFile(hash, localization);
        addFile(hash, localization + "/InfoPlist.strings");
        if (!terms.isEmpty()) addFile(hash, localization + '/' + terms + ".searchTerms");
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

ExtensionIndexer::ExtensionIndexer(SXIndexer& indexer)
    : m_indexer(indexer)
{
}

ExtensionIndexer::~ExtensionIndexer() = default;

QString ExtensionIndexer::domain(const QString& extensionIdentifier)
{
    return extensionIdentifier + QStringLiteral(".searchItems");
}

void ExtensionIndexer::indexExtensions(
    const QList<SettingsExtension>& extensions, std::function<void(const Report&)> completion)
{
    // The list is copied into the task, but the indexer is captured as a bare pointer, so the
    // queue must be drained before the other members go.
    m_queue.async([this, extensions, completion = std::move(completion)] {
        // The queue's thread is its own: the lowest priority stays with this work.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        const Report report = run(extensions);
        if (completion) completion(report);
    });
}

void ExtensionIndexer::follow(const PaneCenterState& center)
{
    center.admittedExtensions()
        .publisher()
        .sink([this](const std::optional<QList<SettingsExtension>>& extensions) {
            // No list yet is not the same as an empty list: an empty one goes on to run() and
            // removes the items of every extension filed before.
            if (!extensions) return;
            if (m_held)
                m_heldExtensions = *extensions;
            else
                fileFollowed(*extensions);
        })
        .store(m_subscriptions);
}

namespace {

// The process's own filing, and whether it is held (also before it exists).
struct SharedFiling {
    ExtensionIndexer* indexer = nullptr;
    bool held = false;
    std::function<void()> filed;
};

SharedFiling& sharedFiling()
{
    static SharedFiling filing;
    return filing;
}

} // namespace

// Passes on a hold that was asked for before the indexer existed. Call it before follow(), which
// may deliver a list at once.
void ExtensionIndexer::makeShared(ExtensionIndexer* indexer)
{
    sharedFiling().indexer = indexer;
    if (indexer && sharedFiling().held) indexer->hold();
}

void ExtensionIndexer::holdShared()
{
    sharedFiling().held = true;
    if (sharedFiling().indexer) sharedFiling().indexer->hold();
}

void ExtensionIndexer::releaseShared()
{
    sharedFiling().held = false;
    if (sharedFiling().indexer) sharedFiling().indexer->release();
}

void ExtensionIndexer::release()
{
    m_held = false;
    // The exchange empties the kept list, so a second release() files nothing again.
    if (auto extensions = std::exchange(m_heldExtensions, std::nullopt)) fileFollowed(*extensions);
}

void ExtensionIndexer::fileFollowed(const QList<SettingsExtension>& extensions)
{
    // Decided here, on the caller's thread, because the completion runs on the indexer's queue and
    // must not read the shared filing there.
    const bool shared = sharedFiling().indexer == this;
    indexExtensions(extensions, [shared](const Report& report) {
        if (!shared || (report.filed == 0 && report.removed == 0)) return;
        lodrin::dispatch::mainAsync([] {
            if (sharedFiling().filed) sharedFiling().filed();
        });
    });
}

// Keeps one function; a later call replaces the earlier one, also for reports already on their way
// to the main queue.
void ExtensionIndexer::whenSharedFiled(std::function<void()> fn)
{
    sharedFiling().filed = std::move(fn);
}

ExtensionIndexer::Report ExtensionIndexer::run(const QList<SettingsExtension>& extensions)
{
    Report report;
    auto& log = AppLog::shared();

    // Shared with the completions: one that comes after the time limit finds its answer still there.
    auto stored = std::make_shared<Answer<std::pair<QMap<QString, QString>, std::optional<IndexError>>>>();
    m_indexer.searchableIndex().fetchClientValues(
        [stored](const QMap<QString, QString>& values, const std::optional<IndexError>& error) {
            stored->set({ values, error });
        });
    const auto values = stored->wait();
    // Without the stored stamps nothing can be compared, so the run ends here and leaves the index
    // as it is.
    if (!values || values->second) {
        report.error = values ? values->second
                              : IndexError { IndexError::Code::failed, QStringLiteral("no answer from the index") };
        log.error(QStringLiteral("Extension search items not filed: ") + report.error->description());
        return report;
    }
    const QMap<QString, QString>& stamps = values->first;

    // The part of the stamp common to all extensions, built once per run. With the locale de_DE it
    // starts with "1;de_DE;" and ends with "battery;" or "mains;".
    QByteArray machine = QByteArray(kFormat) + ';' + QLocale().name().toUtf8() + ';'
        + QLocale().uiLanguages().join(QLatin1Char(',')).toUtf8() + ';'
        + (lodrin::system::hasBattery() ? "battery" : "mains") + ';';

    IndexChanges changes;
    QSet<QString> seen;
    for (const SettingsExtension& extension : extensions) {
        const QString& id = extension.id();
        if (seen.contains(id)) continue;
        // Noted before the extension is read, so that one that turns out unreadable is not taken
        // for a removed one in the pass below.
        seen.insert(id);
        const QString key = kStampPrefix + id;
        const QString current = stamp(extension, machine);
        if (stamps.value(key) == current) {
            ++report.unchanged;
            continue;
        }
        const std::optional<ExtensionSearchItems> found = searchItems(extension);
        // Neither the entries nor the stamp are touched, so the next run tries this extension
        // again if its stamp still differs.
        if (!found) {
            ++report.failed;
            continue;
        }
        const QString itemsDomain = domain(id);
        changes.removeDomains << itemsDomain;
        // The title item comes first: searchableItem() remembers the titles of an entry whose
        // anchor equals the pane identifier, and the items built after it take their description
        // from them.
        if (found->titleItem) {
            if (auto item
                = SXIndexer::searchableItem(*found->titleItem, id + QStringLiteral("*title"), itemsDomain, false))
                changes.add << *item;
        }
        QHash<QString, int> perAnchor;
        for (const TessarySearchItem& entry : found->items) {
            const QString anchor = entry.searchItem.searchAnchor().value_or(QString());
            // Two items with the anchor "Foo" become "<id>*Foo*0" and "<id>*Foo*1"; an item
            // without an anchor becomes "<id>**0". The counter keeps identifiers apart within one
            // anchor.
            const QString identifier
                = id + QLatin1Char('*') + anchor + QLatin1Char('*') + QString::number(perAnchor[anchor]++);
            if (auto item
                = SXIndexer::searchableItem(entry.searchItem, identifier, itemsDomain, entry.isEmbeddedTitleItem))
                changes.add << *item;
        }
        changes.clientValues.insert(key, current);
        ++report.filed;
    }
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
        if (!it.key().startsWith(kStampPrefix)) continue;
        const QString id = it.key().mid(kStampPrefix.size());
        if (seen.contains(id)) continue;
        changes.removeDomains << domain(id);
        // The stamp has to go with the items. If it stayed, each later run would count the
        // extension as removed again, and an extension that came back unchanged would not be
        // filed.
        changes.clientValues.insert(it.key(), std::nullopt);
        ++report.removed;
    }
    // Counted before the changes are moved away below.
    report.items = static_cast<int>(changes.add.size());

    if (!changes.isEmpty()) {
        auto written = std::make_shared<Answer<std::optional<IndexError>>>();
        m_indexer.applyChanges(
            std::move(changes), [written](const std::optional<IndexError>& error) { written->set(error); });
        // Two layers of optional: the outer one is empty when no answer came in time, the inner
        // one when the write succeeded.
        const auto error = written->wait();
        if (!error) {
            report.error = IndexError { IndexError::Code::failed, QStringLiteral("the index did not answer in time") };
        } else {
            report.error = *error;
        }
    }
    log.log(QStringLiteral("Extension search items: %1 filed (%2 entries), %3 unchanged, %4 removed, %5 unreadable%6")
                .arg(report.filed)
                .arg(report.items)
                .arg(report.unchanged)
                .arg(report.removed)
                .arg(report.failed)
                .arg(report.error ? QStringLiteral(", not written: ") + report.error->description() : QString()));
    return report;
}

} // namespace tessary
