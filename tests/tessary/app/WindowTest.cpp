// The application in this process on the staged default root, with a home of its own and real
// extension processes, its window offscreen: what the window shows as panes are chosen, disabled, fail
// or need an account, how a sheet holds back links from outside, and how the width limits follow the
// pane.
#include "Printing.h"
#include "ReaderListening.h"
#include "StagedAppEnvironment.h"
#include "ToldToReaders.h"

#include "tessary/app/navigation/HistoryManager.h"
#include "tessary/app/shell/AlertManager.h"
#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/KelvaneAccountAlertManager.h"
#include "tessary/app/shell/PaneToolbar.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/ToolbarManager.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/IconView.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarListView.h"
#include "tessary/sidebar/views/SidebarSuggestions.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "tessary/services/Services.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Beep.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Metrics.h"
#include "lodrin/ui/Notice.h"
#include "lodrin/ui/UndoManager.h"
#include "lodrin/ui/Window.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>

using namespace tessary;
using lodrin::extensions::SettingsExtensionHostView;

namespace {

// Before the application object (which test_main makes) exists: the offscreen platform with a screen
// of 1280 by 800 points, where the window fits at every width it takes (the platform's own screen is
// narrower than the legacy layout).
const bool g_screen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TESSARY_SCREEN_1280X800, 1);
    return true;
}();

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kAppearance = QStringLiteral("com.kelvane.Appearance-Settings.extension");
const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kGeneral = QStringLiteral("com.kelvane.pravell.GeneralSettings");
// A third-party legacy pane that needs the wide layout, installed for the user (see below).
const QString kWidePane = QStringLiteral("org.example.WideHours");
constexpr int kLimit = 30000;

// Copies the root's third-party legacy pane into the home under another identifier, asking for a
// content width that only the legacy layout gives.
void installWidePane(const QString& home)
{
    const QString source = kStagedRoot + QStringLiteral("/Library/PreferencePanes/QuietHours.prefPane");
    const QString target = home + QStringLiteral("/Library/PreferencePanes/WideHours.prefPane");
    QDir().mkpath(target + QStringLiteral("/Resources/en.lproj"));
    QFile::copy(source + QStringLiteral("/QuietHours.so"), target + QStringLiteral("/QuietHours.so"));
    QFile::copy(source + QStringLiteral("/Resources/en.lproj/InfoPlist.strings"),
        target + QStringLiteral("/Resources/en.lproj/InfoPlist.strings"));
    QFile in(source + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString info = QString::fromUtf8(in.readAll());
    info.replace(QStringLiteral("org.example.QuietHours"), kWidePane)
        .replace(QStringLiteral("<integer>420</integer>"), QStringLiteral("<integer>800</integer>"))
        .replace(QStringLiteral("quiethours"), QStringLiteral("widehours"));
    QFile out(target + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(info.toUtf8());
}

// The contrast ratio of two opaque colours by the formula of WCAG 2 (relative luminance of sRGB).
double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Notes whether the pane view shows its page when the window is first shown.
class FirstShowWatch : public QObject {
public:
    FirstShowWatch(QWidget& window, const PreferencePaneView& paneView)
        : QObject(&window)
        , m_paneView(paneView)
    {
        window.installEventFilter(this);
    }
    std::optional<bool> showedPage;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !showedPage) showedPage = m_paneView.showsPaneContent();
        return false;
    }

private:
    const PreferencePaneView& m_paneView;
};

// One application for the whole binary, with the user's own wide pane installed, its beeps counted.
class AppEnvironment : public StagedAppEnvironment {
public:
    void SetUp() override
    {
        lodrin::ui::setBeepSoundForTesting([this] { ++beeps; });
        StagedAppEnvironment::SetUp();
        // The window is not shown before the event loop runs.
        firstShow = new FirstShowWatch(app->window(), app->contentView().paneView());
    }
    void TearDown() override
    {
        StagedAppEnvironment::TearDown();
        lodrin::ui::setBeepSoundForTesting({});
    }

    int beeps = 0;
    FirstShowWatch* firstShow = nullptr;

private:
    void prepareHome(const QString& home) override { installWidePane(home); }
};

AppEnvironment* g_environment = static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

class WindowTest : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }
    PPCenter& center() { return PPCenter::shared(); }
    ContentView& content() { return app().contentView(); }
    PreferencePaneView& paneView() { return content().paneView(); }

    bool shows(const QString& identifier) { return windowShowsPane(app(), identifier); }
    void showPane(const QString& identifier) { ASSERT_TRUE(selectPaneAndWait(app(), identifier, kLimit)); }

    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().isVisible() && center().sidebarIsReady(); }, kLimit));
        // The full sidebar, not the results of a search, with the rows that come late (the account's,
        // the headphones', the legacy panes') and the user's own pane in it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return sidebarShowsItsLateRows(app()) && content().sidebar().listModel().indexOf(kWidePane).isValid();
            },
            kLimit));
    }

    // How much a row draws: the darkness of its pixels, summed (the window's palette is light).
    int rowInk(const QString& rowId)
    {
        QTreeView* list = content().sidebar().list();
        const QModelIndex row = content().sidebar().listModel().indexOf(rowId);
        if (!row.isValid()) return -1;
        list->scrollTo(row);
        const QImage picture = list->viewport()->grab(list->visualRect(row)).toImage();
        int ink = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                ink += 255 - qGray(picture.pixel(x, y));
        }
        return ink;
    }

    // Each section's rows by pane (a personality row by its host), as the list shows them.
    QStringList sectionsByPane()
    {
        QStringList sections;
        for (const QStringList& rows : sidebarRowsByPane(app()))
            sections << rows.join(QLatin1Char(' '));
        return sections;
    }
};

} // namespace

TEST_F(WindowTest, TheInitialPaneIsDrawnFromItsExtensionProcess)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kAppearance); }, kLimit));
    EXPECT_EQ(paneView().content(), PreferencePaneView::Content::extensionHost);
    const auto controller = paneView().hostView()->controller();
    ASSERT_TRUE(controller->extension());
    EXPECT_EQ(controller->extension()->id(), kAppearance);
    ASSERT_TRUE(controller->currentPage());
    EXPECT_FALSE(controller->currentPage()->groups.isEmpty());
    // Drawn by an extension process of its own.
    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(kAppearance);
    ASSERT_TRUE(peer);
    EXPECT_GT(peer->pid, 0);
    // The pane's title in the toolbar and the window's title.
    EXPECT_FALSE(content().toolbar().title().isEmpty());
    EXPECT_EQ(app().window().windowTitle(), content().toolbar().title());
    EXPECT_EQ(app().window().size().width(), standardContentWidth());
    saveScreenshot(QStringLiteral("first-window"), app().window());
}

TEST_F(WindowTest, TheWindowIsFirstShownWithTheInitialPanesPage)
{
    ASSERT_TRUE(g_environment->firstShow->showedPage.has_value());
    EXPECT_TRUE(*g_environment->firstShow->showedPage);
}

