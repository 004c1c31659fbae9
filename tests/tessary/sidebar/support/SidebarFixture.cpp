/*
 * Builds a sidebar model over a real pane center in a temporary root and lets a test drive it step
 * by step. The constructor installs the fakes and makes the pane loader; makeCenter() and
 * makeModel() then build center, cache and model in that order, and dropModel() takes them down in
 * reverse. Work posted to the main queue runs in drain() and delayed work becomes due through
 * advance(), so helpers such as ask() and offer() end with a drain and their effects can be
 * checked on return.
 */
#include "SidebarFixture.h"

#include "FixtureBundles.h"

#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Trust.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace sidebartest {

using namespace tessary;

void FakeSearchQuery::search(const QString& text, Handler handler)
{
    searched.append(text);
    if (text.isEmpty()) {
        handler({});
        return;
    }
    if (answers) {
        // The hits are computed here, on the calling thread; just the handler runs on the other
        // one. The join makes the answer complete before search() returns.
        std::thread([handler, hits = answers(text)] { handler(hits); }).join();
        return;
    }
    // Handlers are not removed once answered, so a query's index in answer() stays stable. It
    // counts the kept handlers, not the entries of `searched`, which also holds empty texts and
    // those answered at once.
    m_handlers.append(std::move(handler));
}

void FakeSearchQuery::searchInParts(const QString& text, Handler onHits, EndHandler onEnd)
{
    // A part size of 0 would keep the loop below from advancing, so such calls go to the base
    // class before anything is recorded here.
    if (!answers || partSize <= 0 || text.isEmpty()) return SidebarSearchQuery::searchInParts(text, onHits, onEnd);
    searched.append(text);
    std::thread([this, onHits, onEnd, hits = answers(text)] {
        // Five hits with a part size of 2 arrive as 2, 2 and 1. With no hits onHits is not called,
        // but onEnd still is.
        for (qsizetype at = 0; at < hits.size(); at += partSize)
            onHits(hits.mid(at, partSize));
        onEnd();
    }).join();
}

void FakeSearchQuery::answer(const QList<SXItem>& hits, int query)
{
    // With no kept handler the default index is -1, for which value() gives an empty handler, and
    // nothing is called.
    const Handler handler = m_handlers.value(query < 0 ? m_handlers.size() - 1 : query);
    if (handler) std::thread([handler, hits] { handler(hits); }).join();
}

SidebarTest::SidebarTest()
{
    // Fixture files belong to the user running the tests, so that user has to count as the trusted
    // owner. The umask keeps group and other write permission off what is created from here on.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    ::umask(022);
    extensionFolder = root.mkdir("/System/Library/Morvex/Extensions");
    ::chmod(QFile::encodeName(root.real("/System")).constData(), 0755);
    // Preferences are cached for the process, so values read by an earlier test would otherwise
    // show up in this one.
    lodrin::prefs::Domain::clearCache();
    layoutPath = root.home() + "/layout.plist";
    setLayout({});
    setSidebarSearchQuery(&search);
    setFollowUpService(&followUps);
    setDockMenuCache(&dockMenu);
    loader = std::make_unique<lodrin::prefpanes::LDPrefPanesCenter>();
}

SidebarTest::~SidebarTest()
{
    // The center holds a plain pointer to the loader, so it has to go first. The fakes stay
    // installed until the model is gone and the queue has run.
    dropModel();
    drain();
    loader.reset();
    uninstallSidebarSearchQuery(&search);
    uninstallFollowUpService(&followUps);
    uninstallDockMenuCache(&dockMenu);
    lodrin::prefs::Domain::clearCache();
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}

QString SidebarTest::addExtension(const QString& identifier, const QVariantMap& settingsAttributes)
{
    fixtures::BundleRecipe bundle;
    bundle.folder = extensionFolder;
    bundle.name = identifier;
    bundle.identifier = identifier;
    bundle.settingsAttributes = settingsAttributes;
    const QString path = fixtures::writeBundle(bundle);
    for (const QString& sub : { QString(), QStringLiteral("/Resources"), QStringLiteral("/bin") })
        ::chmod(QFile::encodeName(path + sub).constData(), 0755);
    return path;
}

void SidebarTest::setLayout(const QVariantList& sections)
{
    QFile file(layoutPath);
    // A failed assertion leaves this helper only; the calling test goes on. Truncating replaces
    // the previous layout as a whole.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lodrin::plist::writeXml(sections));
}

QString SidebarTest::cacheFolder() const
{
    return root.home() + "/.cache/com.kelvane.pravell.cache";
}

RecordingCenter& SidebarTest::makeCenter()
{
    PPCenter::Options options;
    // Discovery waits for discover(), so a test can prepare the center or place panes by hand
    // first.
    options.startDiscovery = false;
    options.extensionSearchLocations = QStringList { extensionFolder };
    options.prefPanesCenter = loader.get();
    options.extensionMap = &extensionMap;
    center = std::make_unique<RecordingCenter>(options);
    return *center;
}

