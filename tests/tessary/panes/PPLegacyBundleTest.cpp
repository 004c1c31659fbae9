// The legacy pane bundle over real fixture plug-ins in a temporary root: what it reads from the
// manifest, whether it can load, instantiation and its failures, icon sizes and the detail view.
#include "LegacyFixtures.h"

#include "tessary/panes/LegacyPaneView.h"
#include "tessary/panes/LegacyPreferencePane.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/prefpanes/LDPrefPaneBundle.h"
#include "lodrin/prefpanes/Preflight.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <elf.h>

using namespace tessary;
using namespace legacyfixtures;

namespace {

// Fixture target behind most of the panes below. The tests vary the manifest around it, or the
// modes set on the loaded pane, and seldom the library itself.
const QString kPane = "legacy_fixture_pane";

// An ELF header only: right class and machine for `identity`, nothing loadable behind it.
QByteArray elfHeader(const lodrin::prefpanes::ElfIdentity& identity)
{
    // Zero-filled, so each field not set below reads as zero, among them the program header offset
    // and count. That is what leaves the loader nothing to map.
    QByteArray data(sizeof(Elf64_Ehdr), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    memcpy(bytes, ELFMAG, SELFMAG);
    bytes[EI_CLASS] = static_cast<unsigned char>(identity.elfClass);
    bytes[EI_DATA] = ELFDATA2LSB;
    bytes[EI_VERSION] = EV_CURRENT;
    // The file type is the 16-bit field right after the 16 identification bytes. ET_DYN is 3, so
    // the low byte is enough and the high byte keeps its zero.
    bytes[EI_NIDENT] = ET_DYN;
    // The machine number is also 16 bits, stored low byte first to match ELFDATA2LSB. EM_AARCH64
    // is 183, which gives the bytes 0xb7 and 0x00; EM_X86_64 is 62, which gives 0x3e and 0x00.
    bytes[EI_NIDENT + 2] = static_cast<unsigned char>(identity.machine & 0xff);
    bytes[EI_NIDENT + 3] = static_cast<unsigned char>(identity.machine >> 8);
    return data;
}

// Level and text must match in the same entry, which capture.contains() cannot check because it
// takes no level. The text is a substring, so callers can leave out the variable parts of a
// message.
bool logged(const lodrin::log::LogCapture& capture, lodrin::log::Level level, const std::string& text)
{
    for (const auto& entry : capture.entries()) {
        if (entry.level == level && entry.message.find(text) != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(PPLegacyBundle, TakesItsValuesFromTheManifest)
{
    LEGACY_FIXTURES_OR_SKIP();
    struct Case {
        const char* name;
        QVariantMap manifest;
        QString iconLabel;
        QString navigationTitle;
        bool labelLogged;
        std::optional<QStringList> urlSchemes;
        std::optional<double> minimumWidth;
    };
    // The first case turns the line break in the label into a space. The second has values of the
    // wrong type: one number in the scheme list discards the whole list instead of leaving "a",
    // and a width given as the string "640" is not converted. The third shows that a fractional
    // width is kept as it is.
    const QList<Case> cases {
        { "two-line label",
            { { "LDPrefPaneIconLabel", "Date &\nTime" }, { "LDPrefPaneURLSchemes", QVariantList { "a", "b" } },
                { "LDPrefPaneMinimumWidth", 640 } },
            "Date & Time", "Date & Time", false, QStringList { "a", "b" }, 640.0 },
        { "empty label",
            { { "LDPrefPaneIconLabel", "" }, { "LDPrefPaneURLSchemes", QVariantList { "a", 3 } },
                { "LDPrefPaneMinimumWidth", "640" } },
            "", "", false, std::nullopt, std::nullopt },
        { "no label", { { "LDBundleName", QVariant() }, { "LDPrefPaneMinimumWidth", 512.5 } }, "???", "", true,
            std::nullopt, 512.5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, since all of them create a pane with the same name and
        // identifier.
        testsupport::TempRoot root;
        // Capturing starts before the bundle is opened, so the empty-label message is caught
        // whether it is logged on opening or when the label is read.
        lodrin::log::LogCapture capture;
        auto bundle = open(makePane(root, "Labels", "test.labels", library(kPane), c.manifest));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->identifier, "test.labels");
        EXPECT_EQ(bundle->iconLabel().get(), c.iconLabel);
        EXPECT_EQ(bundle->navigationTitle().get(), c.navigationTitle);
        EXPECT_EQ(capture.contains("### test.labels has empty icon label!"), c.labelLogged);
        EXPECT_EQ(bundle->urlSchemes(), c.urlSchemes);
        EXPECT_EQ(bundle->minimumWidth(), c.minimumWidth);
        // From here on the expectations are the same for every case: they do not depend on the
        // manifest values that the table varies.
        EXPECT_TRUE(bundle->usesLegacyWidth());
        EXPECT_TRUE(bundle->hasRemoteView()); // shown in process, so the center lets it load
        EXPECT_EQ(bundle->hostIdentifier, "test.labels");
        EXPECT_FALSE(bundle->providesSidebarItems);
        EXPECT_EQ(bundle->legacyContentView(), nullptr); // nothing to show before it is loaded
    }
}

TEST(PPLegacyBundle, CanLoadOnlyWhatThePreflightAccepts)
{
    LEGACY_FIXTURES_OR_SKIP();
    const auto native = lodrin::prefpanes::processElfIdentity();
    auto foreign = native;
    // Only the machine differs from the running process; class and the rest are copied. On x86-64
    // this gives AArch64, and on anything but AArch64 itself it also gives AArch64's counterpart
    // rule: a machine that is not the native one.
    foreign.machine = native.machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;

    struct Case {
        const char* name;
        QString library; // a fixture target, or empty
        QByteArray contents; // written as the executable when not empty
        QVariantMap manifest;
        bool canLoad;
        const char* debugEntry; // expected in the preflight's debug entry, or null
    };
    // Two refusals come without a loader message: a foreign machine and a manifest that names no
    // executable. A missing dependency is refused with the loader's reason. The header-only file
    // matches the process, so it gets as far as the loader and fails there, yet canLoad() still
    // answers true; a failed preflight alone must therefore not be read as a refusal.
    const QList<Case> cases {
        { "loadable", kPane, {}, {}, true, nullptr },
        { "missing library", "legacy_fixture_dep_pane", {}, {}, false, "Library not loaded" },
        { "other machine", {}, elfHeader(foreign), {}, false, nullptr },
        // The preflight fails, but not for a reason that makes the pane unloadable.
        { "truncated library", {}, elfHeader(native), {}, true, "loader_preflight failed with " },
        { "no executable named", kPane, {}, { { "LDBundleExecutable", QVariant() } }, false, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempRoot root;
        const QString path
            = makePane(root, "Check", "test.check", c.library.isEmpty() ? QString() : library(c.library), c.manifest);
        // Written after makePane(), which got no library for these cases, and at the place where
        // the bundle named Check has its executable. It must happen before open(), so that the
        // bundle meets the finished file.
        if (!c.contents.isEmpty()) root.writeFile("/Library/PreferencePanes/Check.prefPane/Check.so", c.contents);
        auto bundle = open(path);
        ASSERT_TRUE(bundle);
        // Started only after opening, so the entries checked below come from canLoad() alone.
        lodrin::log::LogCapture capture;
        EXPECT_EQ(bundle->canLoad(), c.canLoad);
        if (c.debugEntry) {
            // The first check fixes the level of the message, the second the reason and the third
            // the path of the pane. For the truncated library the expected entry is just the
            // common prefix, because the rest of the loader's text is not fixed here.
            EXPECT_TRUE(logged(capture, lodrin::log::Level::Debug, "loader_preflight failed with "));
            EXPECT_TRUE(capture.contains(c.debugEntry));
            EXPECT_TRUE(capture.contains("for Optional(\"" + path.toStdString() + "\")"));
        } else {
            // Covers accepted panes and those refused without a loader message: neither may leave
            // a preflight entry at any level.
            EXPECT_FALSE(capture.contains("loader_preflight"));
        }
    }
}

TEST(PPLegacyBundle, FirstAndLaterSelectionsCompleteOnceAndBeginHosting)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    auto bundle = open(makePane(root, "Clock", "test.clock", library(kPane)));
    ASSERT_TRUE(bundle);
    lodrin::log::LogCapture capture;

    auto first = instantiate(*bundle, center);
    EXPECT_EQ(first->completions, 1);
    ASSERT_EQ(center.began.size(), 1);
    EXPECT_EQ(center.began[0], bundle);
    EXPECT_TRUE(center.failures.isEmpty());
    ASSERT_NE(bundle->ppObject(), nullptr);
    // Two objects are involved: ppObject() is the pane made by the plug-in, object() the
    // LegacyPreferencePane wrapped around it. Both must exist after a successful first selection.
    ASSERT_TRUE(std::dynamic_pointer_cast<LegacyPreferencePane>(bundle->object()));
    EXPECT_EQ(calls(*bundle), QStringList({ "willSelect", "didSelect" }));

    // Selected again: the view is rebuilt and the loader is not asked for another object.
    LDPreferencePane* paneObject = bundle->ppObject();
    auto wrapper = bundle->object();
    auto second = instantiate(*bundle, center);
    EXPECT_EQ(second->completions, 1);
    EXPECT_EQ(center.began.size(), 2);
    EXPECT_EQ(bundle->ppObject(), paneObject);
    EXPECT_EQ(bundle->object(), wrapper);
    // The call list keeps growing over the pane's life: two entries from the first selection, then
    // three from the second. The reload has to come before the new willSelect.
    EXPECT_EQ(calls(*bundle), QStringList({ "willSelect", "didSelect", "reload", "willSelect", "didSelect" }));
    EXPECT_TRUE(app.alerts.isEmpty());
    EXPECT_FALSE(capture.contains("error"));

    bundle->didUnselect();
    // mid(5) skips the five calls checked above and leaves just those of the unselection, in their
    // order.
    EXPECT_EQ(calls(*bundle).mid(5), QStringList({ "willResignActive", "willUnselect", "didUnselect" }));
    // Unselecting keeps the pane object, so a later selection can take the reload path again
    // instead of loading anew.
    EXPECT_EQ(bundle->ppObject(), paneObject);
}

TEST(PPLegacyBundle, OnlySystemPanesDisableSuddenTermination)
{
    LEGACY_FIXTURES_OR_SKIP();
    struct Case {
        QString identifier;
        QVariant supports;
        int disabled;
    };
    // Sudden termination is disabled only when both conditions hold: an identifier of the system's
    // own kind and a manifest value that is false. The number 0 counts as false, the string "NO"
    // does not, and another vendor's false has no effect.
    const QList<Case> cases {
        { "com.kelvane.clock", false, 1 },
        { "com.kelvane.clock", 0, 1 },
        { "com.kelvane.clock", true, 0 },
        { "com.kelvane.clock", "NO", 0 },
        { "org.other.clock", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString() + " " + c.supports.toString().toStdString());
        testsupport::TempRoot root;
        FakeCenter center;
        FakeApp app;
        auto bundle = open(
            makePane(root, "Clock", c.identifier, library(kPane), { { "LDSupportsSuddenTermination", c.supports } }));
        ASSERT_TRUE(bundle);
        instantiate(*bundle, center);
        // Guards the zero counts: without it, a pane that failed to start would also pass as one
        // that left sudden termination alone.
        EXPECT_EQ(center.began.size(), 1);
        EXPECT_EQ(app.suddenTerminationDisabled, c.disabled);
    }
}

TEST(PPLegacyBundle, SelectFailuresEndTheInstantiationOnce)
{
    LEGACY_FIXTURES_OR_SKIP();
    struct Case {
        QString selectMode;
        bool succeeds;
        const char* errorEntry;
    };
    // Both error modes end in the failure path; the one that delivers no error value is logged as
    // "unknown". A pane that answers more than once must still count as one success.
    const QList<Case> cases {
        { "error", false, "broken select" }, { "errorWithoutValue", false, "unknown" },
        { "replyTwice", true, nullptr }, // the first answer counts, the others are dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selectMode.toStdString());
        testsupport::TempRoot root;
        FakeCenter center;
        FakeApp app;
        auto bundle = open(makePane(root, "Clock", "test.clock", library(kPane)));
        ASSERT_TRUE(bundle);
        lodrin::log::LogCapture capture;
        // The mode is set by the callback during the helper's run, not before it, and has to be in
        // place by the time the pane is selected.
        auto result = instantiate(*bundle, center, [&] { setFixture(*bundle, "selectMode", c.selectMode); });
        // Exactly one side hears of the outcome. On success the completion runs and hosting
        // begins; on failure the center gets one report and the completion is not called, so
        // callers must not wait for it as a sign of the end.
        EXPECT_EQ(result->completions, c.succeeds ? 1 : 0);
        EXPECT_EQ(center.began.size(), c.succeeds ? 1 : 0);
        EXPECT_EQ(center.failures.size(), c.succeeds ? 0 : 1);
        if (c.errorEntry) {
            EXPECT_TRUE(logged(capture, lodrin::log::Level::Error, c.errorEntry));
        }
        // didSelect follows only a select that succeeded; a failed one must not tell the pane that
        // it is shown.
        EXPECT_EQ(calls(*bundle).contains("didSelect"), c.succeeds);
    }
}

TEST(PPLegacyBundle, SilentPanesTimeOutIntoTheFailurePath)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    // Handed to nobody: the clock takes effect by existing, so it has to be created before the
    // instantiation whose time limits it is to control.
    lodrin::dispatch::ManualClock clock;
    auto bundle = open(makePane(root, "Clock", "test.clock", library(kPane)));
    ASSERT_TRUE(bundle);
    int completions = 0;

    // A select that never answers.
    bundle->instantiate(nullptr, [&] { ++completions; });
    // Set after instantiate() has returned and still in time, because the select runs in a later
    // turn, which the wait below lets happen.
    setFixture(*bundle, "selectMode", "silent");
    // The clock may move only once the select has started. Advanced earlier, the time would pass
    // before the limit began to run and the timeout would not come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls(*bundle).contains("willSelect"); }, 5000));
    // Tests the limit from both sides: one millisecond short of it nothing has failed, and the
    // last millisecond brings the failure. The queue is drained after each step because the result
    // arrives through the main queue.
    clock.advance(LegacyPreferencePane::selectTimeLimit - std::chrono::milliseconds(1));
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(center.failures.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.failures.size(), 1);
    EXPECT_EQ(completions, 0);

    // A reload that never answers: the reload's failure path, with its alert.
    setFixture(*bundle, "selectMode", "reply");
    setFixture(*bundle, "reloadMode", "silent");
    lodrin::log::LogCapture capture;
    bundle->instantiate(nullptr, [&] { ++completions; });
    // No wait is needed here, unlike for the select: the advance has an effect only because the
    // reload has already started when instantiate() returns.
    clock.advance(LegacyPreferencePane::reloadTimeLimit);
    lodrin::dispatch::drainMainQueue();
    // The count includes the failure of the silent select above, so the reload added one.
    EXPECT_EQ(center.failures.size(), 2);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(capture.contains("reloadMainView error for: test.clock "));
    ASSERT_EQ(app.alerts.size(), 1);
    EXPECT_FALSE(app.alerts[0].title);
    EXPECT_TRUE(center.began.isEmpty());
}

TEST(PPLegacyBundle, ReloadErrorIsLoggedAndShown)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    auto bundle = open(makePane(root, "Clock", "test.clock", library(kPane)));
    ASSERT_TRUE(bundle);
    // The first instantiation has to succeed, since only a pane that already has its object is
    // reloaded.
    instantiate(*bundle, center);
    ASSERT_EQ(center.began.size(), 1);

    setFixture(*bundle, "reloadMode", "error");
    lodrin::log::LogCapture capture;
    auto result = instantiate(*bundle, center);
    // Each call of the helper returns its own counter, so zero here refers to the second attempt,
    // while the center's list of begun bundles still holds the first.
    EXPECT_EQ(result->completions, 0);
    EXPECT_EQ(center.began.size(), 1);
    EXPECT_EQ(center.failures.size(), 1);
    EXPECT_TRUE(logged(capture, lodrin::log::Level::Error, "reloadMainView error for: test.clock broken reload"));
    ASSERT_EQ(app.alerts.size(), 1);
    EXPECT_FALSE(app.alerts[0].title); // the error alert, with the pane's text
    EXPECT_EQ(app.alerts[0].description, "broken reload");
    // mid(3) skips willSelect, didSelect and the reload. No further willSelect may follow, because
    // a failed reload ends the selection.
    EXPECT_FALSE(calls(*bundle).mid(3).contains("willSelect"));
}

TEST(PPLegacyBundle, MissingBundleRaisesTheMissingPaneAlert)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    const QString path
        = makePane(root, "Gone", "test.gone", library(kPane), { { "LDPrefPaneIconLabel", "Gone Pane" } });
    auto bundle = open(path);
    ASSERT_TRUE(bundle);
    // Removed only after opening: the bundle has read its manifest by then, so it can still name
    // the pane in the alert although its files are gone.
    ASSERT_TRUE(QDir(path).removeRecursively());

    lodrin::log::LogCapture capture;
    auto result = instantiate(*bundle, center);
    EXPECT_TRUE(logged(capture, lodrin::log::Level::Error, "File doesn't exist " + path.toStdString()));
    ASSERT_EQ(app.alerts.size(), 1);
    // The title is filled with the icon label from the manifest, not with the bundle's name or
    // identifier.
    EXPECT_EQ(app.alerts[0].title, localizedString("ERR_LOADING_MISSING_TITLE ", { "Gone Pane" }));
    EXPECT_FALSE(app.alerts[0].description);
    EXPECT_EQ(app.alerts[0].bundle, nullptr); // no bundle: the alert must not add a text of its own
    EXPECT_EQ(center.failures.size(), 1);
    EXPECT_EQ(result->completions, 0);
    // The missing directory is noticed before a pane object is made.
    EXPECT_EQ(bundle->object(), nullptr);
}

TEST(PPLegacyBundle, PaneObjectThatCannotBeMadeFailsOnce)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    // This fixture's library loads, but making its pane object fails, which tests the step after
    // loading.
    auto bundle = open(makePane(root, "Refuses", "test.refuses", library("legacy_fixture_throwing_pane")));
    ASSERT_TRUE(bundle);
    lodrin::log::LogCapture capture;
    auto result = instantiate(*bundle, center);
    EXPECT_TRUE(logged(capture, lodrin::log::Level::Error, "instantiate error for: test.refuses"));
    ASSERT_EQ(app.alerts.size(), 1);
    EXPECT_FALSE(app.alerts[0].title);
    ASSERT_TRUE(app.alerts[0].description);
    // The plug-in's own error text must reach the user, not just the log.
    EXPECT_TRUE(app.alerts[0].description->contains("refuses to be made"));
    EXPECT_EQ(center.failures.size(), 1);
    EXPECT_TRUE(center.began.isEmpty());
    EXPECT_EQ(result->completions, 0);
    EXPECT_EQ(bundle->object(), nullptr);
    EXPECT_EQ(bundle->legacyContentView(), nullptr);

    // Selecting a pane without a pane object shows nothing and reports the failure.
    int completions = 0;
    // Calls select() directly, past the loading step. The failure count rises from one to two, and
    // the completion stays uncalled as in the other failures.
    bundle->select([&] { ++completions; });
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.failures.size(), 2);
    EXPECT_EQ(completions, 0);
}

