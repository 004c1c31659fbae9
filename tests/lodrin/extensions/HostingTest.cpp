// Hosting a real extension built with the SDK: pages drawn in a host view, navigation, anchors,
// stored values, every host-delegate and settings-object message end to end, accessory views, and
// extensions that crash or never show their page.
#include "FixtureBundles.h"
#include "RecordingHostDelegate.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/extensions/Protocol.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace lodrin::extensions;
using namespace std::chrono_literals;
using fixtures::BundleRecipe;

namespace {

// In milliseconds, and an upper bound only: a wait ends as soon as its condition holds. It is
// longer than the request timeout set below, so a request that times out is seen as a result
// before the test gives up.
constexpr int waitLimit = 10000;
// The default identifier of the hosted bundle. It also names the preferences file and the process
// in the manager's calls.
const QString pagesId = QStringLiteral("com.example.pages");

using RecordingDelegate = fixtures::RecordingHostDelegate;

// Gives each test its own root folder, process manager and recording delegate. A test writes a
// bundle with bundle(), hosts it with host(), and reads the page that the controller holds through
// shownRow() and shownText().
class Hosting : public ::testing::Test {
protected:
    Hosting()
    {
        ProcessOptions options;
        options.requestTimeout = 5000ms;
        // A short first delay keeps the restart after a crash well within the wait limit.
        options.initialBackoff = 10ms;
        manager = std::make_unique<ExtensionProcessManager>(options);
        folder = root.real(QStringLiteral("/System/Library/Morvex/Extensions"));
    }
    // A view that a test let go of is deleted in a later turn of the event loop, and its controller
    // still hears of its extension's process until then: both go before the manager they use.
    ~Hosting() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    SettingsExtension bundle(const QString& mode = QStringLiteral("normal"), const QString& id = pagesId)
    {
        BundleRecipe bundleRecipe;
        bundleRecipe.folder = folder;
        // The last part of the identifier names the folder: "com.example.pages" gives
        // "pages.extension".
        bundleRecipe.name = id.section(QLatin1Char('.'), -1);
        bundleRecipe.identifier = id;
        bundleRecipe.mode = mode;
        QString error;
        // The bundle is written anew on every call, so calling this again for the same identifier
        // is fine.
        auto extension = SettingsExtension::fromBundlePath(fixtures::writeBundle(bundleRecipe), &error);
        EXPECT_TRUE(extension.has_value()) << error.toStdString();
        return *extension;
    }

    // Begins hosting and waits for the completion.
    std::shared_ptr<SettingsPrivateProtocol> host(SettingsExtensionHostViewController& controller,
        const SettingsExtension& extension, const InitializationParameters& parameters = {})
    {
        // Both are captured by reference, and the wait below keeps them alive until the completion
        // has run.
        bool called = false;
        std::shared_ptr<SettingsPrivateProtocol> object;
        controller.beginHosting(extension, delegate, parameters, [&](std::shared_ptr<SettingsPrivateProtocol> o) {
            called = true;
            object = std::move(o);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, waitLimit));
        // Null when the hosting failed, so callers check it before they go on.
        return object;
    }

    static const SettingsRow* shownRow(const SettingsExtensionHostViewController& c, const QString& id)
    {
        // Null without a page or without such a row. Tests ask again on each poll, because the
        // page may have been replaced in between.
        return c.currentPage() ? c.currentPage()->row(id) : nullptr;
    }
    static QString shownText(const SettingsExtensionHostViewController& c, const QString& id)
    {
        const SettingsRow* row = shownRow(c, id);
        // A row that is not there and a row without text both read as empty, so a wait for a
        // certain text simply goes on until it appears.
        return row ? row->text.value_or(QString()) : QString();
    }

    // Declared first and so destroyed last: the manager goes before the folder that holds the
    // bundles of its processes.
    testsupport::TempRoot root;
    QString folder;
    std::unique_ptr<ExtensionProcessManager> manager;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// The share of pixels in a rectangle of the image that differ clearly from its first pixel.
double inkIn(const QImage& image, const QRect& rect)
{
    // Clipping to the image keeps every pixel() call below within bounds.
    const QRect r = rect.intersected(image.rect());
    // Also keeps the division at the end from having a zero divisor.
    if (r.isEmpty()) return 0;
    // The corner is taken for the background, so the measure works with light and dark colours
    // alike.
    const QRgb background = image.pixel(r.topLeft());
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Compares grey values from 0 to 255. Black on white differs by 255 and counts; a soft
            // shade of 230 on 255 differs by 25 and does not.
            if (std::abs(qGray(p) - qGray(background)) > 40) ++ink;
        }
    }
    // For a row of 600 by 40 pixels, the 0.005 asked for below means more than 120 of 24000
    // pixels.
    return double(ink) / (r.width() * r.height());
}