TEST_F(WindowTest, ChoosingAnotherPaneHostsIt)
{
    showPane(kNetwork);
    EXPECT_EQ(paneView().hostView()->controller()->extension()->id(), kNetwork);
    // The detail area takes the pane shown as the center publishes it, not a turn later: the frame that
    // draws the page draws the pane's title and toolbar with it.
    QStringList published, takenLater;
    lodrin::reactive::CancellableSet watching;
    center()
        .currentBundleFinal()
        .publisher()
        .dropFirst()
        .sink([&](const SettingsBundleRef& shown) {
            if (!shown) return;
            published << shown->identifier;
            if (paneView().bundle() != shown) takenLater << shown->identifier;
        })
        .store(watching);
    showPane(kDisplays);
    EXPECT_EQ(center().currentBundleFinal().get()->identifier, kDisplays);
    EXPECT_TRUE(published.contains(kDisplays));
    EXPECT_TRUE(takenLater.isEmpty()) << takenLater.join(QLatin1Char(' ')).toStdString();
}

// A chosen row's texts are readable on the selection colour (WCAG's 4.5:1 for text) whether its pane is
// turned off or not and whether the window is active or not. The list is drawn in a larger font without
// smoothing, so that every pixel of a text has the text's colour.
TEST_F(WindowTest, TextOnTheSelectionIsReadableInEveryState)
{
    SidebarListView* list = content().sidebar().list();
    const SettingsBundleRef pane = center().ppBundleMap().value(kDisplays);
    ASSERT_TRUE(pane);
    const QFont font = list->font();
    QFont sharp = font;
    sharp.setStyleStrategy(QFont::NoAntialias);
    sharp.setPointSizeF(font.pointSizeF() * 1.5);
    list->setFont(sharp);
    const auto restore = qScopeGuard([&] {
        list->setFont(font);
        center().setPolicyDisabled(pane, false);
        QApplication::setActiveWindow(&app().window());
    });

    for (const bool turnedOff : { false, true }) {
        center().setPolicyDisabled(pane, turnedOff);
        showPane(kNetwork);
        center().select(kDisplays, nullptr);
        const QModelIndex row = content().sidebar().listModel().indexOf(kDisplays);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return list->selectionModel()->isSelected(row) && pane->isDisabled().get() == turnedOff; }, kLimit));
        for (const bool active : { true, false }) {
            SCOPED_TRACE(std::string(turnedOff ? "turned off" : "available") + (active ? ", active" : ", inactive"));
            QApplication::setActiveWindow(active ? &app().window() : nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().isActiveWindow() == active; }, kLimit));
            list->scrollTo(row);
            const QImage picture = list->viewport()->grab(list->visualRect(row)).toImage();
            // The selection: the row's commonest colour. The texts: every other colour right of the
            // icon, inside the focus ring.
            QHash<QRgb, int> counts;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    ++counts[picture.pixel(x, y)];
            }
            const QRgb selection = std::max_element(counts.cbegin(), counts.cend()).key();
            QSet<QRgb> texts;
            for (int y = 6; y < picture.height() - 6; ++y) {
                for (int x = 60; x < picture.width() - 8; ++x)
                    if (picture.pixel(x, y) != selection) texts.insert(picture.pixel(x, y));
            }
            ASSERT_FALSE(texts.isEmpty()) << "no text drawn";
            for (const QRgb text : std::as_const(texts)) {
                EXPECT_GE(contrastRatio(QColor(text), QColor(selection)), 4.5)
                    << QColor(text).name().toStdString() << " on " << QColor(selection).name().toStdString();
            }
            if (turnedOff && active) saveScreenshot(QStringLiteral("turned-off-row-chosen"), app().window());
        }
    }
}

TEST_F(WindowTest, APaneThePolicyDisablesShowsItsPlaceholder)
{
    showPane(kNetwork);
    const SettingsBundleRef pane = center().ppBundleMap().value(kDisplays);
    ASSERT_TRUE(pane);
    // Its row looks unavailable before it is chosen: dimmed, as the toolkit draws what cannot be used.
    const int available = rowInk(kDisplays);
    ASSERT_GT(available, 0);
    center().setPolicyDisabled(pane, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowInk(kDisplays) < available * 3 / 4; }, kLimit))
        << rowInk(kDisplays) << " of " << available;
    saveScreenshot(QStringLiteral("turned-off-row"), app().window());
    center().select(kDisplays, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return paneView().bundle() == pane
                && paneView().content() == PreferencePaneView::Content::disabledPlaceholder;
        },
        kLimit));
    const QLabel* title = paneView().placeholder()->titleLabel();
    const QLabel* subtitle = paneView().placeholder()->textLabel();
    EXPECT_EQ(title->text(), localizedString(QStringLiteral("PREF_PANE_DISABLED_TITLE "), { pane->iconLabel().get() }));
    EXPECT_EQ(subtitle->text(), localizedString(QStringLiteral("MDMDisabledSettingsPane")));
    EXPECT_TRUE(paneView().title().contains(paneView().bundle()->navigationTitle().get()));
    // Both sentences whole: each label is as tall as its wrapped text at its width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->isVisible() && subtitle->isVisible(); }, kLimit));
    QApplication::processEvents();
    for (const QLabel* label : { title, subtitle }) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        EXPECT_LE(label->width(), 250);
    }
    saveScreenshot(QStringLiteral("turned-off-notice"), app().window());
    // Its row tells a reader before it is chosen.
    const auto description = [&] {
        return content().sidebar().listModel().indexOf(kDisplays).data(Qt::AccessibleDescriptionRole).toString();
    };
    EXPECT_EQ(description(), localizedString(QStringLiteral("PREF_PANE_TURNED_OFF_ROW")));
    center().setPolicyDisabled(pane, false);
    EXPECT_TRUE(description().isEmpty());
    showPane(kNetwork);
}

