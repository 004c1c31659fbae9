/*
 * Simulates the loading of panes in separate main-queue turns, so that a test can stop between
 * them. A pane records its arguments, runs the completion, then posts a turn that tells the center
 * it hosts; a page-reporting pane posts a second turn in which its page reaches the history. While
 * `hold` is set, completion and arguments wait in the pane until a test releases them. The fixture
 * owns loader, center, history and panes, and its steps drain the queue, so assertions see a
 * settled state. makeHistory() has to run before a test steps through or reads the history.
 */
#include "HistoryFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <sys/stat.h>
#include <unistd.h>

namespace historytest {

using tessary::OpenBundleArgumentsRef;

Pane::Pane(const QString& identifier, bool reportsPages)
    : SettingsBundle(identifier, std::nullopt, false)
    , reportsPages(reportsPages)
{
    tessary::SettingsBundleTestAccess::setIconLabel(*this, identifier);
    tessary::SettingsBundleTestAccess::setNavigationTitle(*this, identifier);
}

void Pane::instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion)
{
    // Recorded before the hold check, so a test can inspect the arguments of a load that has not
    // finished.
    instantiations.append(arguments);
    tessary::SettingsBundleTestAccess::setObject(*this, m_object);
    if (hold) {
        // One slot: a second held instantiation replaces the completion and arguments of the
        // first.
        m_heldCompletion = std::move(completion);
        m_heldArguments = arguments;
        return;
    }
    if (completion) completion();
    host(arguments);
}

void Pane::finishLoading()
{
    // The exchange empties the slot before the call, so a completion that comes back into the pane
    // finds nothing held. `hold` itself stays set, and later instantiations wait too.
    auto completion = std::exchange(m_heldCompletion, nullptr);
    if (completion) completion();
    host(std::exchange(m_heldArguments, nullptr));
}

void Pane::endInstantiation()
{
    auto completion = std::exchange(m_heldCompletion, nullptr);
    m_heldArguments.reset();
    if (completion) completion();
}

void Pane::dropHeld()
{
    m_heldCompletion = nullptr;
    m_heldArguments.reset();
}

void Pane::host(const OpenBundleArgumentsRef& arguments)
{
    // Null arguments, or a token without a path, fall back to the root page; a path such as root/x
    // is reported as it stands.
    QStringList page { QStringLiteral("root") };
    if (arguments && arguments->navigationToken && arguments->navigationToken->navigationPath)
        page = arguments->navigationToken->navigationPath->components();
    // The captured shared pointer keeps the pane alive until the turn has run, and the path is
    // copied because the arguments may be gone by then.
    lodrin::dispatch::mainAsync([self = std::static_pointer_cast<Pane>(ref()), page] {
        tessary::paneCenter().bundleDidBeginHosting(self);
        // The extension's report of its page comes in a message of its own.
        if (self->reportsPages) lodrin::dispatch::mainAsync([self, page] { self->report(page); });
    });
}

void Pane::apply(const OpenBundleArgumentsRef& arguments, bool)
{
    applied.append(arguments);
    // Unlike host(), there is no fallback to the root page: arguments that name no path are
    // recorded and nothing is reported.
    if (!reportsPages || !arguments || !arguments->navigationToken || !arguments->navigationToken->navigationPath)
        return;
    const QStringList page = arguments->navigationToken->navigationPath->components();
    lodrin::dispatch::mainAsync([self = std::static_pointer_cast<Pane>(ref()), page] { self->report(page); });
}

void Pane::closeSubpane()
{
    ++subpaneCloses;
    SettingsBundle::closeSubpane();
}

bool Pane::showSubpane(const QString& extensionIdentifier, const QString& scene, const std::optional<QString>& title,
    std::function<void(bool)> completion)
{
    tessary::SettingsBundleTestAccess::setSubpaneExtensionViewController(
        *this, std::make_shared<lodrin::extensions::SettingsExtensionHostViewController>());
    setHasPushedContent(true);
    lodrin::dispatch::mainAsync([self = ref(), extensionIdentifier, scene, title, completion] {
        tessary::HistoryEntry entry;
        entry.bundleID = extensionIdentifier;
        entry.navigationTitle = title.value_or(QString());
        entry.bundleNavigationTitle = entry.navigationTitle;
        entry.parentIdentifier = self->identifier;
        entry.sceneID = scene;
        auto& history = tessary::historyServices();
        // Without a target this is a new visit and gets an entry. A target with the same bundle
        // means a history step has arrived, so the target is cleared and no second entry is made.
        // A target for another bundle is left alone, and nothing is recorded.
        const std::optional<tessary::HistoryEntry> target = history.historyTargetItem();
        if (!target) {
            history.appendHistoryEntry(entry);
        } else if (target->bundleID == entry.bundleID) {
            history.clearHistoryTargetItem();
        }
        if (completion) completion(true);
    });
    return true;
}