// Follows one hosting through its whole life. After each step it checks the controller's page
// stack, the token the delegate received and what the view shows, since each of them could lag
// behind or go wrong alone.
TEST_F(Hosting, DrawsThePageAndFollowsPushesAndPops)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    view.resize(640, 720);
    const SettingsExtension extension = bundle();
    controller->beginHosting(extension, delegate, {}, {});
    // No event loop turn lies between this and beginHosting(), so the view must switch to Loading
    // within that call.
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Loading);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller->state() == SettingsExtensionHostViewController::State::Hosted; }, waitLimit));
    // Waited for separately from the state, because the token reaches the delegate as a message of
    // its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->tokens.isEmpty(); }, waitLimit));
    EXPECT_EQ(delegate->messages.first(), QStringLiteral("didBeginHosting"));
    EXPECT_EQ(delegate->tokens.last(),
        (NavigationToken { QStringLiteral("General"), false, SettingsNavigationPath({ QStringLiteral("root") }) }));

    // What the view shows: the page title, the rows' titles, a drawn form.
    ASSERT_EQ(view.display(), SettingsExtensionHostView::Display::Page);
    QWidget* wifi = view.rowWidget(QStringLiteral("wifi"));
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->findChild<QLabel*>()->text(), QStringLiteral("Wi-Fi"));
    const QImage image = view.grab().toImage();
    // The row's position is relative to its parent, while the grabbed image covers the view, so
    // the origin is mapped to the view first.
    const QRect wifiRect(wifi->mapTo(&view, QPoint(0, 0)), wifi->size());
    EXPECT_GT(inkIn(image, wifiRect), 0.005) << "the row is drawn";
    const QStringList labels = [&] {
        QStringList list;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view)) list << label->text();
        return list;
    }();
    for (const char* text : { "General", "Network", "Changes apply at once.", "Mode", "Volume", "Name" })
        EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;

    // Push: the link row; the view shows the sub-page with a back button, the delegate the token.
    auto* link = qobject_cast<QAbstractButton*>(
        static_cast<QWidget*>(view.rowWidget(QStringLiteral("advanced")))->findChild<QAbstractButton*>());
    ASSERT_NE(link, nullptr);
    link->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 2; }, waitLimit));
    // The stack and the token change at separate moments; checking the token right after the stack
    // could still read the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->tokens.last().hasPushedContent; }, waitLimit));
    EXPECT_EQ(delegate->tokens.last().title, QStringLiteral("Advanced"));
    EXPECT_EQ(delegate->tokens.last().navigationPath,
        SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("advanced") }));
    EXPECT_NE(view.rowWidget(QStringLiteral("version")), nullptr);
    // The sub-page takes the place of the root page's rows rather than joining them.
    EXPECT_EQ(view.rowWidget(QStringLiteral("wifi")), nullptr);
    // The same button serves the rest of the test. On the root page it is hidden and not deleted,
    // so the pointer can be used again.
    auto* back = view.findChild<QAbstractButton*>();
    // The back button names the page it goes back to.
    ASSERT_TRUE(back && back->isVisibleTo(&view));
    EXPECT_EQ(back->accessibleName(), QStringLiteral("Back to General"));

    // Pop: the back button.
    back->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 1; }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->tokens.last().hasPushedContent; }, waitLimit));
    EXPECT_NE(view.rowWidget(QStringLiteral("wifi")), nullptr);
    EXPECT_FALSE(back->isVisibleTo(&view));

    // The same sub-page pushed again is shown again.
    view.rowWidget(QStringLiteral("advanced"))->findChild<QAbstractButton*>()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 2; }, waitLimit));
    // Pushing a page that was shown before must not be taken for an error or ignored.
    EXPECT_EQ(controller->state(), SettingsExtensionHostViewController::State::Hosted);
    EXPECT_NE(view.rowWidget(QStringLiteral("version")), nullptr);
    back->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 1; }, waitLimit));

    // Ending the hosting tells the delegate once, without an error, and releases it.
    controller->endHosting();
    // The count is compared with exactly 1, so a second report of the end would fail here if it
    // came before the check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->ended == 1; }, waitLimit));
    EXPECT_FALSE(delegate->endError.has_value());
    // Once it has reported the end, the controller holds no delegate, so nothing further can reach
    // it from this hosting.
    EXPECT_EQ(controller->delegate(), nullptr);
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Empty);
}

