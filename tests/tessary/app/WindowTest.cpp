// The application in this process on the staged default root, with a home of its own and real
// extension processes, its window offscreen: what the window shows as panes are chosen, disabled, fail
// or need an account, how a sheet holds back links from outside, and how the width limits follow the
// pane.
#include "StagedAppEnvironment.h"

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
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarSuggestions.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Beep.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Metrics.h"
#include "lodrin/ui/Window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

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
const QString kFamily = QStringLiteral("com.kelvane.Family-Settings.extension");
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
        // The full sidebar, not the results of a search, with the user's own pane and the rows that
        // extensions publish (the headphones') in it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return SidebarViewModel::shared().searchStringIsEmpty()
                    && content().sidebar().listModel().indexOf(kWidePane).isValid()
                    && sectionsByPane()
                           .join(QLatin1Char(' '))
                           .contains(QStringLiteral("com.kelvane.HeadphoneSettings"));
            },
            kLimit));
    }

    // Each section's rows by pane (a personality row by its host), as the list shows them.
    QStringList sectionsByPane()
    {
        const SidebarListModel& list = content().sidebar().listModel();
        QStringList sections;
        for (int section = 0; section < list.rowCount(); ++section) {
            QStringList rows;
            const QModelIndex parent = list.index(section, 0);
            for (int row = 0; row < list.rowCount(parent); ++row) {
                const QString id = list.index(row, 0, parent).data(SidebarItemModel::IdentifierRole).toString();
                rows << hostIdentifier(id).value_or(id);
            }
            sections << rows.join(QLatin1Char(' '));
        }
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

TEST_F(WindowTest, APaneThePolicyDisablesShowsItsPlaceholder)
{
    showPane(kNetwork);
    const SettingsBundleRef pane = center().ppBundleMap().value(kDisplays);
    ASSERT_TRUE(pane);
    center().setPolicyDisabled(pane, true);
    center().select(kDisplays, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return paneView().bundle() == pane
                && paneView().content() == PreferencePaneView::Content::disabledPlaceholder;
        },
        kLimit));
    const auto* title = paneView().placeholder()->findChild<QLabel*>(QStringLiteral("disabledTitle"));
    const auto* subtitle = paneView().placeholder()->findChild<QLabel*>(QStringLiteral("disabledSubtitle"));
    ASSERT_TRUE(title && subtitle);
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
    // Sized to its texts: the title is shown whole, in the box and in a title bar beside its buttons.
    QApplication::processEvents();
    const auto* titleLabel = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(titleLabel);
    EXPECT_GE(titleLabel->width(), titleLabel->fontMetrics().horizontalAdvance(alert->text()));
    EXPECT_GT(alert->width(), alert->fontMetrics().horizontalAdvance(alert->windowTitle()) + 100);
    // The pane behind it says so too, without the library's own wording.
    EXPECT_EQ(paneView().hostView()->display(), SettingsExtensionHostView::Display::Error);
    EXPECT_FALSE(paneView().hostView()->errorText().contains(QStringLiteral("connection")));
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

TEST_F(WindowTest, TheSignInSheetHoldsBackLinksAndLeadsToTheAccountPane)
{
    showPane(kDisplays);
    center().select(kFamily, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().signInSheet() && content().signInSheet()->isVisible(); }, kLimit));
    KelvaneIDSignupAlert* sheet = content().signInSheet();
    // The pane's own texts, from its extension's strings, whole at the sheet's width.
    EXPECT_EQ(sheet->titleText(), QStringLiteral("Sign in to use Family"));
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
    EXPECT_EQ(center().currentBundle()->identifier, kDisplays);
    EXPECT_EQ(paneView().bundle()->identifier, kDisplays);

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("signIn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(accountPaneIdentifier); }, kLimit));
    EXPECT_FALSE(KelvaneAccountAlertManager::shared().isPresented().get());
    EXPECT_EQ(KelvaneAccountAlertManager::shared().requestingBundle().get(), nullptr);
    EXPECT_FALSE(ToolbarManager::shared().isSheetPresented.get());

    // Without a sheet a link goes to the pane center.
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kNetwork); }, kLimit));
    EXPECT_EQ(g_environment->beeps, beeps + 1);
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