void Pane::report(const QStringList& path)
{
    lodrin::extensions::NavigationToken token;
    // The path must not be empty, since last() needs an element. For root/x the title is "x" and
    // content counts as pushed; for root alone it does not.
    token.title = path.last();
    token.hasPushedContent = path.size() > 1;
    token.navigationPath = lodrin::extensions::SettingsNavigationPath(path);
    tessary::historyServices().appendToHistory(ref(), std::nullopt, token);
    tessary::SettingsBundleTestAccess::setNavigationTitlePrimary(*this, token.title);
    setHasPushedContent(token.hasPushedContent);
    tessary::paneCenter().navigationStackDidChange(ref());
}

std::optional<tessary::HistorySidebar::Row> Sidebar::selectedRow() const
{
    return selected ? row(*selected) : std::nullopt;
}

std::optional<tessary::HistorySidebar::Row> Sidebar::row(const QString& identifier) const
{
    for (const Row& candidate : rows) {
        if (candidate.id == identifier) return candidate;
    }
    return std::nullopt;
}

void Sidebar::selectItem(const QString& identifier)
{
    const std::optional<Row> chosen = row(identifier);
    // An unknown identifier leaves the old selection in place and does not run onSelect. For a
    // known one the selection is set first, so the callback already sees it.
    if (!chosen) return;
    selected = identifier;
    if (onSelect) onSelect(*chosen);
}

HistoryTest::HistoryTest()
{
    // Folders made under the temporary root belong to the user running the test, so that user's id
    // is set as the expected owner.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    const QString managed = root.mkdir(QStringLiteral("/Library/Managed Preferences"));
    ::chmod(managed.toLocal8Bit().constData(), 0755);
    lodrin::prefs::setManagedFolder(managed);
    // Drops domains cached under the previous managed folder before the loader is built.
    lodrin::prefs::Domain::clearCache();
    loader = std::make_unique<lodrin::prefpanes::LDPrefPanesCenter>();
    makeCenter();
}

void HistoryTest::makeCenter()
{
    // The history refers to the center and has to go first. Draining next runs the turns queued
    // for the old center, so none is left to run once the new one exists. Held completions are
    // dropped before the map lets go of the panes.
    history.reset();
    center.reset();
    drain();
    for (const auto& pane : std::as_const(panes))
        pane->dropHeld();
    panes.clear();
    tessary::PPCenter::Options options;
    options.startDiscovery = false;
    options.prefPanesCenter = loader.get();
    options.extensionMap = &extensionMap;
    center = std::make_unique<tessary::PPCenter>(options);
    center->setSidebarReady(false);
    drain();
}

HistoryTest::~HistoryTest()
{
    history.reset();
    center.reset();
    drain();
    for (const auto& pane : std::as_const(panes))
        pane->dropHeld();
    panes.clear();
    // The center was given a plain pointer to the loader, so the loader outlives it. The
    // process-wide overrides are undone last, for the next test.
    loader.reset();
    lodrin::prefs::setManagedFolder(QString());
    lodrin::prefs::Domain::clearCache();
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}

std::shared_ptr<Pane> HistoryTest::offer(const QString& identifier, bool reportsPages)
{
    auto pane = std::make_shared<Pane>(identifier, reportsPages);
    panes.insert(identifier, pane);
    center->addPanes({ pane });
    drain();
    return pane;
}

tessary::HistoryManager& HistoryTest::makeHistory(tessary::HistoryManager::Options options)
{
    // Options count on the first call after makeCenter(); later calls return the existing history
    // and ignore them.
    if (!history) history = std::make_unique<tessary::HistoryManager>(*center, sidebar, options);
    drain();
    return *history;
}

void HistoryTest::show(const QString& identifier)
{
    center->selectBundle(identifier, nullptr);
    drain();
}

void HistoryTest::back()
{
    history->goBack();
    drain();
}

void HistoryTest::forward()
{
    history->goForward();
    drain();
}

QString describeEntry(const tessary::HistoryItem& item)
{
    // Gives "s.ext(scene in a)" for a subpane, "a" for an entry without a token and "a:root/x" for
    // one with a path. A token without a path leaves the colon with nothing after it.
    if (const tessary::HistorySubpaneItem* subpane = item.subpane())
        return item.bundleID + QLatin1Char('(') + subpane->sceneID + QStringLiteral(" in ") + subpane->parentIdentifier
            + QLatin1Char(')');
    if (!item.token) return item.bundleID;
    const auto& path = item.token->navigationPath;
    return item.bundleID + QLatin1Char(':') + (path ? path->components().join(QLatin1Char('/')) : QString());
}

QString HistoryTest::entries() const
{
    QStringList texts;
    for (qsizetype i = 0; i < history->history().size(); ++i)
        texts.append(
            (i == history->currentIndex() ? QStringLiteral("*") : QString()) + describeEntry(*history->history()[i]));
    return texts.join(QStringLiteral(", "));
}

QString HistoryTest::flags() const
{
    return QStringLiteral("%1 %2").arg(history->canGoBack().get() ? 1 : 0).arg(history->canGoForward().get() ? 1 : 0);
}

} // namespace historytest