// An anchor can lie on another page than the current one. Revealing it therefore includes
// navigation: forward to "advanced" first, then back to the root.
TEST_F(Hosting, RevealsAnchorsOnTheirPagesAndHighlightsTheRow)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    view.resize(480, 200);
    InitializationParameters parameters;
    parameters.anchor = QStringLiteral("logging-anchor"); // on the sub-page "advanced"
    auto object = host(*controller, bundle(), parameters);
    ASSERT_NE(object, nullptr);
    // The anchor is called "logging-anchor" but the row "logging": the extension resolves the one
    // to the other.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.highlightedRow() == QStringLiteral("logging"); }, waitLimit));
    EXPECT_EQ(controller->currentPage()->id, QStringLiteral("advanced"));
    // The widget carries the highlight as a dynamic property, next to the view's own record of the
    // row.
    EXPECT_TRUE(view.rowWidget(QStringLiteral("logging"))->property("highlighted").toBool());

    // Through the settings object: back on the root page.
    ASSERT_TRUE(object->respondsTo(SettingsMessage::revealElementForKey));
    object->revealElementForKey(QStringLiteral("wifi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.highlightedRow() == QStringLiteral("wifi"); }, waitLimit));
    // The sub-page was popped, not covered by a second copy of the root page, which would make the
    // stack 3 deep.
    EXPECT_EQ(controller->pageStack().size(), 1);

    // A page opened at a navigation path.
    auto second = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    InitializationParameters deep;
    deep.navigationPath
        = SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("advanced"), QStringLiteral("deep") });
    // The first controller is still hosting the same extension, so this also shows two hostings
    // side by side on one manager.
    ASSERT_NE(host(*second, bundle(), deep), nullptr);
    EXPECT_EQ(second->currentPage()->id, QStringLiteral("deep"));
    // The pages on the way are on the stack too: root, advanced and deep. Going back from "deep"
    // therefore has somewhere to go.
    EXPECT_EQ(second->pageStack().size(), 3);
}

// The standard error of this process in a file while it lives: the extension processes started
// meanwhile write theirs there too, as they write the application's.
class StandardErrorInFile {
public:
    // dup() keeps the original target open under another descriptor, so that the destructor can
    // put it back.
    explicit StandardErrorInFile(const QString& path)
        : m_saved(::dup(STDERR_FILENO))
    {
        // Text already buffered belongs to the old target and has to leave before the descriptor
        // changes.
        std::fflush(stderr);
        // The close-on-exec flag holds for this descriptor only. The copy that dup2() makes on
        // standard error does not have it, so child processes inherit the redirected stream.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorInFile()
    {
        // Flushed while the descriptor still leads to the file, so the last lines do not end up in
        // the original stream.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    // Owned by this object from construction to destruction; it is the only way back to the
    // original standard error.
    int m_saved;
};

// What the extension says of text the application sent it (an anchor from a link, the identifiers of
// an action) reaches the shared standard error as the log quotes outside text: one line, no control.
TEST_F(Hosting, OutsideTextAnExtensionMentionsIsQuotedInTheLog)
{
    // Set before the extension is started, because a process takes over the environment as it
    // stands at its start.
    const ScopedEnv level("LODRIN_LOG_LEVEL", "default");
    const QString path = root.root() + QStringLiteral("/stderr.log");
    // Lives outside the block, so the checks and their messages come after standard error has been
    // restored.
    QByteArray said;
    {
        // Has to come before host(): the extension process receives its standard error when it
        // starts.
        const StandardErrorInFile redirected(path);
        auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
        InitializationParameters parameters;
        // A real escape character and a real line break, as they could stand in a link.
        parameters.anchor = QStringLiteral("anc\x1b[2J\nFORGED-ANCHOR");
        ASSERT_NE(host(*controller, bundle(), parameters), nullptr);
        PageAction action;
        action.pageId = QStringLiteral("page\nFORGED-PAGE");
        action.rowId = QStringLiteral("row\x1b]0;title\x07");
        // Neither the page nor the row exists, so the extension mentions both names in its log.
        controller->sendAction(action);
        QFile file(path);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Every poll reads the file from its beginning, so it does not matter in which
                // order or in how many pieces the two messages arrive.
                said = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                file.close();
                return said.contains("No page holds the anchor") && said.contains("Action on an unknown row");
            },
            waitLimit))
            << said.toStdString();
    }
    // In the raw string the backslashes are ordinary characters: the log must hold the four
    // characters \x1b and the two characters \n in place of the control characters.
    EXPECT_TRUE(said.contains(R"(No page holds the anchor "anc\x1b[2J\nFORGED-ANCHOR".)")) << said.toStdString();
    EXPECT_TRUE(said.contains(R"(Action on an unknown row "row\x1b]0;title\x07" of page "page\nFORGED-PAGE".)"))
        << said.toStdString();
    // The raw escape character must not occur anywhere in the output, not just in the two expected
    // lines.
    EXPECT_FALSE(said.contains('\x1b'));
    // A raw line break before FORGED would let outside text begin a log line of its own.
    EXPECT_FALSE(said.contains("\nFORGED"));
}

