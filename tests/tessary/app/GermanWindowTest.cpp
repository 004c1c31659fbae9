// The window in German: the application in this process on the staged default root with real extension
// processes, its window offscreen, started with German as the user's language.
#include "Printing.h"
#include "StagedAppEnvironment.h"

#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/model/ViewMenuItem.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "tessary/services/Services.h"

#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/ui/Window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

using namespace tessary;

namespace {

// Before the application object (which test_main makes) exists: German for the application and for the
// extension processes it starts.
const bool g_german = [] {
    setenv("LANGUAGE", "de", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    return true;
}();

constexpr int kLimit = 30000;

StagedAppEnvironment* g_environment
    = static_cast<StagedAppEnvironment*>(::testing::AddGlobalTestEnvironment(new StagedAppEnvironment));

class GermanWindowTest : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }

    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app().window().isVisible() && PPCenter::shared().sidebarIsReady()
                    && sidebarShowsItsLateRows(app());
            },
            kLimit));
    }
};

// The letter drawn on an icon that is a generated letter tile; none for any other picture.
std::optional<QString> tileLetter(const QString& path)
{
    if (!path.endsWith(QLatin1String(".svg"))) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    static const QRegularExpression text(QStringLiteral("<text[^>]*>([^<]*)</text>"));
    const QRegularExpressionMatch match = text.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

} // namespace

// The menus' titles and File's one entry are German, as the entries of the View and Help menus are.
TEST_F(GermanWindowTest, TheMenuBarIsInTheWindowsLanguage)
{
    QStringList titles;
    for (QAction* menu : app().window().menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList { "&Datei", "&Ansicht", "&Hilfe" }));
    const QMenu* file = app().window().menuBar()->actions().constFirst()->menu();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->actions().constFirst()->text(), "&Beenden");
}

// What a reader hears of the window's own parts, and the sidebar's note when a search finds nothing,
// are German too.
TEST_F(GermanWindowTest, TheWindowsOwnNamesAndNotesAreInItsLanguage)
{
    SidebarView& sidebar = app().contentView().sidebar();
    EXPECT_EQ(sidebar.list()->accessibleName(), QStringLiteral("Seitenleiste"));
    // The toolbar has no name of its own (a reader would say it before Back each time); its buttons'.
    const auto* toolbar = app().window().findChild<QToolBar*>();
    ASSERT_TRUE(toolbar);
    QStringList buttons;
    for (const QAbstractButton* button : toolbar->findChildren<QAbstractButton*>())
        if (!button->accessibleName().isEmpty()) buttons << button->accessibleName();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Zurück")) && buttons.contains(QStringLiteral("Vorwärts")))
        << buttons.join(QStringLiteral(", ")).toStdString();

    sidebar.searchField()->setText(QStringLiteral("xqzzy"));
    const auto note = [&] {
        for (const QLabel* label : sidebar.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(QLatin1String("xqzzy"))) return label->text();
        }
        return QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !note().isEmpty(); }, kLimit));
    EXPECT_EQ(note(), QStringLiteral("Keine Ergebnisse für „xqzzy“"));
    // What the search found is told as the field's description; its clear button is named.
    QLineEdit* field = sidebar.searchField();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !field->accessibleDescription().isEmpty(); }, kLimit));
    EXPECT_EQ(field->accessibleDescription(), QStringLiteral("Keine Ergebnisse für „xqzzy“"));
    QStringList clearButtons;
    for (const QAbstractButton* button : field->findChildren<QAbstractButton*>())
        clearButtons << button->accessibleName();
    EXPECT_EQ(clearButtons, QStringList { QStringLiteral("Suche löschen") });
    field->setText(QStringLiteral("e"));
    const QRegularExpression found(QStringLiteral("^\\d+ Ergebnis(se)?$"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return found.match(field->accessibleDescription()).hasMatch(); }, kLimit))
        << field->accessibleDescription().toStdString();
    field->clear();
}

