/*
 * Takes panes through their life in the process: from a listed bundle, through loading the library
 * and making the pane object, to the select and unselect handshakes and the final release.
 * Instantiation reports through a completion that comes after the request returns, for failures as
 * well as successes, while a new object can be read at once. A request from another thread is
 * refused, and a last reference dropped on another thread leaves the destruction to the main
 * queue. Bad libraries, manifests and FIFOs must end in an error or a skipped pane, not in a crash
 * or a hang.
 */
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "PaneFixtures.h"

#include "lodrin/prefpanes/Preflight.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/notify/Notify.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lodrin::prefpanes;

namespace {

constexpr char kUserPanes[] = "~/Library/PreferencePanes";

bool isLibraryLoaded(const QString& path)
{
    // RTLD_NOLOAD gives a handle only when the library is already mapped, so asking does not load
    // it. The handle still adds a reference, and without dlclose the check itself would keep the
    // library in place.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// Frees whoever blocks on the FIFOs (by opening and closing their writing end) once the test has
// run for a generous while, and remembers that it had to.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QStringList fifos)
        : m_fifos(std::move(fifos))
        , m_thread([this] { run(); })
    {
    }
    ~FifoWatchdog()
    {
        {
            // The flag is set under the lock so that the thread cannot miss the wake-up between
            // testing it and going to sleep. The join has to come before the members are
            // destroyed.
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_condition.notify_all();
        m_thread.join();
        release(); // a reader still blocked after a failed assertion must not hang the exit
    }
    bool hadToRelease() const
    {
        std::lock_guard lock(m_mutex);
        return m_released;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        // Waiting gives up the lock, so the destructor and hadToRelease() can get in meanwhile.
        // True means the test ended within ten seconds and nothing has to be freed.
        if (m_condition.wait_for(lock, std::chrono::seconds(10), [this] { return m_stopped; })) {
            return;
        }
        m_released = true;
        // One round may not be enough, as a reader freed from one FIFO can block on the next, so
        // this repeats every 10 ms until the destructor stops it. The mutex is held during
        // release(), whose opens do not block.
        while (!m_condition.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stopped; })) {
            release();
        }
    }
    void release() const
    {
        for (const QString& fifo : m_fifos) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, so
            // the watchdog cannot get stuck itself. When a reader is waiting, the open lets it go
            // on and the close gives it end of file.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    QStringList m_fifos;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopped = false;
    bool m_released = false;
    // Declared last because members are built in declaration order and the thread starts running
    // at once; placed above the mutex or the flags, it could use them before they exist.
    std::thread m_thread;
};

} // namespace