TEST_F(WindowTest, APaneWhoseExtensionQuitsShowsTheAlertAndOpensAgainWhenChosen)
{
    showPane(kNetwork);
    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(kNetwork);
    ASSERT_TRUE(peer);
    ::kill(pid_t(peer->pid), SIGKILL);

    ASSERT_TRUE(QTest::qWaitFor([&] { return content().alert() && content().alert()->isVisible(); }, kLimit));
    QMessageBox* alert = content().alert();
    EXPECT_TRUE(AlertManager::shared().isPresented().get());
    EXPECT_TRUE(ToolbarManager::shared().isSheetPresented.get());
    // It names the pane, says what happened and what to do, in sentences of the application's own.
    const QString name = center().ppBundleMap().value(kNetwork)->iconLabel().get();
    EXPECT_EQ(alert->text(), localizedString(QStringLiteral("PANE_QUIT_UNEXPECTEDLY "), { name }));
    EXPECT_EQ(alert->text(), AlertManager::shared().title().get());
    EXPECT_EQ(alert->informativeText(), localizedString(QStringLiteral("PANE_CHOOSE_TO_REOPEN "), { name }));
    // Sized to its texts: the title is shown whole.
    QApplication::processEvents();
    const auto* titleLabel = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(titleLabel);
    EXPECT_GE(titleLabel->width(), titleLabel->fontMetrics().horizontalAdvance(alert->text()));
    // A sheet of the window: no title bar of its own to say the title again, no buttons of a window.
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(alert->windowFlags() & (Qt::WindowMinMaxButtonsHint | Qt::WindowTitleHint));
    // The pane behind it says so too, without the library's own wording, in the look of the notice of a
    // pane that is turned off: a heading and a text under it.
    EXPECT_EQ(paneView().hostView()->display(), SettingsExtensionHostView::Display::Error);
    EXPECT_FALSE(paneView().hostView()->errorText().contains(QStringLiteral("connection")));
    const auto notices = paneView().findChildren<lodrin::ui::NoticeView*>();
    const auto shown = std::find_if(notices.begin(), notices.end(), [](auto* n) { return n->isVisible(); });
    ASSERT_NE(shown, notices.end());
    EXPECT_NE(*shown, paneView().placeholder());
    EXPECT_EQ((*shown)->title(), QStringLiteral("\u201C%1\u201D could not be shown.").arg(name));
    EXPECT_TRUE((*shown)->text().contains(QStringLiteral("quit unexpectedly"))) << (*shown)->text().toStdString();
    EXPECT_TRUE(qobject_cast<lodrin::ui::HeadingLabel*>((*shown)->titleLabel()));
    saveScreenshot(QStringLiteral("crash-alert"), app().window(), alert);

    // Its one button dismisses it.
    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().alert(); }, kLimit));
    EXPECT_FALSE(AlertManager::shared().isPresented().get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ToolbarManager::shared().isSheetPresented.get(); }, kLimit));

    // Choosing the pane's row again (it is still the chosen one) starts its extension anew.
    QTreeView* list = content().sidebar().list();
    const QModelIndex row = content().sidebar().listModel().indexOf(kNetwork);
    ASSERT_TRUE(row.isValid());
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto again = lodrin::extensions::ExtensionProcessManager::shared().peer(kNetwork);
            return again && again->pid != peer->pid && shows(kNetwork);
        },
        kLimit));
    showPane(kDisplays);
}

// The alert of a pane that is turned off goes with Return, at the key's release, and the alert manager
// knows it went. (Held keys and repeats on alerts: the user-interface library's tests on an X server.)
TEST_F(WindowTest, ATurnedOffPanesAlertGoesAtTheReleaseOfReturn)
{
    showPane(kNetwork);
    const SettingsBundleRef pane = center().ppBundleMap().value(kDisplays);
    ASSERT_TRUE(pane);
    center().setPolicyDisabled(pane, true);
    const auto cleanUp = qScopeGuard([&] { center().setPolicyDisabled(pane, false); });
    EXPECT_FALSE(center().isSelectable(kDisplays));
    ASSERT_TRUE(QTest::qWaitFor([&] { return content().alert() && content().alert()->isVisible(); }, kLimit));
    const QPointer<QMessageBox> alert = content().alert();
    EXPECT_EQ(alert->text(), localizedString(QStringLiteral("PREF_PANE_HIDDEN_TITLE "), { pane->iconLabel().get() }));
    QTest::keyPress(alert->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(alert && alert->isVisible()) << "the alert went before the key was released";
    QTest::keyRelease(alert->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().alert(); }, kLimit));
    EXPECT_FALSE(AlertManager::shared().isPresented().get());
}

TEST_F(WindowTest, TheSignInSheetHoldsBackLinksAndLeadsToTheAccountPane)
{
    // Signed out, the General pane's Coverage button asks for the account.
    showPane(kGeneral);
    QWidget* coverage = paneView().hostView()->rowWidget(QStringLiteral("Coverage"));
    ASSERT_TRUE(coverage && coverage->findChild<QPushButton*>());
    QTest::mouseClick(coverage->findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().signInSheet() && content().signInSheet()->isVisible(); }, kLimit));
    KelvaneIDSignupAlert* sheet = content().signInSheet();
    // The pane's own texts, from its extension's strings, whole at the sheet's width.
    EXPECT_EQ(sheet->titleText(), QStringLiteral("Sign in to see your coverage"));
    EXPECT_FALSE(sheet->explanationText().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(sheet->width(), 260);
    for (const char* name : { "title", "explanation" }) {
        const auto* label = sheet->findChild<QLabel*>(QLatin1String(name));
        ASSERT_TRUE(label);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
        EXPECT_LE(label->geometry().bottom(), sheet->height());
    }
    // Cancel first, then Sign In.
    const auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("cancel"));
    const auto* signIn = sheet->findChild<QPushButton*>(QStringLiteral("signIn"));
    ASSERT_TRUE(cancel && signIn);
    EXPECT_LT(cancel->mapTo(sheet, QPoint()).x(), signIn->mapTo(sheet, QPoint()).x());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolbarManager::shared().isSheetPresented.get(); }, kLimit));

    // A link from outside while the sheet is up: a beep, and the pane center never hears of it. (The
    // network pane takes links from outside.)
    const int beeps = g_environment->beeps;
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    EXPECT_EQ(g_environment->beeps, beeps + 1);
    QTest::qWait(200); // nothing is to come: give a stray request the chance to show
    EXPECT_EQ(center().currentBundle()->identifier, kGeneral);
    EXPECT_EQ(paneView().bundle()->identifier, kGeneral);
    saveScreenshot(QStringLiteral("sign-in-sheet"), app().window(), sheet);

    // Sign In opens the account pane as its row does: the row's pane, the row chosen in the list.
    SidebarListView* list = content().sidebar().list();
    const PPSiderbarItemRef accountRow = SidebarListModel::rowAt(list->firstRow());
    ASSERT_TRUE(accountRow && accountRow->isKelvaneID);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("signIn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(accountRow->id); }, kLimit))
        << paneView().bundle()->identifier.toStdString();
    EXPECT_EQ(center().currentBundle()->identifier, accountRow->id);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return SidebarViewModel::shared().selectedBundleID() == accountRow->id; }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->selectionModel()->isSelected(list->firstRow()); }, kLimit));
    EXPECT_FALSE(KelvaneAccountAlertManager::shared().isPresented().get());
    EXPECT_EQ(KelvaneAccountAlertManager::shared().requestingBundle().get(), nullptr);
    EXPECT_FALSE(ToolbarManager::shared().isSheetPresented.get());
    // The history records a visit a turn after the pane is shown.
    const HistoryManager& history = HistoryManager::shared();
    const auto recorded = [&](const QString& id) {
        return QTest::qWaitFor(
            [&] {
                return !history.history().isEmpty() && history.history().value(history.currentIndex())->bundleID == id;
            },
            kLimit);
    };
    ASSERT_TRUE(recorded(accountRow->id));

    // Without a sheet a link goes to the pane center.
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kNetwork); }, kLimit));
    EXPECT_EQ(g_environment->beeps, beeps + 1);
    ASSERT_TRUE(recorded(kNetwork));

    // The visit is an entry of the row's pane in the history, which shows the row's picture as the
    // other entries of the account do.
    const auto backMenu = history.historyMenu(false);
    ASSERT_FALSE(backMenu.isEmpty());
    EXPECT_EQ(backMenu.first().item->bundleID, accountRow->id);
}

