// The application in this process on the staged default root, with a home of its own and real
// extension processes, its window offscreen: what the window shows as panes are chosen, disabled, fail
// or need an account, how a sheet holds back links from outside, and how the width limits follow the
// pane.
#include "StagedAppEnvironment.h"

#include "tessary/app/AlertManager.h"
#include "tessary/app/ContentView.h"
#include "tessary/app/KelvaneAccountAlertManager.h"
#include "tessary/app/PaneToolbar.h"
#include "tessary/app/PreferencePaneView.h"
#include "tessary/app/ToolbarManager.h"
#include "tessary/app/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/sidebar/SidebarItemModel.h"
#include "tessary/sidebar/SidebarListModel.h"
#include "tessary/sidebar/SidebarView.h"
#include "tessary/sidebar/SidebarViewModel.h"

#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Beep.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessary;
using lodrin::extensions::SettingsExtensionHostView;

namespace {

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

// One application for the whole binary, with the user's own wide pane installed, its beeps counted.
class AppEnvironment : public StagedAppEnvironment {
public:
    void SetUp() override
    {
        lodrin::ui::setBeepSoundForTesting([this] { ++beeps; });
        StagedAppEnvironment::SetUp();
    }
    void TearDown() override
    {
        StagedAppEnvironment::TearDown();
        lodrin::ui::setBeepSoundForTesting({});
    }

    int beeps = 0;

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
}

TEST_F(WindowTest, ChoosingAnotherPaneHostsIt)
{
    showPane(kNetwork);
    EXPECT_EQ(paneView().hostView()->controller()->extension()->id(), kNetwork);
    showPane(kDisplays);
    EXPECT_EQ(center().currentBundleFinal().get()->identifier, kDisplays);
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
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->text().contains(pane->iconLabel.get()));
    EXPECT_TRUE(paneView().title().contains(paneView().bundle()->navigationTitle.get()));
    center().setPolicyDisabled(pane, false);
    showPane(kNetwork);
}

TEST_F(WindowTest, APaneWhoseExtensionFailsShowsTheAlert)
{
    showPane(kNetwork);
    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(kNetwork);
    ASSERT_TRUE(peer);
    ::kill(pid_t(peer->pid), SIGKILL);

    ASSERT_TRUE(QTest::qWaitFor([&] { return content().alert() && content().alert()->isVisible(); }, kLimit));
    EXPECT_TRUE(AlertManager::shared().isPresented().get());
    EXPECT_EQ(content().alert()->text(), AlertManager::shared().title().get());
    EXPECT_TRUE(ToolbarManager::shared().isSheetPresented.get());

    // Its one button dismisses it.
    QTest::mouseClick(content().alert()->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().alert(); }, kLimit));
    EXPECT_FALSE(AlertManager::shared().isPresented().get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ToolbarManager::shared().isSheetPresented.get(); }, kLimit));
    showPane(kDisplays);
}

TEST_F(WindowTest, TheSignInSheetHoldsBackLinksAndLeadsToTheAccountPane)
{
    showPane(kDisplays);
    center().select(kFamily, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().signInSheet() && content().signInSheet()->isVisible(); }, kLimit));
    KelvaneIDSignupAlert* sheet = content().signInSheet();
    // The pane's own texts, from its extension's strings.
    EXPECT_EQ(sheet->titleText(), QStringLiteral("Sign in to use Family"));
    EXPECT_FALSE(sheet->explanationText().isEmpty());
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(KelvaneAccountAlertManager::accountPaneIdentifier); }, kLimit));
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
    EXPECT_EQ(sections.at(2).toStdString(),
        "com.kelvane.Appearance-Settings.extension com.kelvane.pravell.GeneralSettings "
        "com.kelvane.Accessibility-Settings.extension com.kelvane.settings.PrivacySecurity.extension");
    // The catch-all section takes the panes of other makers.
    EXPECT_TRUE(sections.last().contains(kWidePane)) << sections.last().toStdString();
    EXPECT_TRUE(sections.last().contains(QStringLiteral("com.kelvane.Brevanto")));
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
    EXPECT_TRUE(SidebarViewModel::shared().searchString.get().isEmpty());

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
                    localizedString(QStringLiteral("BADGE_AX_LABEL"),
                        { QString::number(*item->badgeCount),
                            item->label() + (item->subLabel() ? ", " + *item->subLabel() : QString()) }));
            }
        }
    }
    EXPECT_TRUE(sawBadge);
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
    sidebar.list()->setFocus();
    sidebar.searchField()->setFocus();
    QAbstractItemView* popup = sidebar.suggestions()->popup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kLimit));
    const auto rows = sidebar.suggestionRows();
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& [pane, title] : rows)
        EXPECT_FALSE(title.isEmpty()) << pane.toStdString();

    // The first character closes them.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("x"));
    EXPECT_FALSE(popup->isVisible());
    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));

    // Choosing one opens its pane.
    sidebar.list()->setFocus();
    sidebar.searchField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kLimit));
    const QString chosen = rows.first().first;
    const QModelIndex first = popup->model()->index(1, 0);
    ASSERT_EQ(first.data(Qt::DisplayRole).toString(), rows.first().second);
    popup->setCurrentIndex(first);
    QTest::keyClick(popup, Qt::Key_Return);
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

TEST_F(WindowTest, TheViewMenuListsThePanesAndOpensTheChosenOne)
{
    showPane(kNetwork);
    const SettingsBundleRef network = center().ppBundleMap().value(kNetwork);
    ASSERT_TRUE(network);
    const QString name = network->iconLabel.get();
    network->iconLabel = QStringLiteral("Network & Internet");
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
    network->iconLabel = name;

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