TEST(Loader, LoadsShowsAndWalksARealPane)
{
    qunsetenv("PP_FIXTURE_GOOD_PANE_RAN");
    testsupport::TempRoot root;
    const QString bundlePath = ppfixtures::makePane(root, kUserPanes, "Clock", PP_GOOD_PANE);
    const QString library = bundlePath + "/Clock.so";
    auto center = std::make_unique<LDPrefPanesCenter>();
    ASSERT_TRUE(ppfixtures::load(*center));
    auto bundle = ppfixtures::pane(*center, "test.Clock");
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->prefPaneObject());
    EXPECT_FALSE(isLibraryLoaded(library)) << "listing must not load the pane";
    EXPECT_FALSE(qEnvironmentVariableIsSet("PP_FIXTURE_GOOD_PANE_RAN"));

    const auto first = ppfixtures::instantiate(*bundle);
    EXPECT_TRUE(first.objectOnReturn) << "the object is readable as soon as the request returns";
    EXPECT_FALSE(first.completedOnReturn) << "the completion comes later";
    EXPECT_EQ(first.completions, 1);
    EXPECT_FALSE(first.error) << first.error->localizedDescription.toStdString();
    EXPECT_TRUE(isLibraryLoaded(library));
    LDPreferencePane* pane = bundle->prefPaneObject();
    ASSERT_TRUE(pane);

    QWidget* view = pane->mainView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->objectName(), "GoodPanePage");
    EXPECT_EQ(pane->mainView(), view) << "the view is made once";
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 5000));
    auto* dirty = view->findChild<QCheckBox*>("dirty");
    auto* discard = view->findChild<QPushButton*>("discard");
    auto* keep = view->findChild<QPushButton*>("keep");
    ASSERT_TRUE(dirty && discard && keep);

    // Select handshake: the pane replies in a later turn.
    int replies = 0;
    bool answer = false;
    pane->willSelectWithReply(
        [&](bool ok) {
            ++replies;
            answer = ok;
        },
        [&](std::optional<LDPrefPaneError>) { ADD_FAILURE() << "the good pane failed to select"; });
    EXPECT_EQ(replies, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies > 0; }, 5000));
    EXPECT_TRUE(answer);
    pane->didSelect();

    // Unselect handshakes: "now", then "later" answered through the page's own buttons.
    std::vector<std::pair<QString, const void*>> posted;
    auto record = [&](const lodrin::notify::Notification& n) { posted.emplace_back(n.name, n.sender); };
    auto& notifications = lodrin::notify::Center::defaultCenter();
    // A null sender filter hears these names from other senders too, which is why the sender is
    // recorded and compared with the pane below.
    auto doObserver = notifications.addObserver(LDPreferencePaneDoUnselectNotification, nullptr, record);
    auto cancelObserver = notifications.addObserver(LDPreferencePaneCancelUnselectNotification, nullptr, record);

    EXPECT_EQ(pane->shouldUnselect(), LDUnselectNow);
    EXPECT_TRUE(posted.empty());

    dirty->setChecked(true);
    EXPECT_EQ(pane->shouldUnselect(), LDUnselectLater);
    EXPECT_TRUE(posted.empty()) << "nothing is decided yet";
    ASSERT_TRUE(QTest::qWaitFor([&] { return discard->isVisible(); }, 5000));
    QTest::mouseClick(discard, Qt::LeftButton);
    // There is no wait here: the click must post its decision before mouseClick returns, and the
    // count of one shows that the cancel notification was not posted as well.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::make_pair(QString(LDPreferencePaneDoUnselectNotification), (const void*)pane));

    dirty->setChecked(true);
    EXPECT_EQ(pane->shouldUnselect(), LDUnselectLater);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keep->isVisible(); }, 5000));
    QTest::mouseClick(keep, Qt::LeftButton);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1], std::make_pair(QString(LDPreferencePaneCancelUnselectNotification), (const void*)pane));

    pane->willResignActive();
    pane->willUnselect();
    pane->didUnselect();
    pane->revealElementForKey("TimeZone");
    pane->openDocumentAtPath("/tmp/zone.info");
    // The page logs its calls in a property, so this checks order and arguments together. The
    // three shouldUnselect entries are the one answered now and the two answered later.
    EXPECT_EQ(view->property("calls").toStringList(),
        (QStringList { "willSelect", "didSelect", "shouldUnselect", "shouldUnselect", "shouldUnselect",
            "willResignActive", "willUnselect", "didUnselect", "reveal:TimeZone", "open:/tmp/zone.info" }));

    // A second request keeps the object and still completes once, later.
    const auto again = ppfixtures::instantiate(*bundle);
    EXPECT_EQ(bundle->prefPaneObject(), pane);
    EXPECT_FALSE(again.completedOnReturn);
    EXPECT_EQ(again.completions, 1);
    EXPECT_FALSE(again.error);

    // The pane object and its page go with the bundle; the library stays mapped, so what the pane
    // handed out from its static data stays valid.
    QPointer<QWidget> page = view;
    bundle.reset();
    center.reset();
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(isLibraryLoaded(library));
}