TEST_F(WindowTest, TheWidthLimitsFollowTheLegacyLayout)
{
    showPane(kWidePane);
    EXPECT_EQ(paneView().content(), PreferencePaneView::Content::legacy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center().usesLegacyWidth().get(); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().minimumWidth() == 884; }, kLimit));
    EXPECT_EQ(app().window().maximumWidth(), 884);
    EXPECT_EQ(app().window().width(), 884);

    showPane(kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().maximumWidth() == standardContentWidth(); }, kLimit));
    EXPECT_EQ(app().window().minimumWidth(), standardContentWidth());
    EXPECT_EQ(app().window().width(), standardContentWidth());
}

TEST_F(WindowTest, TheSidebarShowsTheLayoutsSectionsAndRows)
{
    const QStringList sections = sectionsByPane();
    // The layout's sections in its order: the account's, then the network's, then the appearance's...
    ASSERT_GE(sections.size(), 6);
    EXPECT_TRUE(sections.at(0).startsWith(QStringLiteral("com.kelvane.pravell.KelvaneIDSettings")))
        << sections.at(0).toStdString();
    EXPECT_EQ(sections.at(1).toStdString(),
        "com.kelvane.Network-Settings.extension com.kelvane.BluetoothSettings com.kelvane.HeadphoneSettings");
    // A pane's scenes stand right after it.
    EXPECT_EQ(sections.at(2).toStdString(),
        "com.kelvane.Appearance-Settings.extension com.kelvane.pravell.GeneralSettings "
        "com.kelvane.Accessibility-Settings.extension com.kelvane.Accessibility-Settings.extension:Zoom "
        "com.kelvane.Accessibility-Settings.extension:Display com.kelvane.settings.PrivacySecurity.extension");
    EXPECT_TRUE(sections.at(3).contains(
        "com.kelvane.Displays-Settings.extension com.kelvane.Displays-Settings.extension:NightLight"));
    // The catch-all section takes the panes of other makers, and no scene.
    EXPECT_TRUE(sections.last().contains(kWidePane)) << sections.last().toStdString();
    EXPECT_TRUE(sections.last().contains(QStringLiteral("com.kelvane.Brevanto")));
    EXPECT_FALSE(sections.last().contains(QLatin1Char(':'))) << sections.last().toStdString();
}

TEST_F(WindowTest, AClickOnARowHostsItsPaneAndTheKeyboardMovesOn)
{
    showPane(kAppearance);
    SidebarView& sidebar = content().sidebar();
    QTreeView* list = sidebar.list();
    // The list follows the pane shown in a later turn; a click on a row it still holds chooses nothing.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->currentIndex() == sidebar.listModel().indexOf(kAppearance); }, kLimit));
    const QModelIndex network = sidebar.listModel().indexOf(kNetwork);
    ASSERT_TRUE(network.isValid());
    list->scrollTo(network);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(network).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kNetwork); }, kLimit));
    EXPECT_EQ(list->currentIndex(), network);

    // Down moves to the next row and opens its pane; at the end of a section it passes the gap.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(QStringLiteral("com.kelvane.BluetoothSettings")); }, kLimit));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kAppearance); }, kLimit));

    // The selection follows a pane opened from elsewhere.
    showPane(kDisplays);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->currentIndex() == sidebar.listModel().indexOf(kDisplays); }, kLimit));
}

TEST_F(WindowTest, TheSearchFieldFiltersAndEscapeClearsIt)
{
    SidebarView& sidebar = content().sidebar();
    app().searchAction()->trigger();
    EXPECT_TRUE(sidebar.searchField()->hasFocus() || QApplication::focusWidget() == sidebar.searchField());

    QTest::keyClicks(sidebar.searchField(), QStringLiteral("zzqxv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.showsNoResults(); }, kLimit));

    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebar.showsNoResults() && sidebar.hasRows(); }, kLimit));
    EXPECT_TRUE(SidebarViewModel::shared().searchString().get().isEmpty());

    // Found: the network pane's own row among the results, with the text brought out.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("netw"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex found = sidebar.listModel().indexOf(kNetwork);
            return found.isValid() && !found.data(SidebarItemModel::HighlightedTextRole).toString().isEmpty();
        },
        kLimit));
    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));

    // With text in it, the field shows a button that clears it.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("disp"));
    QToolButton* clear = nullptr;
    for (QToolButton* button : sidebar.searchField()->findChildren<QToolButton*>())
        if (button->isVisibleTo(sidebar.searchField())) clear = button;
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));
}

// A reader hears what each search found once its typing settles, said of the search field (its
// description): nothing found, or how many rows the list shows; not at each key. Down where nothing was
// found keeps the focus in the field and says it again. Blanks alone are no search: the whole list.
TEST_F(WindowTest, AReaderHearsWhatEachSettledSearchFound)
{
    SidebarView& sidebar = content().sidebar();
    QLineEdit* field = sidebar.searchField();
    ReaderListening reader;
    ToldToReaders bus;
    ASSERT_TRUE(bus.isListening());
    // The bridge tells a new description as something a reader cannot say: the application tells it on
    // the bus itself.
    const QString fieldPath = ToldToReaders::pathOf(field);
    const auto told = [&] {
        QStringList texts;
        for (const ToldToReaders::Told& change : bus.told)
            if (change.path == fieldPath && change.property == QLatin1String("accessible-description"))
                texts << change.value.toString();
        return texts;
    };
    const auto shownRows = [&] {
        const SidebarListModel& list = sidebar.listModel();
        int rows = 0;
        for (int section = 0; section < list.rowCount(); ++section)
            rows += list.rowCount(list.index(section, 0));
        return rows;
    };

    // (A slow machine may settle a text before the typing is done: what that found is told too.)
    app().searchAction()->trigger();
    QTest::keyClicks(field, QStringLiteral("zzq"));
    const QString nothing = QStringLiteral("No Results for “zzq”");
    ASSERT_TRUE(QTest::qWaitFor([&] { return told().contains(nothing); }, kLimit))
        << told().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(sidebar.showsNoResults());
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return told().count(nothing) == 2; }, kLimit))
        << told().join(QStringLiteral(" | ")).toStdString();

    // What was found: how many rows the list shows, once it shows them for the whole text.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("netw"));
    const auto found = [&] {
        const int rows = shownRows();
        return QStringLiteral("%1 result%2").arg(rows).arg(rows == 1 ? "" : "s");
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sidebar.list()->firstRow().data(SidebarItemModel::HighlightedTextRole).toString()
                == QLatin1String("netw")
                && sidebar.listModel().indexOf(kNetwork).isValid() && !told().isEmpty() && told().last() == found();
        },
        kLimit))
        << told().join(QStringLiteral(" | ")).toStdString() << " for " << shownRows() << " rows";

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("   "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit))
        << "blanks alone searched";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarShowsItsLateRows(app()); }, kLimit));
    EXPECT_FALSE(sidebar.showsNoResults());
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    EXPECT_TRUE(field->accessibleDescription().isEmpty());
    field->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchString().get().isEmpty(); }, kLimit));
}