// Takes a value all the way: from the control to the extension, into its preferences file, back
// through undo, and into a new process that has only the file to go by.
TEST_F(Hosting, ToggleIsStoredByTheExtensionUndoneAndKeptAcrossRestarts)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    const SettingsExtension extension = bundle();
    auto object = host(*controller, extension);
    ASSERT_NE(object, nullptr);
    auto* box = view.rowWidget(QStringLiteral("wifi"))->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());

    box->click();
    // Polls the page held by the controller and not the check box, which changes at the click
    // whether or not the extension took the value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRow(*controller, QStringLiteral("wifi"))->checked; }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->has(QStringLiteral("undo Wi-Fi uuid")); }, waitLimit));
    EXPECT_TRUE(
        QFile::exists(root.real(QStringLiteral("~/Library/Preferences/") + pagesId + QStringLiteral(".plist"))));

    // Undo puts the old value back, in the extension and in the view.
    ASSERT_TRUE(object->respondsTo(SettingsMessage::undoLast));
    object->undoLast();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownRow(*controller, QStringLiteral("wifi"))->checked; }, waitLimit));
    // The box fetched before the click is still in use, so the view updated the row in place.
    EXPECT_FALSE(box->isChecked());

    // A text field is committed when editing finishes.
    auto* field = view.rowWidget(QStringLiteral("name"))->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("Studio"));
    // setText() does not emit this signal, so the test emits it as the end of editing would.
    emit field->editingFinished();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*controller, QStringLiteral("name")) == QStringLiteral("Studio"); }, waitLimit));

    // The undo has put the switch back to its default. It is turned on again so that the new
    // process has a value to read that differs from the default.
    box->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRow(*controller, QStringLiteral("wifi"))->checked; }, waitLimit));

    // A new process reads the stored values.
    const int launches = manager->launchCount(pagesId);
    manager->stop(pagesId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->ended == 1; }, waitLimit));
    // A fresh recorder starts with ended at 0 and no messages, so nothing of the first hosting
    // mixes with the second.
    delegate = std::make_shared<RecordingDelegate>();
    ASSERT_NE(host(*controller, extension), nullptr);
    // One launch more and no further: the second hosting really runs in a new process, so the
    // values below cannot come from the old one's memory.
    EXPECT_EQ(manager->launchCount(pagesId), launches + 1);
    EXPECT_TRUE(shownRow(*controller, QStringLiteral("wifi"))->checked);
    EXPECT_EQ(shownText(*controller, QStringLiteral("name")), QStringLiteral("Studio"));
    // Looked up anew, because the new hosting may have built other widgets than the one behind
    // box.
    EXPECT_TRUE(view.rowWidget(QStringLiteral("wifi"))->findChild<QCheckBox*>()->isChecked());
}

// An action is stored only for a row the user can change: one the page has enabled, on a page the
// hosting shows. The host's own controls send nothing else; a control changed from elsewhere (as
// assistive technology may) must not store what the user could not.
TEST_F(Hosting, ActionsOnRowsTheUserCannotChangeAreNotStored)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    const auto object = host(*controller, bundle());
    ASSERT_NE(object, nullptr);
    // The row "sealed" is on this page, so the page must be shown; otherwise the action would be
    // ignored for the same reason as the one on "advanced".
    object->setNavigationWithPath(SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("switches") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRow(*controller, QStringLiteral("sealed")); }, waitLimit));
    // A precondition: with an enabled row, the check that nothing is stored would test the wrong
    // thing.
    ASSERT_FALSE(shownRow(*controller, QStringLiteral("sealed"))->enabled);

    // Goes straight to the controller and so past the view, whose disabled control would not send
    // the action at all.
    const auto toggle = [&](const char* page, const char* row) {
        controller->sendAction({ PageAction::Kind::Toggled, QLatin1String(page), QLatin1String(row), true });
    };
    toggle("switches", "sealed"); // disabled
    toggle("advanced", "logging"); // on a page that is not shown
    // One the user can change, after them: once it is stored, they were handled.
    toggle("switches", "more");
    // The row "extra" appears once "more" is on. It is the sign that the third action, and with it
    // the two sent earlier, has been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownRow(*controller, QStringLiteral("extra")); }, waitLimit));
    const std::optional<QVariant> stored = lodrin::plist::readFile(
        root.real(QStringLiteral("~/Library/Preferences/") + pagesId + QStringLiteral(".plist")));
    ASSERT_TRUE(stored.has_value());
    const QVariantMap values = stored->toMap();
    // Shows that the file is the right one and is being written, without which the two checks
    // below would mean nothing.
    EXPECT_TRUE(values.value(QStringLiteral("more")).toBool());
    // Asks for the key and not its value, since a stored false would also be a write that must not
    // happen.
    EXPECT_FALSE(values.contains(QStringLiteral("sealed")));
    EXPECT_FALSE(values.contains(QStringLiteral("logging")));
    EXPECT_FALSE(shownRow(*controller, QStringLiteral("sealed"))->checked);
}