TEST(Loader, SurvivesEveryBadPane)
{
    testsupport::TempRoot root;
    // Picks a machine the process does not have: EM_AARCH64 on an x86-64 host, EM_X86_64 on an
    // AArch64 one. That file is 64-bit, so on such hosts the machine field alone must cause the
    // mismatch.
    const int otherMachine = processElfIdentity().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    struct Case {
        const char* name;
        QString library; // a fixture to copy, or empty
        QByteArray contents; // else the executable's contents
        QVariantMap overrides; // manifest changes
        LoaderError code;
        QStringList texts;
    };
    // The Outside row points at Good's library, which exists and loads, so the refusal is about
    // where the path leads. MissingDep uses the same pane that LoadsAPaneWithItsOwnLibrary loads
    // successfully, here without the library it needs beside it.
    const std::vector<Case> cases = {
        { "Old32", {}, ppfixtures::fabricatedElf(ELFCLASS32, EM_386), {}, LoaderError::ArchitectureMismatch,
            { "GC capability mismatch" } },
        { "OtherMachine", {}, ppfixtures::fabricatedElf(ELFCLASS64, otherMachine), {},
            LoaderError::ArchitectureMismatch, { "GC capability mismatch" } },
        { "MissingDep", PP_DEP_PANE, {}, {}, LoaderError::LibraryNotLoaded,
            { "Library not loaded", PP_FIXTURE_DEP_NAME } },
        { "NoEntry", PP_NO_ENTRY_PANE, {}, {}, LoaderError::NoEntryPoint, { "no entry point LDPrefPaneCreate" } },
        { "WrongVersion", PP_WRONG_VERSION_PANE, {}, {}, LoaderError::InterfaceVersionMismatch,
            { "interface version 99" } },
        { "Throws", PP_THROWING_PANE, {}, {}, LoaderError::FactoryFailed, { "no clock hardware" } },
        { "RawThrows", PP_RAW_THROWING_PANE, {}, {}, LoaderError::FactoryFailed, { "threw: entry point failed" } },
        { "Outside", {}, {}, { { "LDBundleExecutable", "../Good.prefPane/Good.so" } }, LoaderError::NoExecutable,
            { "refused", "leads out of the bundle" } },
        { "Absolute", {}, {}, { { "LDBundleExecutable", PP_GOOD_PANE } }, LoaderError::NoExecutable,
            { "refused", "absolute path" } },
        { "Script", {}, "#!/bin/sh\n", {}, LoaderError::NotLoadable, { "not an ELF file" } },
    };
    ppfixtures::makePane(root, kUserPanes, "Good", PP_GOOD_PANE);
    for (const Case& c : cases) {
        const QString path = ppfixtures::makePane(root, kUserPanes, c.name, c.library, c.overrides);
        // makePane copies nothing for an empty library, so the given contents go under the default
        // executable name. Outside and Absolute have neither and keep just a manifest, since their
        // executable is refused by its path.
        if (c.library.isEmpty() && !c.contents.isEmpty()) {
            root.writeFile(QString(kUserPanes) + "/" + c.name + ".prefPane/" + c.name + ".so", c.contents);
        }
    }
    root.writeFile(QString(kUserPanes) + "/Broken.prefPane/Info.plist", "\x00\x01 not a property list");

    LDPrefPanesCenter center;
    ASSERT_TRUE(ppfixtures::load(center));
    EXPECT_FALSE(ppfixtures::pane(center, "test.Broken")) << "a malformed manifest is skipped";
    // Ten bad panes and Good make eleven; Broken is not among them.
    ASSERT_EQ(center.orderedPrefPanes().size(), static_cast<qsizetype>(cases.size() + 1));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = ppfixtures::pane(center, QString("test.") + c.name);
        ASSERT_TRUE(bundle);
        const auto result = ppfixtures::instantiate(*bundle);
        EXPECT_FALSE(result.objectOnReturn);
        EXPECT_FALSE(result.completedOnReturn);
        EXPECT_EQ(result.completions, 1);
        ASSERT_TRUE(result.error);
        const QString text = result.error->localizedDescription;
        EXPECT_EQ(result.error->domain, kLoaderErrorDomain);
        EXPECT_EQ(result.error->code, static_cast<qint64>(c.code)) << text.toStdString();
        EXPECT_TRUE(text.startsWith(*bundle->path())) << "names the plug-in: " << text.toStdString();
        for (const QString& part : c.texts) {
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        }
        EXPECT_EQ(bundle->lastError()->localizedDescription, text);
    }

    // Good is loaded last, in the same process, to show that ten failed attempts leave the loader
    // able to load a working pane.
    auto good = ppfixtures::pane(center, "test.Good");
    ASSERT_TRUE(good);
    const auto result = ppfixtures::instantiate(*good);
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(good->prefPaneObject());
    EXPECT_TRUE(good->prefPaneObject()->mainView());
}

TEST(Loader, LoadsAPaneWithItsOwnLibrary)
{
    testsupport::TempRoot root;
    const QString path = ppfixtures::makePane(root, kUserPanes, "Dep", PP_DEP_PANE);
    ASSERT_TRUE(QFile::copy(PP_FIXTURE_DEP, path + "/" + PP_FIXTURE_DEP_NAME));
    auto bundle = LDPrefPaneBundle::open(path, false);
    ASSERT_TRUE(bundle);
    const auto result = ppfixtures::instantiate(*bundle);
    ASSERT_FALSE(result.error) << result.error->localizedDescription.toStdString();
    auto* label = qobject_cast<QLabel*>(bundle->prefPaneObject()->mainView());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "42");
}