// Coming back to the search field with Ctrl+F selects its text: a reader hears of the field taking the
// focus before it hears of the selection (told the selection first, a reader took the field's news for
// the focus arriving and said nothing of it). The field's clear button has a name.
TEST_F(WindowTest, TheSearchFieldTakesTheFocusBeforeItSelectsItsText)
{
    SidebarView& sidebar = content().sidebar();
    QLineEdit* field = sidebar.searchField();
    field->setText(QStringLiteral("general"));
    field->setCursorPosition(3);
    sidebar.list()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.list()->hasFocus(); }, kLimit));

    ReaderListening reader;
    app().searchAction()->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("general"));
    QStringList events;
    for (const ReaderListening::Heard& heard : reader.heard) {
        if (heard.object != field) continue;
        if (heard.type == QAccessible::Focus) events << QStringLiteral("focus");
        if (heard.type == QAccessible::TextSelectionChanged) events << QStringLiteral("selection");
        if (heard.type == QAccessible::TextCaretMoved) events << QStringLiteral("caret");
    }
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), QStringLiteral("focus")) << events.join(", ").toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("selection"))) << events.join(", ").toStdString();

    QToolButton* clear = nullptr;
    for (QToolButton* button : field->findChildren<QToolButton*>())
        if (button->isVisibleTo(field)) clear = button;
    ASSERT_NE(clear, nullptr);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(clear);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Clear search"));

    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));
}

TEST_F(WindowTest, TheDesktopSearchTextLandsInTheSearchField)
{
    SidebarView& sidebar = content().sidebar();
    app().showSearch(QStringLiteral("ne"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.searchField()->text() == QStringLiteral("ne"); }, kLimit));
    EXPECT_TRUE(sidebar.searchField()->hasFocus() || QApplication::focusWidget() == sidebar.searchField());
    EXPECT_TRUE(app().window().isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.listModel().indexOf(kNetwork).isValid(); }, kLimit));
    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));
}

TEST_F(WindowTest, ControlsAndRowsHaveAccessibleNames)
{
    EXPECT_FALSE(content().sidebar().searchField()->accessibleName().isEmpty());
    EXPECT_FALSE(content().sidebar().list()->accessibleName().isEmpty());
    EXPECT_EQ(content().toolbar().backButton()->objectName(), QStringLiteral("go back"));
    EXPECT_EQ(content().toolbar().forwardButton()->objectName(), QStringLiteral("go forward"));
    EXPECT_FALSE(content().toolbar().backButton()->accessibleName().isEmpty());
    EXPECT_FALSE(content().toolbar().forwardButton()->accessibleName().isEmpty());

    // A row speaks its label and secondary label, and its badge's count. (The follow-up pane's row
    // shows a badge once its extension has answered.)
    const SidebarListModel& list = content().sidebar().listModel();
    const auto anyBadge = [&] {
        for (int section = 0; section < list.rowCount(); ++section)
            for (int row = 0; row < list.rowCount(list.index(section, 0)); ++row) {
                const PPSiderbarItemRef item = SidebarListModel::rowAt(list.index(row, 0, list.index(section, 0)));
                if (item->badgeCount && *item->badgeCount > 0) return true;
            }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(anyBadge, kLimit)) << "the root's follow-up row shows no badge";
    bool sawBadge = false;
    for (int section = 0; section < list.rowCount(); ++section) {
        const QModelIndex parent = list.index(section, 0);
        for (int row = 0; row < list.rowCount(parent); ++row) {
            const QModelIndex index = list.index(row, 0, parent);
            const PPSiderbarItemRef item = SidebarListModel::rowAt(index);
            const QString spoken = index.data(Qt::AccessibleTextRole).toString();
            EXPECT_TRUE(spoken.contains(item->label())) << spoken.toStdString();
            if (item->subLabel()) {
                EXPECT_TRUE(spoken.contains(*item->subLabel()));
            }
            if (item->badgeCount && *item->badgeCount > 0) {
                sawBadge = true;
                EXPECT_EQ(spoken,
                    localizedPluralString(QStringLiteral("BADGE_AX_LABEL"), *item->badgeCount,
                        { QString::number(*item->badgeCount),
                            item->label() + (item->subLabel() ? ", " + *item->subLabel() : QString()) }));
            }
        }
    }
    EXPECT_TRUE(sawBadge);
}

TEST_F(WindowTest, EveryRowShowsAnIcon)
{
    // Legacy panes without an icon of their own, personality panes whose item has none (the follow-up
    // pane's): a stand-in.
    const SidebarListModel& list = content().sidebar().listModel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return list
                .indexOf(QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension*finish-account-setup"))
                .isValid();
        },
        kLimit));
    for (int section = 0; section < list.rowCount(); ++section) {
        for (int row = 0; row < list.rowCount(list.index(section, 0)); ++row) {
            const PPSiderbarItemRef item = SidebarListModel::rowAt(list.index(row, 0, list.index(section, 0)));
            const IconLook look = item->iconView(IconStyle::sidebarAdaptive);
            EXPECT_TRUE(look.isIcon || !look.image.isNull()) << item->id.toStdString();
        }
    }
}

TEST_F(WindowTest, OnlyLegacyPanesOfferToBeRemoved)
{
    const SidebarListModel& list = content().sidebar().listModel();
    const PPSiderbarItemRef legacy = SidebarListModel::rowAt(list.indexOf(kWidePane));
    const PPSiderbarItemRef extension = SidebarListModel::rowAt(list.indexOf(kNetwork));
    ASSERT_TRUE(legacy && extension);
    EXPECT_EQ(SidebarView::removalTitle(*legacy),
        localizedString(QStringLiteral("Remove “%@” Settings Pane"), { legacy->label() }));
    EXPECT_EQ(SidebarView::removalTitle(*extension), std::nullopt);
}

TEST_F(WindowTest, ADeepLinkMovesTheFocusIntoThePane)
{
    showPane(kAppearance);
    content().sidebar().list()->setFocus();
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kNetwork); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && paneView().isAncestorOf(focus);
        },
        kLimit));
    EXPECT_EQ(center().pendingURLOpenedBundleID().get(), std::nullopt);
}