TEST(PPLegacyBundle, IconSizesFollowTheStyle)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    const QString path = makePane(root, "Icon", "test.icon", library(kPane), { { "LDPrefPaneIconFile", "icon.png" } });
    // Larger than the biggest style and not square, so the checks below show that the result is a
    // square of the style's side and not a scaled 4:3 picture.
    QImage image(128, 96, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // QImage::save() does not create directories, so the resource directory has to exist first.
    ASSERT_TRUE(QDir().mkpath(path + "/Resources"));
    ASSERT_TRUE(image.save(path + "/Resources/icon.png"));
    auto bundle = open(path);
    ASSERT_TRUE(bundle);
    const QIcon original = bundle->icon();
    ASSERT_FALSE(original.isNull());
    // Taken before any sized icon is requested, as the reference for the last check on this
    // bundle.
    const QList<QSize> originalSizes = original.availableSizes();

    const QList<std::pair<IconStyle, int>> sides {
        { IconStyle::sidebarLarge, 32 },
        { IconStyle::sidebarMedium, 24 },
        { IconStyle::sidebarSmall, 16 },
        { IconStyle::alert, 64 },
        { IconStyle::formLarge, 32 },
        { IconStyle::formMedium, 24 },
        { IconStyle::formSmall, 16 },
    };
    for (const auto& [style, side] : sides) {
        SCOPED_TRACE(side);
        const auto icon = bundle->sizedIcon(style);
        ASSERT_TRUE(icon);
        // Exactly one size may be offered, for example 64 by 64 for the alert style. A left-over
        // 128 by 96 would let Qt choose the large picture.
        EXPECT_EQ(icon->availableSizes(), QList<QSize>({ QSize(side, side) }));
    }
    const auto adaptive = bundle->sizedIcon(IconStyle::sidebarAdaptive);
    ASSERT_TRUE(adaptive);
    // Equal cache keys mean that the adaptive style hands back the bundle's icon itself, unscaled.
    EXPECT_EQ(adaptive->cacheKey(), original.cacheKey());
    EXPECT_EQ(bundle->icon().availableSizes(), originalSizes); // the loader's icon keeps its size

    auto plain = open(makePane(root, "Plain", "test.plain", library(kPane)));
    ASSERT_TRUE(plain);
    // Without an icon there is no sized icon either, not even for the adaptive style, which
    // otherwise passes the original through. Callers have to check the optional.
    EXPECT_FALSE(plain->sizedIcon(IconStyle::alert));
    EXPECT_FALSE(plain->sizedIcon(IconStyle::sidebarAdaptive));
}