TEST_F(Hosting, StoredValuesThePageCannotCarryGiveWayToTheDefaults)
{
    // Values another program (or an old version) stored that no page may carry: a slider position
    // that is no number, a text longer than any text of a page.
    root.writeFile(QStringLiteral("~/Library/Preferences/") + pagesId + QStringLiteral(".plist"),
        lodrin::plist::writeBinary(QVariantMap { { QStringLiteral("volume"), std::numeric_limits<double>::quiet_NaN() },
            { QStringLiteral("name"), QString(protocol::limits::MaxTextLength + 1, QLatin1Char('x')) },
            { QStringLiteral("wifi"), true } }));
    // The file is in place before the extension starts, so the values are met on the first
    // reading.
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    ASSERT_NE(host(*controller, bundle()), nullptr);
    // Unfit values must not fail the hosting as a whole.
    ASSERT_EQ(controller->state(), SettingsExtensionHostViewController::State::Hosted);
    // The stored position was not a number; 50 is the default of the slider.
    EXPECT_EQ(shownRow(*controller, QStringLiteral("volume"))->number, 50);
    // The stored text is one character over the limit. It is dropped for the empty default and not
    // cut to length.
    EXPECT_EQ(shownText(*controller, QStringLiteral("name")), QString());
    EXPECT_TRUE(shownRow(*controller, QStringLiteral("wifi"))->checked) << "the values that fit are kept";
}

TEST_F(Hosting, EveryHostMessageTravelsEndToEnd)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    // Two paths, so that the reply the extension shows in its "history" row is "2".
    delegate->historyPaths = { SettingsNavigationPath({ QStringLiteral("root") }),
        SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("advanced") }) };
    ASSERT_NE(host(*controller, bundle()), nullptr);
    // One click makes the extension send the whole series of messages listed below.
    view.rowWidget(QStringLiteral("messages"))->findChild<QAbstractButton*>()->click();

    // The replies come back to the extension, which shows them on its page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*controller, QStringLiteral("history")) == QStringLiteral("2"); }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*controller, QStringLiteral("scene")) == QStringLiteral("shown"); }, waitLimit));
    // In the order of sending. The markup in the subtitle arrives as it was written, and the
    // accessory and scene messages carry the sender's identifier.
    const QStringList expected {
        QStringLiteral("title Custom Title"),
        QStringLiteral("subtitle <b>Sub</b>"),
        QStringLiteral("titlebar Bar a s1,s2 x,y"),
        QStringLiteral("signal m1"),
        QStringLiteral("signalExtension com.example.other m2"),
        QStringLiteral("switchTo com.example.other anchor1"),
        QStringLiteral("accessory com.example.pages accessory hello"),
        QStringLiteral("undo Label uuid url"),
        QStringLiteral("removeAllUndoActions"),
        QStringLiteral("removeNavigation SettingsNavigationPath(/root/advanced)"),
        QStringLiteral("requestNavigationPaths"),
        QStringLiteral("displayScene accessory com.example.pages Scene Title"),
    };
    // The delegate has recorded other messages before these, such as didBeginHosting, so the
    // comparison starts at the first one of the series.
    const qsizetype first = delegate->messages.indexOf(expected.first());
    ASSERT_GE(first, 0) << delegate->messages.join(QLatin1Char('\n')).toStdString();
    // Compares an unbroken run of twelve messages: one lost, doubled, swapped or slipped in
    // between would fail.
    EXPECT_EQ(delegate->messages.mid(first, expected.size()), expected);
}

// A text without a value beside buttons in its group says something of them: they carry it as their
// description, and its label is tied to them (a reader says it with them, not once more as loose text);
// when it changes in place, so do their descriptions.
TEST_F(Hosting, ATextBesideButtonsIsReadWithThem)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    ASSERT_NE(host(*controller, bundle()), nullptr);
    QAbstractButton* messages = view.rowWidget(QStringLiteral("messages"))->findChild<QAbstractButton*>();
    // Asks the accessibility interface each time, as a screen reader would, so the check after the
    // click does not see an old text.
    const auto description
        = [&] { return QAccessible::queryAccessibleInterface(messages)->text(QAccessible::Description); };
    EXPECT_EQ(description().toStdString(), "No replies yet");
    auto* text = view.rowWidget(QStringLiteral("replies"))->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(text)->relations(QAccessible::Labelled).isEmpty());

    // A QPointer turns null when its object is deleted. If the page were built afresh after the
    // click, the comparison at the end would fail instead of passing on a stale address.
    const QPointer<QAbstractButton> same(messages);
    messages->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return description() == QStringLiteral("Replies came back"); }, waitLimit))
        << description().toStdString();
    // The same button is still in the row, so only its description changed and a reader's place on
    // it is kept.
    EXPECT_EQ(same, view.rowWidget(QStringLiteral("messages"))->findChild<QAbstractButton*>());
}