TEST_F(WindowTest, TheEmptySearchFieldOffersSuggestedPanes)
{
    showPane(kDisplays);
    SidebarView& sidebar = content().sidebar();
    QLineEdit* field = sidebar.searchField();
    // The focus moving in does not offer them; a click into the field does.
    sidebar.list()->setFocus();
    field->setFocus(Qt::TabFocusReason);
    QTest::qWait(100); // an offer would come in the next turn: give it the chance to show
    EXPECT_FALSE(sidebar.suggestions() && sidebar.suggestions()->isShown());
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.suggestions() && sidebar.suggestions()->isShown(); }, kLimit));
    SidebarSuggestions* suggestions = sidebar.suggestions();
    const auto rows = sidebar.suggestionRows();
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& [pane, title] : rows)
        EXPECT_FALSE(title.isEmpty()) << pane.toStdString();
    // As tall as its rows, without a scroll bar; the field keeps the keyboard focus.
    const QListView* view = suggestions->view();
    int rowsHeight = 0;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        rowsHeight += view->sizeHintForRow(row);
    EXPECT_GE(view->viewport()->height(), rowsHeight);
    EXPECT_TRUE(field->hasFocus());

    // The first character closes them.
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_FALSE(suggestions->isShown());
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));

    // Down in the empty field offers them; Down again highlights the first, Return opens its pane.
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(suggestions->isShown());
    QTest::keyClick(field, Qt::Key_Down);
    const QString chosen = rows.first().first;
    ASSERT_EQ(suggestions->highlighted().data(Qt::DisplayRole).toString(), rows.first().second);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(suggestions->isShown());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const SettingsBundleRef shown = paneView().bundle();
            return shown
                && (shown->identifier == chosen
                    || center().availablePane(center().ppBundleMap().value(chosen)) == shown);
        },
        kLimit))
        << chosen.toStdString();
}

TEST_F(WindowTest, TextsOfPanesAreShownAsWritten)
{
    // Qt would take the "&" of "Language & Region" as the mark of a mnemonic and show "Language _Region".
    const auto shownText = [](QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); };
    showPane(QStringLiteral("com.kelvane.Users-Groups-Settings.extension"));
    showPane(QStringLiteral("com.kelvane.pravell.GeneralSettings"));
    for (const auto& [row, title] : { std::pair { "Localization", "Language & Region" },
             std::pair { "DateTime", "Date & Time" }, std::pair { "TransferReset", "Move & Reset" } }) {
        QWidget* widget = paneView().hostView()->rowWidget(QLatin1String(row));
        ASSERT_TRUE(widget) << row;
        const auto* button = widget->findChild<QPushButton*>();
        ASSERT_TRUE(button) << row;
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << row;
        EXPECT_EQ(shownText(button->text()), QLatin1String(title));
    }

    // The back button's history menu: the pane before, by its title.
    QMenu* menu = content().toolbar().backButton()->menu();
    emit menu->aboutToShow();
    const QList<QAction*> entries = menu->actions();
    ASSERT_FALSE(entries.isEmpty());
    const QString usersGroups = center()
                                    .ppBundleMap()
                                    .value(QStringLiteral("com.kelvane.Users-Groups-Settings.extension"))
                                    ->navigationTitle()
                                    .get();
    ASSERT_TRUE(usersGroups.contains(QLatin1Char('&'))) << usersGroups.toStdString();
    EXPECT_TRUE(QKeySequence::mnemonic(entries.first()->text()).isEmpty());
    EXPECT_EQ(shownText(entries.first()->text()), usersGroups);
}

TEST_F(WindowTest, TheSidebarIconSizeOfTheAppearancePaneChangesTheRows)
{
    showPane(kAppearance);
    auto* slider = paneView().hostView()->rowWidget(QStringLiteral("KelvaneSidebarIconSize"))->findChild<QSlider*>();
    ASSERT_TRUE(slider);
    SidebarView& sidebar = content().sidebar();
    const QModelIndex row = sidebar.listModel().indexOf(kNetwork);
    ASSERT_TRUE(row.isValid());
    const int mediumHeight = sidebar.list()->visualRect(row).height();
    const int mediumWidth = sidebar.width();
    // A reader hears the size the slider stands for, not its position.
    const auto spoken
        = [&] { return QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Value).toStdString(); };
    EXPECT_EQ(spoken(), "Medium");

    // Large: the pane's extension keeps the desktop's setting, the sidebar follows at once.
    slider->setValue(slider->maximum());
    ASSERT_TRUE(
        QTest::qWaitFor([] { return lodrin::ui::sidebarRowSize() == lodrin::ui::SidebarRowSize::large; }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex now = sidebar.listModel().indexOf(kNetwork);
            return sidebar.list()->visualRect(now).height() > mediumHeight && sidebar.width() > mediumWidth;
        },
        kLimit));
    EXPECT_EQ(sidebar.width(), SidebarView::sidebarWidth(lodrin::ui::SidebarRowSize::large, false, 1.0));
    EXPECT_EQ(spoken(), "Large");

    // Small, then medium again.
    slider->setValue(slider->minimum());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sidebar.list()->visualRect(sidebar.listModel().indexOf(kNetwork)).height() < mediumHeight; },
        kLimit));
    slider->setValue((slider->minimum() + slider->maximum()) / 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sidebar.list()->visualRect(sidebar.listModel().indexOf(kNetwork)).height() == mediumHeight; },
        kLimit));
    EXPECT_EQ(sidebar.width(), mediumWidth);
}

TEST_F(WindowTest, TheScrollBarSettingOfTheAppearancePaneActsOnTheSidebarAtOnce)
{
    showPane(kAppearance);
    QWidget* row = paneView().hostView()->rowWidget(QStringLiteral("KelvaneShowScrollBars"));
    ASSERT_TRUE(row) << "the choice is the desktop's setting, under its name";
    auto* choice = row->findChild<QComboBox*>();
    ASSERT_TRUE(choice);
    SidebarView& sidebar = content().sidebar();
    QTreeView* list = sidebar.list();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_LT(bar->minimum(), bar->maximum()) << "the sidebar is longer than the window";
    const auto whileScrolling
        = [&] { return bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar) != 0; };
    const struct {
        int choice;
        const char* kept; // in the desktop's preferences, as other programs read it
        bool always;
    } settings[]
        = { { 2, "Always", true }, { 1, "WhenScrolling", false }, { 2, "Always", true }, { 0, "Automatic", false } };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.kept);
        choice->setCurrentIndex(setting.choice);
        Q_EMIT choice->activated(setting.choice);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return SidebarViewModel::shared().alwaysShowScrollBars() == setting.always
                    && whileScrolling() != setting.always
                    && list->verticalScrollBarPolicy()
                    == (setting.always ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
            },
            kLimit));
        lodrin::prefs::Domain global(lodrin::prefs::globalDomainName());
        global.synchronize();
        EXPECT_EQ(global.value(QStringLiteral("KelvaneShowScrollBars")), QVariant(QString::fromLatin1(setting.kept)));
        // Always: the bar beside the rows, in a wider column. Otherwise it takes no room: drawn over the
        // rows while they scroll.
        EXPECT_EQ(list->viewport()->width() < list->width(), setting.always);
        EXPECT_EQ(sidebar.width(), SidebarView::sidebarWidth(lodrin::ui::sidebarRowSize(), setting.always, 1.0));
        if (setting.always) saveScreenshot(QStringLiteral("scroll-bars-always"), app().window());
    }
    // Undo puts the setting back, and the sidebar follows it too.
    lodrin::ui::UndoManager* undo = center().undoManager();
    ASSERT_TRUE(undo && undo->canUndo());
    undo->undo();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return SidebarViewModel::shared().alwaysShowScrollBars() && !whileScrolling(); }, kLimit));
    choice->setCurrentIndex(0);
    Q_EMIT choice->activated(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return whileScrolling(); }, kLimit));
}