SidebarViewModel& SidebarTest::makeModel()
{
    // A center the test has already made and prepared is kept. To build a second model, call
    // dropModel() first, since the old one was built over the cache replaced below.
    if (!center) makeCenter();
    SidebarCache::Options options;
    options.folder = cacheFolder();
    options.bundleFolders = QStringList { extensionFolder };
    cache = std::make_unique<SidebarCache>(options);
    SidebarViewModel::Options modelOptions;
    modelOptions.layoutPath = layoutPath;
    model = std::make_unique<SidebarViewModel>(*center, *cache, modelOptions);
    return *model;
}

void SidebarTest::dropModel()
{
    // The model was built over the cache and the center, so it goes before both. Afterwards
    // makeModel() starts afresh with a new center, which lets one test run several rounds.
    model.reset();
    cache.reset();
    center.reset();
    drain();
}

void SidebarTest::discover()
{
    if (!center) makeCenter();
    bool done = false;
    center->discoverExtensions([&done] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    drain();
}

void SidebarTest::finishStartUp()
{
    center->goOnWithoutAFirstPane();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll moves the manual clock by a second, so delayed start-up steps come due
            // without that time really passing.
            advance(std::chrono::seconds(1));
            return center->startUpIsOver();
        },
        10000));
}

namespace {

// A pane whose loading ends at once (it never begins hosting, so the center shows nothing of it).
class LoadablePane : public SettingsBundle {
public:
    using SettingsBundle::SettingsBundle;
    bool canLoad() const override { return true; }
    void instantiate(const OpenBundleArgumentsRef&, std::function<void()> completion) override
    {
        // Completion runs before instantiate() returns, so a caller must be ready for it within
        // the call.
        if (completion) completion();
    }
};

} // namespace

SettingsBundleRef SidebarTest::pane(const QString& identifier, const QString& label)
{
    auto bundle = std::make_shared<LoadablePane>(identifier);
    if (!label.isEmpty()) SettingsBundleTestAccess::setIconLabel(*bundle, label);
    return bundle;
}

bool SidebarTest::ask(const QString& identifier, bool fromHistory)
{
    // Only the history mark is set in the arguments. The answer is taken before the drain, which
    // then runs what the selection queued.
    const bool taken = center->selectBundle(identifier,
        std::make_shared<OpenBundleArguments>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, fromHistory));
    drain();
    return taken;
}

void SidebarTest::show(const SettingsBundleRef& pane)
{
    testfakes::CenterStage(*center).show(pane);
}

std::shared_ptr<PPExtensionBundle> SidebarTest::extensionPane(
    const QString& identifier, const QVariantMap& settingsAttributes)
{
    auto extension = PPExtensionBundle::fromBundlePath(addExtension(identifier, settingsAttributes));
    // This expectation does not stop the test, so a bundle that could not be read is returned as
    // null.
    EXPECT_TRUE(extension) << identifier.toStdString();
    return extension;
}

std::shared_ptr<PersonalityBundle> SidebarTest::personality(const std::shared_ptr<PPExtensionBundle>& host,
    const QString& uuid, const QString& name, const std::optional<QByteArray>& icon)
{
    lodrin::extensions::SidebarItem item { uuid, name, {}, icon, {}, {} };
    auto pane = std::make_shared<PersonalityBundle>(host, item);
    pane->update(item);
    return pane;
}

void SidebarTest::offer(const QList<SettingsBundleRef>& panes)
{
    // Unlike discover(), this makes no center; one must exist already.
    center->addPanes(panes);
    drain();
}

void SidebarTest::advance(std::chrono::milliseconds by)
{
    clock.advance(by);
    drain();
}

void SidebarTest::type(const QString& text)
{
    model->setSearchString(text);
    // Advancing by the model's own delay makes the search due whatever that constant is.
    advance(SidebarViewModel::searchDebounce);
}

void SidebarTest::awaitResults()
{
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // Results are applied through the main queue, so each poll drains it. A model dropped
            // in the meantime ends the wait too.
            drain();
            return !model || !model->isResolvingSearch();
        },
        10000));
    drain();
}

QList<QStringList> SidebarTest::sections(const QList<PPSiderbarSectionRef>& list) const
{
    QList<QStringList> result;
    for (const auto& section : list) {
        QStringList ids;
        for (const auto& row : section->content()) {
            if (row->isAvailable()) ids.append(row->id);
        }
        // Sections without an available row are left out, so positions can shift: rows [a],
        // [unavailable], [b] give [[a], [b]].
        if (!ids.isEmpty()) result.append(ids);
    }
    return result;
}

QList<QStringList> SidebarTest::shown() const
{
    return sections(model->shownList());
}

PPSiderbarItemRef SidebarTest::row(const QString& id) const
{
    // This looks in sidebarList() while shown() reads shownList(), so a row found here need not be
    // among those shown.
    return findSidebarItem(id, false, model->sidebarList());
}

QStringList SidebarTest::messages() const
{
    QStringList result;
    for (const auto& entry : log.entries())
        result.append(QString::fromStdString(entry.message));
    return result;
}

} // namespace sidebartest