// The extension declares which messages it answers, and respondsTo() reports that to the host.
// Each message is then sent and judged by its effect on the page stack or on a row.
TEST_F(Hosting, SettingsObjectAnswersWhatTheExtensionDeclares)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    auto object = host(*controller, bundle());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->description(), QStringLiteral("SettingsObject(com.example.pages)"));
    for (SettingsMessage m : { SettingsMessage::revealElementForKey, SettingsMessage::handleOpenParameterWithKeDesc,
             SettingsMessage::openDocumentWithUrl, SettingsMessage::setNavigationWithPath,
             SettingsMessage::popNavigationStack, SettingsMessage::undoLast })
        EXPECT_TRUE(object->respondsTo(m)) << settingsMessageName(m);
    // Shows that the answer depends on the declaration and is not simply true for whatever is
    // asked.
    EXPECT_FALSE(object->respondsTo(SettingsMessage::didUnselect)) << "the fixture declares no didUnselect";

    // The path replaces the whole stack, so it can go several levels deeper in one step and,
    // further down, back to the root in one step.
    object->setNavigationWithPath(
        SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("advanced"), QStringLiteral("deep") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 3; }, waitLimit));
    object->popNavigationStack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 2; }, waitLimit));
    object->setNavigationWithPath(SettingsNavigationPath({ QStringLiteral("root") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->pageStack().size() == 1; }, waitLimit));

    object->openDocumentWithUrl(QUrl(QStringLiteral("file:///tmp/doc.cfg")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*controller, QStringLiteral("document")) == QStringLiteral("file:///tmp/doc.cfg"); },
        waitLimit));
    // A descriptor is a type code with its bytes; the extension shows the bytes in its "parameter"
    // row.
    const KEDescCodable::RawDescriptor raw { 0x54455854, QByteArray("param") };
    object->handleOpenParameterWithKeDesc(*KEDescCodable::make(&raw));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*controller, QStringLiteral("parameter")) == QStringLiteral("param"); }, waitLimit));

    // Once the hosting ends the object answers nothing.
    controller->endHosting();
    // There is no wait before this check: the object must stop answering within endHosting(), even
    // though the test still holds it.
    EXPECT_FALSE(object->respondsTo(SettingsMessage::undoLast));
}

// create() reports twice, first with the view and later with its readiness. A caller can thus
// place the view while its content is still loading.
TEST_F(Hosting, AccessoryViewBecomesReadyAndTakesUpdates)
{
    const SettingsExtension extension = bundle();
    // The resolver is static and so shared by the whole process. It captures the extension by
    // value, and the test clears it at the end.
    SettingsExtensionAccessoryView::setResolver([extension](const QString& id, auto done) {
        done(id == extension.id() ? std::optional<SettingsExtension>(extension) : std::nullopt);
    });
    std::shared_ptr<SettingsExtensionAccessoryView> view;
    std::optional<bool> ready;
    bool created = false;
    SettingsExtensionAccessoryView::create(
        pagesId, QStringLiteral("accessory"), [&](bool r) { ready = r; },
        [&](std::shared_ptr<SettingsExtensionAccessoryView> v) {
            created = true;
            EXPECT_FALSE(ready.has_value()) << "the view comes before readiness";
            view = std::move(v);
        },
        manager.get());
    // Readiness is the later of the two reports, so waiting for it covers both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.has_value(); }, waitLimit));
    ASSERT_TRUE(created && view);
    EXPECT_TRUE(*ready);
    auto accessory = view->accessoryObject();
    ASSERT_NE(accessory, nullptr);
    ASSERT_TRUE(accessory->respondsToUpdateWith());
    accessory->updateWith(QByteArray("abc"));
    // The bytes go to the extension and come back as text on its page, so the wait covers the
    // round trip.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*view->controller(), QStringLiteral("data")) == QStringLiteral("abc"); }, waitLimit));
    // No data is a message in its own right: the extension shows "none" for it, so it is delivered
    // and not dropped.
    accessory->updateWith(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownText(*view->controller(), QStringLiteral("data")) == QStringLiteral("none"); }, waitLimit));

    // An unknown extension: no view, not ready.
    std::optional<bool> unknownReady;
    bool unknownCreated = false;
    std::shared_ptr<SettingsExtensionAccessoryView> unknown;
    SettingsExtensionAccessoryView::create(
        QStringLiteral("com.example.none"), QStringLiteral("x"), [&](bool r) { unknownReady = r; },
        [&](std::shared_ptr<SettingsExtensionAccessoryView> v) {
            unknownCreated = true;
            unknown = std::move(v);
        },
        manager.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return unknownReady.has_value(); }, waitLimit));
    // The creation callback runs for an unknown extension too, with a null view, so a caller that
    // waits for it is not left hanging.
    EXPECT_TRUE(unknownCreated);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_FALSE(*unknownReady);
    // Without this, later tests in the same process would still find this test's extension through
    // the resolver.
    SettingsExtensionAccessoryView::setResolver(nullptr);
}