TEST_F(WindowTest, TheAccountPaneSignsInAndOutAndItsRowNamesTheAccount)
{
    showPane(accountPaneIdentifier);
    SettingsExtensionHostView* view = paneView().hostView();
    const auto controller = view->controller();
    const auto page = [&] { return controller->currentPage(); };
    ASSERT_FALSE(accountServices().hasPrimaryAccount()) << "a new home has no account";
    // Nothing on that needs an account (syncing, locating: off, and they wait for an account), no
    // field for a name, and a Sign In button.
    for (const char* needsAccount : { "SyncSettings", "LocateDevice" }) {
        const auto* row = page()->row(QLatin1String(needsAccount));
        ASSERT_TRUE(row) << needsAccount;
        EXPECT_FALSE(row->checked) << needsAccount;
        EXPECT_FALSE(row->enabled) << needsAccount;
    }
    EXPECT_FALSE(page()->row(QStringLiteral("AccountName")));
    QWidget* signInRow = view->rowWidget(QStringLiteral("SignIn"));
    ASSERT_TRUE(signInRow);
    auto* signIn = signInRow->findChild<QPushButton*>();
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->text(), QStringLiteral("Sign In"));
    saveScreenshot(QStringLiteral("account-signed-out"), app().window());

    // It asks for the account's name, as signing in does here; once given, the account is signed in.
    QTest::mouseClick(signIn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->id == QLatin1String("SignIn"); }, kLimit));
    QWidget* nameRow = view->rowWidget(QStringLiteral("AccountName"));
    ASSERT_TRUE(nameRow);
    auto* name = nameRow->findChild<QLineEdit*>();
    ASSERT_TRUE(name);
    QTest::keyClicks(name, QStringLiteral("ada"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accountServices().hasPrimaryAccount(); }, kLimit));
    controller->popPage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* sync = page()->row(QStringLiteral("SyncSettings"));
            return page()->id == QLatin1String("root") && sync && sync->checked && sync->enabled
                && !page()->row(QStringLiteral("SignIn"));
        },
        kLimit));

    // Signed in, the pane shows the name and nothing that edits it; the row names the account, with
    // its picture rather than the empty avatar.
    EXPECT_TRUE(view->findChildren<QLineEdit*>().isEmpty());
    const auto* shownName = page()->row(QStringLiteral("Account"));
    ASSERT_TRUE(shownName);
    EXPECT_EQ(shownName->kind, lodrin::extensions::SettingsRow::Kind::Text);
    EXPECT_EQ(shownName->text, QStringLiteral("ada"));
    // A reader hears the name after the row's title, which labels it.
    QStringList heard;
    for (QLabel* label : view->rowWidget(QStringLiteral("Account"))->findChildren<QLabel*>()) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(label);
        if (!element) continue;
        QString said;
        for (const auto& [title, relation] : element->relations(QAccessible::Label))
            said += title->text(QAccessible::Name) + QLatin1Char('|');
        heard << said + element->text(QAccessible::Name);
    }
    EXPECT_TRUE(heard.contains(QStringLiteral("Account|ada"))) << heard.join(QLatin1Char(' ')).toStdString();
    SidebarListView* list = content().sidebar().list();
    const auto accountRow = [&] { return SidebarListModel::rowAt(list->firstRow()); };
    ASSERT_TRUE(accountRow() && accountRow()->isKelvaneID);
    const auto rowSays
        = [&](const QString& spoken) { return list->firstRow().data(Qt::AccessibleTextRole).toString() == spoken; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowSays(QStringLiteral("ada, Kelvane Account")); }, kLimit))
        << list->firstRow().data(Qt::AccessibleTextRole).toString().toStdString();
    const IconLook picture = accountRow()->iconView(IconStyle::sidebarAdaptive);
    EXPECT_FALSE(picture.isIcon.has_value());
    EXPECT_FALSE(picture.image.isNull());
    saveScreenshot(QStringLiteral("account-signed-in"), app().window());

    // Sign Out asks first: Cancel keeps the account, Sign Out signs out and the row asks to sign in again.
    const auto question = [&]() -> QMessageBox* {
        for (QMessageBox* box : app().window().findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    };
    const auto pressSignOut = [&] {
        QWidget* row = view->rowWidget(QStringLiteral("SignOut"));
        auto* button = row ? row->findChild<QPushButton*>() : nullptr;
        if (button) QTest::mouseClick(button, Qt::LeftButton);
        return button && QTest::qWaitFor([&] { return question(); }, kLimit);
    };
    ASSERT_TRUE(pressSignOut());
    EXPECT_EQ(question()->text(), QStringLiteral("Sign out of your Kelvane Account?"));
    saveScreenshot(QStringLiteral("account-sign-out-question"), app().window(), question());
    QTest::mouseClick(question()->button(QMessageBox::Cancel), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !question(); }, kLimit));
    EXPECT_TRUE(accountServices().hasPrimaryAccount());
    ASSERT_TRUE(pressSignOut());
    QPushButton* confirm = qobject_cast<QPushButton*>(question()->defaultButton());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Sign Out"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !accountServices().hasPrimaryAccount() && page()->row(QStringLiteral("SignIn")); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowSays(QStringLiteral("Kelvane Account, Sign in")); }, kLimit))
        << list->firstRow().data(Qt::AccessibleTextRole).toString().toStdString();
    EXPECT_TRUE(accountRow()->iconView(IconStyle::sidebarAdaptive).isIcon.has_value());
}

TEST_F(WindowTest, ARowGrowsAndShrinksWithItsLabel)
{
    SidebarView& sidebar = content().sidebar();
    const auto height = [&] { return sidebar.list()->visualRect(sidebar.listModel().indexOf(kNetwork)).height(); };
    const int oneLine = height();
    ASSERT_GT(oneLine, 0);
    const SettingsBundleRef network = center().ppBundleMap().value(kNetwork);
    ASSERT_TRUE(network);
    const QString label = network->iconLabel().get();
    // Too long for one line: the row takes a second one, and gives it back with the short label.
    SettingsBundleTestAccess::setIconLabel(*network, QString(label + QLatin1Char(' ')).repeated(8).trimmed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return height() > oneLine; }, kLimit));
    SettingsBundleTestAccess::setIconLabel(*network, label);
    ASSERT_TRUE(QTest::qWaitFor([&] { return height() == oneLine; }, kLimit));
}