// Qt's own texts are German too: the menu of a text field, with the names of the keys.
TEST_F(GermanWindowTest, TheTextFieldsMenuIsInTheWindowsLanguage)
{
    const std::unique_ptr<QMenu> menu(app().contentView().sidebar().searchField()->createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) entries << action->text();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_TRUE(entries.first().startsWith(QStringLiteral("&Rückgängig"))) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.first().endsWith(QStringLiteral("Strg+Z"))) << entries.join(", ").toStdString();
}

// What the window shows of an extension's pages besides the pages themselves is German too: the account
// page's back button on the sign-in page, the question before signing out with its Cancel, a page
// loading and nothing hosted.
TEST_F(GermanWindowTest, TheHostedPagesOwnTextsAreInTheWindowsLanguage)
{
    const PPSiderbarItemRef account = SidebarListModel::rowAt(app().contentView().sidebar().list()->firstRow());
    ASSERT_TRUE(account && account->isKelvaneID);
    ASSERT_TRUE(selectPaneAndWait(app(), account->id));
    lodrin::extensions::SettingsExtensionHostView* view = app().contentView().paneView().hostView();
    ASSERT_TRUE(view);
    const auto page = [&] { return view->controller()->currentPage(); };
    const auto button = [&](const char* row) {
        QWidget* widget = view->rowWidget(QLatin1String(row));
        return widget ? widget->findChild<QPushButton*>() : nullptr;
    };

    // The sign-in page: its back button is named by the page it goes back to, in German.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("SignIn"); }, kLimit));
    button("SignIn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() && page()->id == QLatin1String("SignIn"); }, kLimit));
    QAbstractButton* pageBack = nullptr;
    for (QAbstractButton* b : view->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(view) && !b->accessibleName().isEmpty()) pageBack = b;
    ASSERT_TRUE(pageBack);
    EXPECT_EQ(pageBack->accessibleName(), QStringLiteral("Zurück zu Kelvane-Account"));
    saveScreenshot(QStringLiteral("account-sign-in-page-de"), app().window());

    // Signed in, back on the account's page: Sign Out asks, with German buttons; its action signs out.
    auto* field = view->rowWidget(QStringLiteral("AccountName"))->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("ada"));
    emit field->editingFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accountServices().hasPrimaryAccount(); }, kLimit));
    pageBack->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("SignOut"); }, kLimit));
    button("SignOut")->click();
    QMessageBox* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, kLimit));
    QStringList answers;
    for (QAbstractButton* answer : question->buttons())
        answers << answer->text();
    answers.sort();
    EXPECT_EQ(answers, (QStringList { "Abbrechen", "Abmelden" }));
    for (QAbstractButton* answer : question->buttons())
        if (answer->text() == QLatin1String("Abmelden")) answer->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accountServices().hasPrimaryAccount(); }, kLimit));

    // A view of its own: nothing hosted, then the account's extension loading.
    lodrin::extensions::SettingsExtensionHostView own(
        std::make_shared<lodrin::extensions::SettingsExtensionHostViewController>());
    const auto shownText = [&] {
        QStringList texts;
        for (const QLabel* label : own.findChildren<QLabel*>())
            if (label->isVisibleTo(&own) && !label->text().isEmpty()) texts << label->text();
        return texts;
    };
    EXPECT_EQ(shownText(), QStringList { "Keine Einstellungen zum Anzeigen." });
    own.controller()->beginHosting(*view->controller()->extension(), nullptr, {}, {});
    ASSERT_EQ(own.display(), lodrin::extensions::SettingsExtensionHostView::Display::Loading);
    EXPECT_EQ(shownText(), QStringList { "„Kelvane-Account“ wird geladen …" });
    const auto* busy = own.findChild<QProgressBar*>();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->accessibleName(), QStringLiteral("Wird geladen"));
    own.controller()->endHosting();
}

