/*
 * Drives a search field in a real window with key events and checks how the suggestions, the bound
 * text and the confirm callback respond. The fixture stores a list of recent panes, builds the
 * model on it, joins model, pane center and bar, and leaves the focus on a neighbouring line edit,
 * so a test starts with the field unfocused. Tests then move the focus or send keys and read the
 * popup through the bar's coordinator. The window has to be exposed and active before focus
 * changes count, and a pane opened with Return shows up in the fake sidebar only after the main
 * queue is drained.
 */
#include "tessary/search/suggestions/SearchSuggestionsBar.h"
#include "tessary/search/suggestions/SearchSuggestionsModel.h"

#include "AnalyticsHarness.h"
#include "CenterStage.h"
#include "ServiceFakes.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/prefs/Preferences.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using tessary::NavigationMethods;
using tessary::SearchBar;
using tessary::SearchSuggestionsModel;

namespace {

const QString A = "com.kelvane.A-Settings.extension";
const QString B = "com.kelvane.B-Settings.extension";

class SearchBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These titles are what the rows show later. An ID without a pane in the center gets no
        // row.
        for (const auto& [id, title] : { std::pair { A, QString("Alpha") }, std::pair { B, QString("Beta") } }) {
            auto pane = std::make_shared<tessary::SettingsBundle>(id);
            tessary::SettingsBundleTestAccess::setNavigationTitle(*pane, title);
            panes.append(pane);
        }
        center.addPanes(panes);

        // Stored before the model is made, so that the model finds it. A is listed twice, the
        // unknown pane and B once each, so A ranks first, and the unknown pane would stand before
        // B if it had a row.
        lodrin::prefs::Domain domain("com.kelvane.pravell");
        domain.setValue(SearchSuggestionsModel::recentPanesVersionKey, 1);
        domain.setValue(SearchSuggestionsModel::recentPanesKey, QStringList { A, "com.kelvane.Unknown", B, A });
        SearchSuggestionsModel::Options options;
        // No pane counts as selected; a selected one would be left out of the suggestions.
        options.selectedBundleID = [] { return std::nullopt; };
        options.analytics = harness.analytics.get();
        model = std::make_unique<SearchSuggestionsModel>(options);

        window.setGeometry(100, 100, 400, 300);
        auto* layout = new QVBoxLayout(&window);
        // The callback counts its calls and answers what the test has put into confirmAnswer. The
        // layout makes the window the parent of the bar, which therefore deletes it.
        bar = new SearchBar(SearchBar::Options { &center, model.get() }, [this] {
            ++confirms;
            return confirmAnswer;
        });
        other = new QLineEdit;
        layout->addWidget(bar);
        layout->addWidget(other);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
    }

    bool suggestionsShown() const
    {
        const auto* controller = bar->coordinator().searchSuggestionsController();
        return controller && controller->window()->isVisible();
    }
    // Needs the suggestions to have been shown once: unlike suggestionsShown, it uses the
    // controller without a null check.
    std::optional<QString> highlighted() const
    {
        return bar->coordinator().searchSuggestionsController()->viewController().state.selectedItem.get();
    }
    // Takes the focus away first, because setFocus on a widget that already has it sends no focus
    // event, and the focus event is what offers the suggestions.
    void focusField()
    {
        other->setFocus();
        bar->field()->setFocus();
    }

    testsupport::TempRoot temp;
    testsupport::AnalyticsHarness harness;
    tessary::PPCenter center { tessary::PPCenter::Options { .startDiscovery = false } };
    QList<tessary::SettingsBundleRef> panes;
    testfakes::Installed<testfakes::FakeSidebar> sidebar;
    std::unique_ptr<SearchSuggestionsModel> model;
    // Declared after the center and the model, so it is destroyed before them, and with it the
    // bar, which holds pointers to both.
    QWidget window;
    SearchBar* bar = nullptr;
    QLineEdit* other = nullptr;
    int confirms = 0;
    bool confirmAnswer = true;
};

} // namespace