TEST(Loader, MakesPaneObjectsOnlyOnTheMainThread)
{
    qunsetenv("PP_FIXTURE_GOOD_PANE_RAN");
    testsupport::TempRoot root;
    auto bundle = LDPrefPaneBundle::open(ppfixtures::makePane(root, kUserPanes, "Clock", PP_GOOD_PANE), false);
    ASSERT_TRUE(bundle);
    std::optional<LDPrefPaneError> error;
    int completions = 0;
    // Joining at once means the request has returned before the main thread looks at the bundle,
    // so the null object is its outcome and not a matter of timing.
    std::thread([&] {
        bundle->instantiatePrefPaneObjectWithCompletionBlock([&](std::optional<LDPrefPaneError> e) {
            ++completions;
            error = e;
        });
    }).join();
    EXPECT_FALSE(bundle->prefPaneObject());
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 5000));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<qint64>(LoaderError::NotOnMainThread));
    EXPECT_FALSE(qEnvironmentVariableIsSet("PP_FIXTURE_GOOD_PANE_RAN"));
}

TEST(Loader, NeverBlocksOnAFifoInABundle)
{
    testsupport::TempRoot root;
    QStringList fifos;
    const auto fifo = [&](const QString& path) {
        // mkfifo fails when the path exists, so a file written by makePane has to go first;
        // removing one that is not there does no harm.
        QFile::remove(path);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << path.toStdString();
        fifos << path;
    };
    const QString manifest = ppfixtures::makePane(root, kUserPanes, "FifoManifest", PP_GOOD_PANE);
    fifo(manifest + "/Info.plist");
    const QString strings = ppfixtures::makePane(root, kUserPanes, "FifoStrings", PP_GOOD_PANE);
    QDir().mkpath(strings + "/Resources/en.lproj");
    fifo(strings + "/Resources/en.lproj/InfoPlist.strings");
    const QString library
        = ppfixtures::makePane(root, kUserPanes, "FifoLib", {}, { { "LDPrefPaneIconFile", "icon.png" } });
    fifo(library + "/FifoLib.so");
    QDir().mkpath(library + "/Resources");
    fifo(library + "/Resources/icon.png");

    // Started once all FIFOs are listed, since it copies the list, and before the first load. It
    // is destroyed after the center and before the temporary root, so it still covers the center's
    // teardown and can still reach the FIFOs.
    FifoWatchdog watchdog(fifos);
    LDPrefPanesCenter center;
    ASSERT_TRUE(ppfixtures::load(center));
    EXPECT_FALSE(ppfixtures::pane(center, "test.FifoManifest"));

    auto localized = ppfixtures::pane(center, "test.FifoStrings");
    ASSERT_TRUE(localized);
    // The localized strings cannot be read, so the label comes from the name in the manifest and
    // the pane stays listed.
    EXPECT_EQ(localized->iconLabel(), "FifoStrings");

    auto fifoLibrary = ppfixtures::pane(center, "test.FifoLib");
    ASSERT_TRUE(fifoLibrary);
    EXPECT_FALSE(fifoLibrary->icon());
    EXPECT_EQ(fifoLibrary->bundle()->_preferredExecutableArchitecture(), 0);
    const auto refused = ppfixtures::instantiate(*fifoLibrary);
    ASSERT_TRUE(refused.error);
    // Asked through the bundle, the FIFO is refused as an executable, hence NoExecutable; the
    // direct preflight below answers NotLoadable for the same path.
    EXPECT_EQ(refused.error->code, static_cast<qint64>(LoaderError::NoExecutable));
    EXPECT_TRUE(refused.error->localizedDescription.contains("not a regular file"))
        << refused.error->localizedDescription.toStdString();

    // The preflight reads headers of libraries a manifest never named (dependencies): the same rule.
    EXPECT_FALSE(readElfIdentity(library + "/FifoLib.so"));
    EXPECT_EQ(preflight(library + "/FifoLib.so").status, PreflightStatus::NotLoadable);

    EXPECT_FALSE(watchdog.hadToRelease()) << "something blocked on a FIFO";
}

TEST(Loader, APaneLetGoOnAnotherThreadIsDestroyedOnTheMainThread)
{
    testsupport::TempRoot root;
    auto bundle = LDPrefPaneBundle::open(ppfixtures::makePane(root, kUserPanes, "Clock", PP_GOOD_PANE), false);
    ASSERT_TRUE(bundle);
    ASSERT_FALSE(ppfixtures::instantiate(*bundle).error);
    QPointer<QWidget> view = bundle->prefPaneObject()->mainView();
    ASSERT_TRUE(view);

    // The bundle was opened without a center, so this reference is the last one, and moving it
    // into the lambda makes the other thread drop it.
    std::thread([last = std::move(bundle)]() mutable { last.reset(); }).join();
    EXPECT_TRUE(view) << "the pane's widgets were destroyed off the main thread";
    // The destruction was left to the main queue; draining it deletes the page, and the QPointer
    // turns null.
    lodrin::dispatch::drainMainQueue();
    EXPECT_FALSE(view);
}