// The account's state beside Sign In is heard with it in German too, where it is too short for a reader
// to say as loose text of the page: first in Sign In's description, and once.
TEST_F(GermanWindowTest, TheAccountsStateIsHeardWithSignIn)
{
    const PPSiderbarItemRef account = SidebarListModel::rowAt(app().contentView().sidebar().list()->firstRow());
    ASSERT_TRUE(account && account->isKelvaneID);
    ASSERT_TRUE(selectPaneAndWait(app(), account->id));
    lodrin::extensions::SettingsExtensionHostView* view = app().contentView().paneView().hostView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rowWidget(QStringLiteral("SignIn")); }, kLimit));
    ASSERT_FALSE(accountServices().hasPrimaryAccount());
    auto* signIn = view->rowWidget(QStringLiteral("SignIn"))->findChild<QPushButton*>();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(signIn);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Anmelden"));
    EXPECT_EQ(element->text(QAccessible::Description),
        QStringLiteral("Nicht angemeldet. Melde dich an, um deine Einstellungen auf deinen Geräten abzugleichen "
                       "und dieses Gerät zu orten."));
    // The label that shows the state is tied to what it describes, so a reader does not say it again.
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == QLatin1String("Nicht angemeldet")) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(label)->relations().isEmpty());
        }
    }
}

// The legacy panes of the staged root show their texts in the window's language, from their own bundles.
TEST_F(GermanWindowTest, TheLegacyPanesAreInTheWindowsLanguage)
{
    struct Case {
        const char* pane;
        const char* heading;
        const char* toggle;
        const char* label;
    };
    const Case cases[] = {
        { "org.example.QuietHours", "Ruhezeiten", "Mitteilungen jeden Tag stumm halten", "Von:" },
        { "com.kelvane.Brevanto", "Brevanto", "Netzwerkverbindungen verschlechtern", "Profil:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane);
        const QString pane = QLatin1String(c.pane);
        ASSERT_TRUE(QTest::qWaitFor([&] { return PPCenter::shared().ppBundleMap().contains(pane); }, kLimit));
        ASSERT_TRUE(selectPaneAndWait(app(), pane));
        // A legacy page is named by its preference domain, the pane's identifier here.
        QWidget* page = app().window().findChild<QWidget*>(pane);
        ASSERT_TRUE(page);
        QStringList labels;
        QString heading;
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            labels << label->text();
            if (label->property("LDPrefPaneHeading").toBool()) heading = label->text();
        }
        EXPECT_EQ(heading, QLatin1String(c.heading));
        EXPECT_TRUE(labels.contains(QLatin1String(c.label))) << labels.join(" | ").toStdString();
        const auto* toggle = page->findChild<QAbstractButton*>(QStringLiteral("Enabled"));
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->text(), QLatin1String(c.toggle));
    }
}

// The panes' pictures of the staged root are letter tiles: beside a pane's name, in the sidebar and in
// the View menu, the tile shows that name's first letter. A personality row without a picture of its own
// shows its host pane's, with the host's letter.
TEST_F(GermanWindowTest, ALetterTileShowsTheFirstLetterOfTheNameBesideIt)
{
    QList<std::pair<QString, IconLook>> shown; // name, picture
    const SidebarListModel& list = app().contentView().sidebar().listModel();
    for (int section = 0; section < list.rowCount(); ++section) {
        const QModelIndex parent = list.index(section, 0);
        for (int r = 0; r < list.rowCount(parent); ++r) {
            const PPSiderbarItemRef row = SidebarListModel::rowAt(list.index(r, 0, parent));
            ASSERT_TRUE(row);
            const IconLook look = row->iconView(IconStyle::sidebarAdaptive);
            const SettingsBundleRef host = row->bundle() ? row->bundle()->personalityHost() : nullptr;
            const bool hosts = host && look.isIcon && host->isIcon().get() == look.isIcon->value;
            shown.append({ hosts ? host->iconLabel().get() : row->label(), look });
        }
    }
    for (const ViewMenuItem& item : SidebarViewModel::shared().viewMenuItems())
        shown.append({ item.title(), item.iconView() });

    int tiles = 0;
    for (const auto& [name, look] : shown) {
        if (!look.isIcon || look.isIcon->kind != IconObject::Kind::file) continue;
        const std::optional<QString> letter = tileLetter(look.isIcon->value);
        if (!letter) continue;
        ++tiles;
        EXPECT_EQ(*letter, name.left(1).toUpper()) << name.toStdString() << ": " << look.isIcon->value.toStdString();
    }
    EXPECT_GT(tiles, 40);
}