// The row "crash" makes the extension end its own process. The failure has to reach the delegate,
// the controller's state, the view and the settings object.
TEST_F(Hosting, CrashWhileHostedEndsTheHostingWithAnError)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    auto object = host(*controller, bundle());
    ASSERT_NE(object, nullptr);
    view.rowWidget(QStringLiteral("crash"))->findChild<QAbstractButton*>()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->ended == 1; }, waitLimit));
    ASSERT_TRUE(delegate->endError.has_value());
    // The error names the exit of the process itself, as distinct from the TimedOut of a hosting
    // that gets no answer.
    EXPECT_EQ(delegate->endError->code, ErrorCode::ProcessExited);
    EXPECT_EQ(delegate->endError->domain(), QString::fromLatin1(ErrorDomain));
    EXPECT_EQ(controller->state(), SettingsExtensionHostViewController::State::Failed);
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Error);
    EXPECT_TRUE(view.errorText().contains(QStringLiteral("quit unexpectedly"))) << view.errorText().toStdString();
    // The test still holds the object from before the crash; with its process gone it must answer
    // nothing rather than claim to be usable.
    EXPECT_FALSE(object->respondsTo(SettingsMessage::undoLast));

    // The application goes on: the next hosting starts the extension again.
    delegate = std::make_shared<RecordingDelegate>();
    // Uses the same controller, so a failed hosting does not keep it from beginning another.
    EXPECT_NE(host(*controller, bundle()), nullptr);
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Page);
}

TEST_F(Hosting, HostingThatNeverBeginsEndsAtItsTimeLimit)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    // Far below the request timeout of 5000 ms and the wait limit, so this is the limit that ends
    // the hosting.
    controller->setHostingTimeout(300ms);
    SettingsExtensionHostView view(controller);
    // The mode goes into the bundle's fixture.conf as "mode=never-reply", where the test extension
    // finds it.
    const SettingsExtension extension = bundle(QStringLiteral("never-reply"));
    bool called = false;
    std::shared_ptr<SettingsPrivateProtocol> object;
    // Does not use host(), which would return only after the completion and leave no chance to see
    // the Loading display.
    controller->beginHosting(extension, delegate, {}, [&](std::shared_ptr<SettingsPrivateProtocol> o) {
        called = true;
        object = std::move(o);
    });
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Loading);
    // The completion and the delegate are told separately, and both have to hear of the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return called && delegate->ended == 1; }, waitLimit));
    EXPECT_EQ(object, nullptr);
    ASSERT_TRUE(delegate->endError.has_value());
    EXPECT_EQ(delegate->endError->code, ErrorCode::TimedOut);
    // The delegate gets an end without a beginning, so its code cannot count on the two coming in
    // pairs.
    EXPECT_FALSE(delegate->has(QStringLiteral("didBeginHosting")));
    EXPECT_EQ(view.display(), SettingsExtensionHostView::Display::Error);
    EXPECT_TRUE(view.errorText().contains(QStringLiteral("did not respond in time")));
    // An error text put together from several parts must not leave an empty paragraph where a part
    // has nothing to say.
    EXPECT_FALSE(view.errorText().contains(QStringLiteral("\n\n")));
}

TEST_F(Hosting, TabMovesThroughNamedControlsInPageOrder)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    view.resize(640, 900);
    ASSERT_NE(host(*controller, bundle()), nullptr);
    view.show();
    // Keyboard focus exists only in an active window, so the test makes the view active and waits
    // for that before it sets the focus.
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, waitLimit));

    // The rows with a control, from the top of the page to the bottom; rows that only show text
    // are no stops.
    const QStringList order { QStringLiteral("wifi"), QStringLiteral("mode"), QStringLiteral("volume"),
        QStringLiteral("name"), QStringLiteral("advanced"), QStringLiteral("messages"), QStringLiteral("crash") };
    QWidget* first = view.rowWidget(order.first())->findChild<QCheckBox*>();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, waitLimit));
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus now, so each step continues from where
        // the last one really ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // The focus sits on a control inside the row and not on the row itself, so the test looks
        // for the row among its ancestors.
        EXPECT_TRUE(view.rowWidget(order[i])->isAncestorOf(focused))
            << order[i].toStdString() << " got " << focused->objectName().toStdString();
        EXPECT_FALSE(focused->accessibleName().isEmpty()) << order[i].toStdString();
    }
    for (const QString& id : order) {
        for (QWidget* w : view.rowWidget(id)->findChildren<QWidget*>()) {
            // Covers every control that Tab can reach in these rows, including one that the walk
            // above did not land on.
            if (w->focusPolicy() & Qt::TabFocus) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << id.toStdString();
            }
        }
    }
}