TEST_F(SearchBarTest, FocusOnAnEmptyFieldOffersTheSuggestedPanes)
{
    // While the center is opening a deep link, focus offers nothing. Once the mark is cleared the
    // field has to be focused anew, since it still has the focus from the first try.
    testfakes::CenterStage(center).markOpeningDeepLink();
    focusField();
    EXPECT_FALSE(suggestionsShown());

    center.clearOpeningDeepLink();
    focusField();
    ASSERT_TRUE(suggestionsShown());
    // The suggestions never take the focus or the activation from the field.
    EXPECT_TRUE(bar->field()->hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &window);
    auto* controller = bar->coordinator().searchSuggestionsController();
    // The popup's top left corner lies on the field's bottom left corner, compared in screen
    // coordinates.
    EXPECT_EQ(controller->window()->pos(), bar->field()->mapToGlobal(QPoint(0, bar->field()->height())));
    const auto groups = controller->viewController().state.groups.get();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].id, "SUGGESTIONS");
    EXPECT_EQ(groups[0].title, tessary::localizedString("SEARCH_SUGGESTIONS"));
    QStringList rows;
    // ID and title are joined so that one comparison covers both, and the order of the rows too.
    for (const auto& row : groups[0].rows)
        rows.append(row.id + " " + row.title);
    EXPECT_EQ(rows, (QStringList { A + " Alpha", B + " Beta" })); // the unknown pane has no row

    // Leaving the field closes them; with text in it, focus offers nothing.
    other->setFocus();
    EXPECT_FALSE(suggestionsShown());
    // The keys are sent straight to the field, which does not need the focus to receive them.
    QTest::keyClicks(bar->field(), "wi");
    other->setFocus();
    focusField();
    EXPECT_FALSE(suggestionsShown());
}

TEST_F(SearchBarTest, TypedCommandsSteerTheSuggestions)
{
    QSignalSpy changes(bar, &SearchBar::searchTextChanged);
    focusField();
    ASSERT_TRUE(suggestionsShown());

    // Typing closes the suggestions and updates the bound text.
    QTest::keyClick(bar->field(), Qt::Key_W);
    EXPECT_FALSE(suggestionsShown());
    EXPECT_EQ(bar->searchText(), "w");
    ASSERT_EQ(changes.size(), 1);

    // Down with text and no suggestions: the confirm action answers.
    QTest::keyClick(bar->field(), Qt::Key_Down);
    EXPECT_EQ(confirms, 1);

    // Down in the empty field opens them; the field still sees the key.
    QTest::keyClick(bar->field(), Qt::Key_Backspace);
    EXPECT_EQ(bar->searchText(), "");
    // Called directly instead of through a key click, because the answer matters: false leaves the
    // key to the field, although the suggestions have opened.
    EXPECT_FALSE(bar->coordinator().doCommandBy("moveDown:"));
    EXPECT_TRUE(suggestionsShown());
    EXPECT_EQ(confirms, 1);

    // With the suggestions shown the arrows move the highlight; Return opens the highlighted pane.
    QTest::keyClick(bar->field(), Qt::Key_Down);
    // The highlight goes from none to A, then to B, and back to A.
    QTest::keyClick(bar->field(), Qt::Key_Down);
    QTest::keyClick(bar->field(), Qt::Key_Up);
    EXPECT_EQ(highlighted(), A);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_FALSE(suggestionsShown());
    EXPECT_EQ(confirms, 1);
    // The selection reaches the sidebar in a later turn of the main queue, so it is read only
    // after the drain.
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(sidebar.sidebarSelections.size(), 1);
    EXPECT_EQ(sidebar.sidebarSelections[0].first, A);
    EXPECT_EQ(sidebar.sidebarSelections[0].second, NavigationMethods::searchSuggestion);

    // Return without a highlight goes to the confirm action.
    QTest::keyClick(bar->field(), Qt::Key_Down);
    ASSERT_TRUE(suggestionsShown());
    // With the callback answering false, the suggestions are still shown after Return.
    confirmAnswer = false;
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(confirms, 2);
    EXPECT_TRUE(suggestionsShown());

    // Escape closes the suggestions; with none shown it is the field's.
    EXPECT_TRUE(bar->coordinator().doCommandBy("cancelOperation:"));
    EXPECT_FALSE(suggestionsShown());
    EXPECT_FALSE(bar->coordinator().doCommandBy("cancelOperation:"));
}

TEST_F(SearchBarTest, TheBoundTextAndTheLengthLimit)
{
    focusField();
    // The limit is 32 characters: of the 40 typed, 8 are dropped, from the bound text as well as
    // from the field.
    QTest::keyClicks(bar->field(), QString(40, 'x'));
    EXPECT_EQ(bar->field()->text(), QString(32, 'x'));
    EXPECT_EQ(bar->searchText(), QString(32, 'x'));

    // The owner's text reaches the field only when it clears it.
    bar->setSearchText("other");
    EXPECT_EQ(bar->field()->text(), QString(32, 'x'));
    bar->setSearchText("");
    EXPECT_EQ(bar->field()->text(), "");
}