TEST_F(WindowTest, TheViewMenuListsThePanesAndOpensTheChosenOne)
{
    showPane(kNetwork);
    const SettingsBundleRef network = center().ppBundleMap().value(kNetwork);
    ASSERT_TRUE(network);
    const QString name = network->iconLabel().get();
    SettingsBundleTestAccess::setIconLabel(*network, QStringLiteral("Network & Internet"));
    Q_EMIT app().viewMenu()->aboutToShow();

    // The entries of the sidebar model's list, in its order, by name (an "&" shown as it is) and icon,
    // after Back, Forward and Search; the shown pane's checked.
    const QList<ViewMenuItem>& items = SidebarViewModel::shared().viewMenuItems();
    const QList<QAction*>& entries = app().paneEntries();
    ASSERT_EQ(entries.size(), items.size());
    ASSERT_GE(entries.size(), 5);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->data().toString(), items[i].id);
        EXPECT_TRUE(app().viewMenu()->actions().contains(entries[i]));
        EXPECT_EQ(entries[i]->isChecked(), items[i].id == kNetwork) << items[i].id.toStdString();
    }
    const auto entryOf = [&](const QString& id) -> QAction* {
        for (QAction* entry : entries) {
            if (entry->data().toString() == id) return entry;
        }
        return nullptr;
    };
    ASSERT_TRUE(entryOf(kNetwork));
    EXPECT_EQ(entryOf(kNetwork)->text(), QStringLiteral("Network && Internet"));
    EXPECT_FALSE(entryOf(kNetwork)->icon().isNull());
    SettingsBundleTestAccess::setIconLabel(*network, name);

    // Disabled while a sheet is open.
    ToolbarManager::shared().isSheetPresented = true;
    ASSERT_TRUE(entryOf(kDisplays));
    EXPECT_FALSE(entryOf(kDisplays)->isEnabled());
    ToolbarManager::shared().isSheetPresented = false;
    EXPECT_TRUE(entryOf(kDisplays)->isEnabled());

    // Choosing one opens its pane.
    entryOf(kDisplays)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kDisplays); }, kLimit));
}

TEST_F(WindowTest, EveryPaneHasOneViewMenuEntryThatOpensThePaneItNames)
{
    // The panes a user opens: those of the sidebar's rows (but the follow-up rows, which run actions) and
    // the pages that panes show inside themselves.
    QStringList panes = center().embeddedBundles().keys();
    for (const PPSiderbarSectionRef& section : SidebarViewModel::shared().sidebarList()) {
        for (const PPSiderbarItemRef& row : section->content())
            if (row->bundle() && !row->id.startsWith(QStringLiteral("com.kelvane.FollowUpSettings"))) panes << row->id;
    }
    Q_EMIT app().viewMenu()->aboutToShow();
    QStringList entries;
    for (const QAction* entry : app().paneEntries())
        entries << entry->data().toString();
    panes.sort();
    entries.sort();
    EXPECT_EQ(entries.join(QLatin1Char(' ')).toStdString(), panes.join(QLatin1Char(' ')).toStdString());

    // Each opens its pane, which is the one its text names (or, for a pane that needs an account, the
    // sheet that asks for one).
    for (QAction* entry : app().paneEntries()) {
        const QString id = entry->data().toString();
        const QString text = entry->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        entry->trigger();
        const auto asksForAccount = [&] {
            const SettingsBundleRef asking = KelvaneAccountAlertManager::shared().requestingBundle().get();
            return content().signInSheet() && asking && asking->identifier == id;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows(id) || asksForAccount(); }, kLimit)) << text.toStdString();
        if (asksForAccount()) {
            EXPECT_EQ(KelvaneAccountAlertManager::shared().requestingBundle().get()->iconLabel().get().toStdString(),
                text.toStdString());
            content().signInSheet()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
            ASSERT_TRUE(QTest::qWaitFor([] { return !ToolbarManager::shared().isSheetPresented.get(); }, kLimit));
            continue;
        }
        EXPECT_EQ(content().toolbar().title().toStdString(), text.toStdString());
    }
}

TEST_F(WindowTest, TheMenusShowAPanesIconAsItsRowDoes)
{
    // Content types are drawn from the desktop's icon theme, which the offscreen platform does not look
    // for in the system's folders.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths(searchPaths + QStringList { QStringLiteral("/usr/share/icons") });
    const auto restore = qScopeGuard([&] { QIcon::setThemeSearchPaths(searchPaths); });
    const auto rowIcon = [](const QString& id) {
        for (const PPSiderbarSectionRef& section : SidebarViewModel::shared().sidebarList()) {
            if (const PPSiderbarItemRef row = section->item(id).first)
                return iconOf(row->iconView(IconStyle::formMedium)).pixmap(24).toImage();
        }
        return QImage();
    };
    const auto image = [](const QIcon& icon) { return icon.pixmap(24).toImage(); };

    // The View menu: the account's and Family's pictures, the legacy panes' stand-in, every other row's.
    // A row's picture may come after the row: the menu, made again each time it opens, shows it then.
    const QString account = SidebarListModel::rowAt(content().sidebar().list()->firstRow())->id;
    QStringList compared;
    QStringList differing;
    const auto viewMenuMatches = [&] {
        Q_EMIT app().viewMenu()->aboutToShow();
        compared.clear();
        differing.clear();
        for (const QAction* entry : app().paneEntries()) {
            const QString id = entry->data().toString();
            const QImage row = rowIcon(id);
            if (row.isNull()) continue;
            compared << id;
            if (image(entry->icon()) != row) differing << id;
        }
        return differing.isEmpty();
    };
    EXPECT_TRUE(QTest::qWaitFor(viewMenuMatches, kLimit)) << differing.join(QLatin1Char(' ')).toStdString();
    for (const QString& id : { account, QStringLiteral("com.kelvane.Brevanto"), kWidePane })
        EXPECT_TRUE(compared.contains(id)) << id.toStdString();

    // The back menu, after the account's row and a legacy pane's.
    for (const QString& id : { account, QStringLiteral("com.kelvane.Brevanto"), kNetwork }) {
        SidebarViewModel::shared().selectFromSidebar(id, NavigationMethods::sidebar);
        // Shown, and recorded (in a later turn): the history's current entry.
        const HistoryManager& history = HistoryManager::shared();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return shows(id) && !history.history().isEmpty()
                    && history.history().value(history.currentIndex())->bundleID == id;
            },
            kLimit))
            << id.toStdString();
    }
    QStringList seen;
    const auto historyMenuMatches = [&] {
        seen.clear();
        differing.clear();
        for (const HistoryManager::MenuRow& row : HistoryManager::shared().historyMenu(false)) {
            const QString& id = row.item->bundleID;
            if (id != account && id != QStringLiteral("com.kelvane.Brevanto")) continue;
            seen << id;
            if (image(row.icon.icon) != rowIcon(id)) differing << id;
        }
        return differing.isEmpty() && seen.contains(account) && seen.contains(QStringLiteral("com.kelvane.Brevanto"));
    };
    EXPECT_TRUE(QTest::qWaitFor(historyMenuMatches, kLimit))
        << "seen: " << seen.join(QLatin1Char(' ')).toStdString()
        << "; icon differs: " << differing.join(QLatin1Char(' ')).toStdString();
}