// A page built afresh under the keyboard focus (its form changed) keeps the focus on the row that had
// it; rows that went give it to the first new row (the window tests show that on the account pane).
TEST_F(Hosting, TheFocusStaysOnItsRowWhenThePageChangesItsForm)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    view.resize(640, 480);
    const auto object = host(*controller, bundle());
    ASSERT_NE(object, nullptr);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, waitLimit));
    object->setNavigationWithPath(SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("switches") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rowWidget(QStringLiteral("more")); }, waitLimit));

    auto* more = view.rowWidget(QStringLiteral("more"))->findChild<QCheckBox*>();
    more->setFocus(Qt::TabFocusReason);
    // Space turns the switch on, which brings in the row "extra" and so changes the form of the
    // page.
    QTest::keyClick(more, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.rowWidget(QStringLiteral("extra")); }, waitLimit));
    // Asks for the focus again instead of using more, which may have been deleted when the page
    // was rebuilt.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(view.rowWidget(QStringLiteral("more"))->isAncestorOf(focused)) << focused->objectName().toStdString();
}

TEST_F(Hosting, ALongPageIsBuiltWholeAndInPageOrder)
{
    auto controller = std::make_shared<SettingsExtensionHostViewController>(manager.get());
    SettingsExtensionHostView view(controller);
    view.resize(640, 480);
    // The visibility check below needs a window that is shown, because isVisible() is false for
    // the children of a hidden one.
    view.show();
    const auto object = host(*controller, bundle());
    ASSERT_NE(object, nullptr);
    object->setNavigationWithPath(SettingsNavigationPath({ QStringLiteral("root"), QStringLiteral("big") }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller->currentPage() && controller->currentPage()->id == QLatin1String("big"); }, waitLimit));

    // The rows below the window come in later turns, unasked, and are shown below the ones before them,
    // within the page that the view scrolls.
    const int rows = int(controller->currentPage()->rowCount());
    // More than 40 rows do not fit into 480 pixels, so some must lie below the window; on a short
    // page the test would show nothing.
    ASSERT_GT(rows, 40);
    const auto shownInOrder = [&] {
        QWidget* page = view.findChild<QWidget*>(QStringLiteral("page:big"));
        // Starts at -1 so that a first row at 0 passes. If row 0 ends at 40, row 1 has to start at
        // 40 or lower down the page.
        int bottom = -1;
        for (int r = 0; r < rows; ++r) {
            QWidget* row = view.findChild<QWidget*>(QStringLiteral("row:big%1").arg(r));
            // A row not yet built gives false and not a failure, so the poll simply tries again
            // after more turns of the event loop.
            if (!page || !row || !row->isVisible() || row->mapTo(page, QPoint(0, 0)).y() < bottom) return false;
            bottom = row->mapTo(page, QPoint(0, row->height())).y();
        }
        // The page must reach to the end of its last row, or scrolling could not bring that row
        // into sight.
        return page->height() >= bottom;
    };
    EXPECT_TRUE(QTest::qWaitFor(shownInOrder, waitLimit));
}

} // namespace

// Row icons name files and theme icons the extension chose: only images that lie inside its own
// bundle are drawn, and a theme icon name is never taken as a file path.
TEST(HostViewIcons, BundleImagesResolveInsideTheBundleOnly)
{
    testsupport::TempRoot root;
    const QString path = fixtures::writeBundle(BundleRecipe { root.mkdir(QStringLiteral("/Library/Morvex/Extensions")),
        QStringLiteral("Icons"), QStringLiteral("com.example.icons") });
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path + QStringLiteral("/Resources/inside.png")));
    const QString outside = root.real(QStringLiteral("/outside.png"));
    // The target is a real, readable image, so the link is refused for where it leads and not
    // because loading fails.
    ASSERT_TRUE(image.save(outside));
    ASSERT_TRUE(QFile::link(outside, path + QStringLiteral("/Resources/link.png")));
    const std::shared_ptr<const ExtensionBundle> bundle = ExtensionBundle::open(path);
    ASSERT_TRUE(bundle);

    using Kind = RowIcon::Kind;
    // The file name may be given with or without its suffix.
    EXPECT_FALSE(rowIcon({ Kind::BundleImage, QStringLiteral("inside") }, bundle.get()).isNull());
    EXPECT_FALSE(rowIcon({ Kind::BundleImage, QStringLiteral("inside.png") }, bundle.get()).isNull());
    const RowIcon refused[] = {
        { Kind::BundleImage, QStringLiteral("link") }, // a link that leads out of the bundle
        { Kind::BundleImage, QStringLiteral("../../../outside") },
        { Kind::BundleImage, outside },
        { Kind::BundleImage, QStringLiteral("missing") },
        { Kind::ThemeIcon, outside },
        { Kind::ThemeIcon, path + QStringLiteral("/Resources/inside.png") },
    };
    // A refused icon comes back as a null icon, so a row simply has no picture and needs no error
    // handling.
    for (const RowIcon& icon : refused)
        EXPECT_TRUE(rowIcon(icon, bundle.get()).isNull()) << icon.name.toStdString();
    // Without a bundle there is no folder to look in, and the same name that worked above gives a
    // null icon.
    EXPECT_TRUE(rowIcon({ Kind::BundleImage, QStringLiteral("inside") }, nullptr).isNull());
}