TEST(PPLegacyBundle, DetailViewShowsThePanesMainView)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    FakeApp app;
    auto bundle = open(makePane(root, "Clock", "test.clock", library(kPane)));
    ASSERT_TRUE(bundle);
    instantiate(*bundle, center);
    ASSERT_NE(bundle->ppObject(), nullptr);

    // Declared after the bundle, so it is destroyed first and takes the scroll area parented to it
    // along.
    QWidget window;
    window.resize(400, 300);
    auto* view = qobject_cast<QScrollArea*>(bundle->legacyContentView());
    ASSERT_NE(view, nullptr);
    view->setParent(&window);
    window.show();
    // A QPointer turns null when its widget is deleted, which lets the test tell a replaced main
    // view from one that was kept.
    QPointer<QWidget> mainView = bundle->ppObject()->mainView();
    EXPECT_EQ(view->widget(), mainView.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return mainView->isVisible(); }, 5000));
    EXPECT_EQ(mainView->pos(), QPoint(0, 0));
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(bundle->legacyContentView(), view); // kept while shown

    // A reload that makes a new main view: the kept view shows the new one.
    setFixture(*bundle, "reloadMode", "newView");
    instantiate(*bundle, center);
    // The reload destroyed the old main view, so a plain pointer held across a reload would
    // dangle. The scroll area is the same one and has taken over the new widget.
    EXPECT_TRUE(mainView.isNull());
    mainView = bundle->ppObject()->mainView();
    EXPECT_EQ(bundle->legacyContentView(), view);
    EXPECT_EQ(view->widget(), mainView.data());

    // Unselected: the view is dropped, the pane keeps its main view, the next view shows it again.
    QPointer<QScrollArea> old = view;
    bundle->didUnselect();
    // A QScrollArea deletes the widget it holds when it is destroyed. The main view therefore has
    // to be taken out when the bundle drops the view, or closing the window would delete it under
    // the pane.
    EXPECT_EQ(view->widget(), nullptr);
    ASSERT_FALSE(mainView.isNull());
    EXPECT_FALSE(old.isNull()); // embedded: its parent owns it
    auto* next = qobject_cast<QScrollArea*>(bundle->legacyContentView());
    ASSERT_NE(next, nullptr);
    // The old view is still alive here, so the two addresses cannot be equal by reuse of memory.
    EXPECT_NE(next, view);
    EXPECT_EQ(next->widget(), mainView.data());
    // Deleted while it still shows the main view, the case in which QScrollArea would normally
    // delete that too. The view has to release it first.
    delete next; // the main view outlives the view that showed it
    EXPECT_FALSE(mainView.isNull());
}
