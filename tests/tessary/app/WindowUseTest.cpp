// The window used as people without a mouse use it, on the staged default root with real extension
// processes, its window offscreen: keys sent to the window as the window system sends them (the
// application's shortcuts among them), each step checked through the pane the window shows; and what
// assistive technology reads of the window and of the pages it hosts.
#include "Printing.h"
#include "ReaderListening.h"
#include "StagedAppEnvironment.h"
#include "ToldToReaders.h"

#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PaneToolbar.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/search/SXIndexer.h"
#include "tessary/services/Services.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarListView.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Window.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kLegacyPane = QStringLiteral("org.example.QuietHours");
const QString kGeneral = QStringLiteral("com.kelvane.pravell.GeneralSettings");
constexpr int kLimit = 30000;

StagedAppEnvironment* g_environment
    = static_cast<StagedAppEnvironment*>(::testing::AddGlobalTestEnvironment(new StagedAppEnvironment));

class WindowUseTest : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }
    lodrin::ui::Window& window() { return app().window(); }
    ContentView& content() { return app().contentView(); }
    SidebarView& sidebar() { return content().sidebar(); }
    PreferencePaneView& paneView() { return content().paneView(); }
    bool shows(const QString& identifier) { return windowShowsPane(app(), identifier); }

    void SetUp() override
    {
        // No search left by a test before (the binary may run its tests in one process).
        sidebar().searchField()->clear();
        SidebarViewModel::shared().setSearchString(QString());
        // The whole list: Home and End go to its first and last rows, which come late.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window().isVisible() && PPCenter::shared().sidebarIsReady() && sidebarShowsItsLateRows(app());
            },
            kLimit));
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), kLimit));
    }

    // A key as the window system delivers it: to the window, which gives it to its focus widget after
    // its shortcuts had their chance.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window().windowHandle(), key, modifiers);
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(window().windowHandle(), c.toLatin1());
    }
    QWidget* focus() { return QApplication::focusWidget(); }
    // Ctrl+F and a text in the search field, and its results shown.
    bool searchFor(const QString& text)
    {
        press(Qt::Key_F, Qt::ControlModifier);
        if (focus() != sidebar().searchField()) return false;
        type(text);
        return QTest::qWaitFor(
            [&] { return sidebar().list()->firstRow().data(SidebarItemModel::HighlightedTextRole).toString() == text; },
            kLimit);
    }

    // The first control of the pane shown, in the window's Tab order.
    QWidget* firstPaneControl()
    {
        for (QWidget* candidate = paneView().nextInFocusChain(); candidate && candidate != &paneView();
             candidate = candidate->nextInFocusChain()) {
            if (paneView().isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus)
                && candidate->isVisible() && candidate->isEnabled())
                return candidate;
        }
        return nullptr;
    }
    // Whether the focus is on a control of the pane shown, which a reader heard (focusUtterances())
    // after the pane's page: the group named `title`.
    bool focusLandedInPane(const ReaderListening& reader, const QString& title)
    {
        QWidget* control = focus();
        if (!control || !paneView().isAncestorOf(control) || control->focusPolicy() == Qt::NoFocus) return false;
        const QStringList heard = reader.focusUtterances();
        return !heard.isEmpty() && heard.last().startsWith(QStringLiteral("Grouping %1 > ").arg(title));
    }

    // The pane of a row of the list.
    static QString paneOf(const QModelIndex& row)
    {
        const PPSiderbarItemRef item = SidebarListModel::rowAt(row);
        return item && item->bundle() ? item->bundle()->identifier : QString();
    }
};

// Keys as Qt's bridge to assistive technology delivers them while a reader listens: each key press
// and release from the window system is held back until the technology's registry has seen it, then
// delivered again, in order, to where it went (deliver(), all or the first few).
class HeldKeys : public QObject {
public:
    HeldKeys() { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldKeys() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        deliver();
    }

    void deliver(size_t count = SIZE_MAX)
    {
        count = std::min(count, m_held.size());
        for (size_t i = 0; i < count; ++i) {
            auto& [to, key] = m_held[i];
            if (to) QCoreApplication::postEvent(to, key.release());
        }
        m_held.erase(m_held.begin(), m_held.begin() + qsizetype(count));
        QCoreApplication::sendPostedEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->spontaneous() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        m_held.emplace_back(watched,
            std::make_unique<QKeyEvent>(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> m_held;
};

// What a reader says of an element, and what is wrong with it for a reader.
struct Element {
    QString path;
    QAccessible::Role role;
    QString name;
    QString value;
    QAccessible::State state;
    // The name of the label that labels it, if one does.
    QString label;
};

bool isInteractive(const Element& element)
{
    switch (element.role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::Cell:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
        return true;
    default:
        return element.state.focusable;
    }
}

// Every element that a reader reaches from the interface: shown ones only (the pages of a stack that
// are not shown are not there for a reader either).
void collect(QAccessibleInterface* iface, const QString& path, QList<Element>& elements, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 40) return;
    const QAccessible::State state = iface->state();
    if (state.invisible) return;
    const QString here = path + QLatin1Char('/') + QString::number(int(iface->role()), 16) + QLatin1Char(':')
        + (iface->object() ? iface->object()->objectName() : QString());
    const auto labels = iface->relations(QAccessible::Label);
    elements.append({ here, iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Value), state,
        labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name) });
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), here, elements, depth + 1);
}

// The faults a reader meets: an interactive element without a name, a combo box without a label (it is
// named by its choice), a separator that takes the focus.
QStringList readerFaults(const QList<Element>& elements)
{
    QStringList faults;
    for (const Element& element : elements) {
        if (isInteractive(element) && element.name.trimmed().isEmpty())
            faults << QStringLiteral("no name: ") + element.path;
        if (element.role == QAccessible::ComboBox && element.label.trimmed().isEmpty())
            faults << QStringLiteral("combo box \"%1\" without a label: %2").arg(element.name, element.path);
        if (element.role == QAccessible::Separator && element.state.focusable)
            faults << QStringLiteral("focusable separator: ") + element.path;
    }
    return faults;
}

} // namespace

TEST_F(WindowUseTest, TheWindowWorksFromTheKeyboardAlone)
{
    // The extensions' search items are filed at low priority after the first page: the text is typed
    // once the index knows it, so that Return meets results.
    auto hits = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sidebarSearchQuery().search(
                QStringLiteral("netw"), [hits](const QList<SXItem>& found) { *hits = *hits || !found.isEmpty(); });
            QTest::qWait(50);
            return hits->load();
        },
        kLimit));
    sidebarSearchQuery().cancelSearchQuery();

    // Ctrl+F, a text, Return at once: the first result opens once it is there.
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(focus(), sidebar().searchField());
    type(QStringLiteral("netw"));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sidebar().list()->firstRow().data(SidebarItemModel::HighlightedTextRole).toString()
                == QStringLiteral("netw");
        },
        kLimit));
    const QString found = paneOf(sidebar().list()->firstRow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(found); }, kLimit))
        << "Return did not open the first result, " << found.toStdString();
    saveScreenshot(QStringLiteral("search"), window());

    // Another text (the opened pane may have taken the focus: Ctrl+F again); Down goes to its first
    // result without opening it, Return opens it.
    ASSERT_TRUE(searchFor(QStringLiteral("displ")));
    press(Qt::Key_Down);
    ASSERT_EQ(focus(), sidebar().list());
    ASSERT_TRUE(SidebarListView::isRow(sidebar().list()->currentIndex()));
    EXPECT_EQ(sidebar().list()->currentIndex(), sidebar().list()->firstRow());
    const QString first = paneOf(sidebar().list()->currentIndex());
    ASSERT_NE(first, found);
    EXPECT_TRUE(shows(found)) << "moving onto a result opened it";
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(first); }, kLimit)) << first.toStdString();

    // Escape goes back to the field with its text, a second one clears it, a third goes to the list.
    press(Qt::Key_Escape);
    ASSERT_EQ(focus(), sidebar().searchField());
    EXPECT_EQ(sidebar().searchField()->text(), QStringLiteral("displ"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(sidebar().searchField()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));
    press(Qt::Key_Escape);
    ASSERT_EQ(focus(), sidebar().list());

    // End and Home: the last and the first row, each opened.
    press(Qt::Key_End);
    const QString last = paneOf(sidebar().list()->lastRow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(last); }, kLimit)) << last.toStdString();
    press(Qt::Key_Home);
    const QString top = paneOf(sidebar().list()->firstRow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(top); }, kLimit)) << top.toStdString();

    // Alt+Left goes back, Alt+Right forward again, the Back key back.
    press(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(last); }, kLimit)) << "Alt+Left did not go back";
    press(Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(top); }, kLimit)) << "Alt+Right did not go forward";
    press(Qt::Key_Back);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(last); }, kLimit)) << "the Back key did not go back";
}

// Page Up and Page Down move by a page of rows, across the gaps between sections, in either direction
// alike: from one end of the list to the other, each press moves on by at most a page and, but for the
// last, by more than half of one.
TEST_F(WindowUseTest, PageUpAndPageDownCrossSectionsAlike)
{
    SidebarListView& list = *sidebar().list();
    list.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus() == &list; }, kLimit));
    const int page = list.viewport()->height();
    ASSERT_GT(list.verticalScrollBar()->maximum(), 0) << "the list is longer than a page";
    // How far a move went, measured as it is made: the pane it opens may add rows soon after.
    int moved = 0;
    QObject measuring;
    QObject::connect(list.selectionModel(), &QItemSelectionModel::currentChanged, &measuring,
        [&](const QModelIndex& now, const QModelIndex& before) {
            moved = list.visualRect(now).top() - list.visualRect(before).top();
        });

    const struct {
        Qt::Key from;
        Qt::Key key;
        bool up;
    } walks[] = { { Qt::Key_End, Qt::Key_PageUp, true }, { Qt::Key_Home, Qt::Key_PageDown, false } };
    QList<int> presses;
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.up ? "Page Up from the end" : "Page Down from the start");
        press(walk.from);
        const QModelIndex end = walk.up ? list.firstRow() : list.lastRow();
        int count = 0;
        while (list.currentIndex() != end && count < 100) {
            const QPersistentModelIndex before = list.currentIndex();
            moved = 0;
            press(walk.key);
            ++count;
            const QModelIndex after = list.currentIndex();
            ASSERT_NE(after, QModelIndex(before)) << "the key did nothing at " << paneOf(before).toStdString();
            ASSERT_TRUE(SidebarListView::isRow(after));
            const std::string step = paneOf(before).toStdString() + " to " + paneOf(after).toStdString();
            EXPECT_EQ(moved < 0, walk.up) << step;
            EXPECT_LE(std::abs(moved), page) << step;
            if (after != end) {
                EXPECT_GT(std::abs(moved), page / 2) << step;
            }
        }
        EXPECT_EQ(list.currentIndex(), end);
        presses << count;
    }
    EXPECT_LE(std::abs(presses.at(0) - presses.at(1)), 1) << "up " << presses.at(0) << ", down " << presses.at(1);
}

// A pane chosen in the View menu takes the focus: its first control, or, while its page has none yet
// (About's rows come a turn later), the page itself, named by the pane shown rather than left for a
// reader to announce as nothing. The focus moves once, to where it ends: not through the search field or
// the host's note while the pane is replaced.
TEST_F(WindowUseTest, APaneThatTakesTheFocusIsNamedToAReader)
{
    const QString about = QStringLiteral("com.kelvane.Quenlor.AboutExtension");
    PreferencePaneView& paneView = app().contentView().paneView();
    for (const QString& pane : { about, kNetwork }) {
        Q_EMIT app().viewMenu()->aboutToShow();
        QAction* entry = nullptr;
        for (QAction* action : app().paneEntries())
            if (action->data().toString() == pane) entry = action;
        ASSERT_TRUE(entry) << pane.toStdString();
        ReaderListening reader;
        entry->trigger();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return windowShowsPane(app(), pane) && paneView.isAncestorOf(focus()); }, kLimit))
            << pane.toStdString();
        // Late rows and the page's own refreshes come and go without moving the focus again.
        QTest::qWait(300);
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(focus());
        ASSERT_TRUE(focused);
        // A control by its own name; the page, which takes no focus of its own accord, by the pane shown.
        if (focus()->focusPolicy() == Qt::NoFocus)
            EXPECT_EQ(focused->text(QAccessible::Name), entry->text()) << pane.toStdString();
        else
            EXPECT_FALSE(focused->text(QAccessible::Name).isEmpty()) << focus()->metaObject()->className();
        // Whatever the focus ends on, the page that holds the pane is named by it.
        for (QWidget* page = focus(); page && page != &paneView; page = page->parentWidget()) {
            if (!page->accessibleName().isEmpty() && page->focusPolicy() == Qt::NoFocus) {
                EXPECT_EQ(page->accessibleName(), entry->text()) << page->metaObject()->className();
            }
        }
        EXPECT_EQ(reader.focusEvents().size(), 1) << reader.focusEvents().join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(WindowUseTest, TabStopsAreNamedAndShowTheirFocus)
{
    // A pane with controls of every kind, and a history behind it so that Back takes the focus too.
    ASSERT_TRUE(selectPaneAndWait(app(), kDisplays));
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    ASSERT_TRUE(QTest::qWaitFor([&] { return content().toolbar().backButton()->isEnabled(); }, kLimit));
    sidebar().searchField()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    QList<QWidget*> stops;
    QWidget* start = focus();
    ASSERT_EQ(start, sidebar().searchField());
    QImage startFocused = start->grab().toImage();
    for (int step = 0; step < 200; ++step) {
        QWidget* stop = focus();
        ASSERT_TRUE(stop);
        stops << stop;
        const QString where = QStringLiteral("stop %1 (%2 %3)")
                                  .arg(step)
                                  .arg(QLatin1String(stop->metaObject()->className()), stop->objectName());
        EXPECT_TRUE(stop->isVisible() && window().isAncestorOf(stop)) << where.toStdString();
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(stop);
        ASSERT_TRUE(spoken) << where.toStdString();
        QString name = spoken->text(QAccessible::Name);
        if (QAccessibleInterface* child = spoken->focusChild(); child && child != spoken)
            name = child->text(QAccessible::Name);
        EXPECT_FALSE(name.trimmed().isEmpty()) << "unnamed " << where.toStdString();

        // The focus is seen: the stop looks different once the focus has left it.
        const QImage focused = stop == start ? startFocused : stop->grab().toImage();
        press(Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_NE(focused, stop->grab().toImage()) << "no visible focus at " << where.toStdString();
        if (focus() == start) break;
    }
    ASSERT_EQ(focus(), start) << "Tab did not come round to the search field";
    EXPECT_TRUE(stops.contains(sidebar().list()));
    EXPECT_TRUE(stops.contains(content().toolbar().backButton()));
    EXPECT_TRUE(std::any_of(stops.cbegin(), stops.cend(), [&](QWidget* stop) { return paneView().isAncestorOf(stop); }))
        << "no control of the pane was reached";
}

TEST_F(WindowUseTest, ReadersFindNamesRolesAndNoFocusableSeparators)
{
    // The window with an extension's page: every interactive element named, combo boxes labelled by what
    // they set, headings as headings, the sidebar's gaps as separators that take no focus.
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    QList<Element> elements;
    collect(QAccessible::queryAccessibleInterface(&window()), QString(), elements);
    QStringList faults = readerFaults(elements);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    const auto count = [&](const std::function<bool(const Element&)>& test) {
        return std::count_if(elements.cbegin(), elements.cend(), test);
    };
    EXPECT_GT(count([](const Element& e) { return e.role == QAccessible::ComboBox; }), 0);
    EXPECT_GT(count([](const Element& e) { return e.role == QAccessible::Heading; }), 1);
    EXPECT_GT(count([](const Element& e) { return e.role == QAccessible::Separator; }), 0);
    const auto rows = count([](const Element& e) { return e.role == QAccessible::ListItem; });
    EXPECT_GT(rows, 10);

    // A row activates: its press action opens its pane.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar().list());
    ASSERT_TRUE(list);
    const QModelIndex displays = sidebar().listModel().indexOf(kDisplays);
    QAccessibleInterface* row = list->child(sidebar().list()->entryOf(displays));
    ASSERT_TRUE(row && row->actionInterface());
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kDisplays); }, kLimit));

    // A legacy pane's page (legacy panes come once the extensions are there).
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    ASSERT_TRUE(selectPaneAndWait(app(), kLegacyPane));
    elements.clear();
    collect(QAccessible::queryAccessibleInterface(&paneView()), QString(), elements);
    faults = readerFaults(elements);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(count([](const Element& e) { return isInteractive(e); }), 2);
    // Its page is a group named by the pane, headed by its title as an extension's page is.
    const QString legacyName = PPCenter::shared().ppBundleMap().value(kLegacyPane)->iconLabel().get();
    EXPECT_EQ(count([&](const Element& e) { return e.role == QAccessible::Grouping && e.name == legacyName; }), 1);
    EXPECT_EQ(count([&](const Element& e) { return e.role == QAccessible::Heading && e.name == legacyName; }), 1);
}

TEST_F(WindowUseTest, ShortcutsKeepTheirPlaceAmongTheKeysAReaderHoldsBack)
{
    ASSERT_TRUE(selectPaneAndWait(app(), kDisplays));
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    sidebar().list()->setFocus(Qt::OtherFocusReason);
    QWindow* shown = window().windowHandle();
    // A key as the window system sends it (the modifiers held before it: not Alt's own press, but its
    // release).
    const auto key = [&](bool down, Qt::Key code, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
        QTest::simulateEvent(shown, down, code, modifiers, text, false);
    };
    ReaderListening reader;
    HeldKeys held;

    // Alt+V opens the View menu; Alt's press comes after V's and leaves it open. Down then moves in
    // the menu, not in the sidebar.
    key(true, Qt::Key_Alt, Qt::NoModifier);
    key(true, Qt::Key_V, Qt::AltModifier, QStringLiteral("v"));
    key(false, Qt::Key_V, Qt::AltModifier, QStringLiteral("v"));
    key(false, Qt::Key_Alt, Qt::AltModifier);
    held.deliver();
    ASSERT_EQ(QApplication::activePopupWidget(), app().viewMenu()) << "the View menu did not stay open";
    press(Qt::Key_Down);
    held.deliver();
    EXPECT_TRUE(app().viewMenu()->activeAction());
    EXPECT_TRUE(shows(kNetwork));
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    held.deliver();
    ASSERT_FALSE(QApplication::activePopupWidget());
    sidebar().list()->setFocus(Qt::OtherFocusReason);

    // Alt+Left goes back, and the menu bar is left alone, although Alt's press comes back before
    // its release (and Left's) does.
    key(true, Qt::Key_Alt, Qt::NoModifier);
    key(true, Qt::Key_Left, Qt::AltModifier);
    key(false, Qt::Key_Left, Qt::AltModifier);
    held.deliver(1);
    key(false, Qt::Key_Alt, Qt::AltModifier);
    held.deliver();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kDisplays); }, kLimit)) << "Alt+Left did not go back";
    EXPECT_EQ(focus(), sidebar().list());
    EXPECT_FALSE(window().menuBar()->activeAction()) << "the menu bar holds the keyboard";
}

TEST_F(WindowUseTest, AReaderHearsTheRowTheSidebarFocuses)
{
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    const QModelIndex chosen = sidebar().listModel().indexOf(kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar().list()->selectionModel()->isSelected(chosen); }, kLimit));
    ReaderListening reader;
    const auto lastFocus = [&] { return reader.focusEvents().value(reader.focusEvents().size() - 1); };
    const auto row = [](const QModelIndex& index) {
        return QStringLiteral("%1 %2").arg(
            QString::number(int(QAccessible::ListItem), 16), index.data(Qt::AccessibleTextRole).toString());
    };

    // Tab from the search field into the sidebar: after the list, its chosen row.
    sidebar().searchField()->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(focus(), sidebar().list());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastFocus() == row(chosen); }, kLimit))
        << reader.focusEvents().join(QStringLiteral(", ")).toStdString();

    // Down from the search field into its results: after the list, the first result.
    ASSERT_TRUE(searchFor(QStringLiteral("displ")));
    press(Qt::Key_Down);
    ASSERT_EQ(focus(), sidebar().list());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastFocus() == row(sidebar().list()->firstRow()); }, kLimit))
        << reader.focusEvents().join(QStringLiteral(", ")).toStdString();
}

TEST_F(WindowUseTest, RowsSpeakTheirNumberAndTheirPane)
{
    const SidebarListModel& rows = sidebar().listModel();
    const auto spoken
        = [](const QModelIndex& row) { return row.data(Qt::AccessibleTextRole).toString().toStdString(); };

    // The root's follow-up row, with its one notification (in the whole sidebar).
    SidebarViewModel::shared().setSearchString(QString());
    const auto followUp = [&] {
        return rows.indexOf(
            QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension*finish-account-setup"));
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const PPSiderbarItemRef row = SidebarListModel::rowAt(followUp());
            return row && row->badgeCount == 1;
        },
        kLimit));
    EXPECT_EQ(spoken(followUp()), "Finish setting up your account, 1 notification");

    // Results inside panes name their pane.
    ASSERT_TRUE(searchFor(QStringLiteral("used")));
    std::vector<std::string> anchors;
    for (QModelIndex row = sidebar().list()->firstRow(); row.isValid(); row = sidebar().list()->indexBelow(row)) {
        const PPSiderbarItemRef item = SidebarListModel::rowAt(row);
        if (!item || !item->searchAnchor) continue;
        anchors.push_back(spoken(row));
        const QString pane = item->bundle()->iconLabel().get();
        if (item->label() != pane) {
            EXPECT_EQ(spoken(row), (item->label() + QStringLiteral(", in ") + pane).toStdString());
        }
    }
    EXPECT_NE(std::find(anchors.cbegin(), anchors.cend(), "Used, in Storage"), anchors.cend());
}

namespace {

// What a reader says of an element when it takes the focus: the labels that label it, then its name
// (a label is read by its name; a reader leaves out the description of a label).
QString saidOnFocus(QWidget* widget)
{
    QAccessibleInterface* element = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    if (!element) return {};
    QStringList said;
    for (const auto& [label, relation] : element->relations(QAccessible::Label))
        said << label->text(QAccessible::Name);
    said << element->text(QAccessible::Name);
    return said.join(QLatin1Char(' '));
}

} // namespace

// Signing in from the keyboard: Sign In is heard with the account's state beside it, once. The page that
// asks for the name has its field focused and described by the page's instruction, its own back button is
// told apart from the toolbar's Back, and the outcome takes the focus for a reader to hear, each text once,
// and shows it. Back on the account's page the focus is on the account's name. Signing out the same way
// asks first, and its outcome is heard too.
TEST_F(WindowUseTest, SigningInAndOutFromTheKeyboardKeepsTheFocusAndIsHeard)
{
    const PPSiderbarItemRef account = SidebarListModel::rowAt(sidebar().list()->firstRow());
    ASSERT_TRUE(account && account->isKelvaneID);
    ASSERT_TRUE(selectPaneAndWait(app(), account->id));
    lodrin::extensions::SettingsExtensionHostView* view = paneView().hostView();
    const auto page = [&] { return view->controller()->currentPage(); };
    const auto rowHasFocus = [&](const QString& row) {
        QWidget* widget = view->rowWidget(row);
        return widget && focus() && widget->isAncestorOf(focus());
    };
    const auto spoken = [](QWidget* widget) {
        QAccessibleInterface* element = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
        return element ? element->text(QAccessible::Name) : QString();
    };
    // A reader also says the page's loose texts as the focus comes into it: shown labels tied to nothing.
    const auto looseTexts = [&] {
        QStringList texts;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(label);
            if (label->isVisible() && element && element->role() == QAccessible::StaticText
                && element->relations().isEmpty())
                texts << element->text(QAccessible::Name);
        }
        return texts;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rowWidget(QStringLiteral("SignIn")); }, kLimit));
    QWidget* signIn = view->rowWidget(QStringLiteral("SignIn"))->findChild<QPushButton*>();
    signIn->setFocus(Qt::TabFocusReason);
    // The state beside Sign In is heard with it, first in its description, and once: not as loose text too.
    const QString description = QAccessible::queryAccessibleInterface(signIn)->text(QAccessible::Description);
    EXPECT_TRUE(description.startsWith(QStringLiteral("Not signed in. "))) << description.toStdString();
    const QString saidOfSignIn = (looseTexts() << saidOnFocus(signIn) << description).join(QLatin1Char(' '));
    EXPECT_EQ(saidOfSignIn.count(QStringLiteral("Not signed in")), 1) << saidOfSignIn.toStdString();
    ReaderListening reader;
    const auto heard = [&](const QString& name) {
        return std::any_of(reader.heard.cbegin(), reader.heard.cend(),
            [&](const ReaderListening::Heard& e) { return e.type == QAccessible::Focus && e.name == name; });
    };

    // Space on Sign In: the page that asks for the name, with the field focused.
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page()->id == QLatin1String("SignIn") && rowHasFocus(QStringLiteral("AccountName")); }, kLimit))
        << (focus() ? focus()->metaObject()->className() : "no focus");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(focus()));
    EXPECT_TRUE(heard(QStringLiteral("Account"))) << reader.focusEvents().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(focus())->text(QAccessible::Description),
        QStringLiteral("Enter the name of your account, then press Return."));
    // The instruction is not one of the page's loose texts, or it would be heard twice.
    EXPECT_FALSE(looseTexts().contains(QStringLiteral("Enter the name of your account, then press Return.")))
        << looseTexts().join(QStringLiteral(" | ")).toStdString();
    // Its own back button says where it goes; the toolbar's Back goes back in the history.
    QToolButton* pageBack = nullptr;
    for (QToolButton* button : view->findChildren<QToolButton*>())
        if (button->isVisible()) pageBack = button;
    ASSERT_TRUE(pageBack);
    EXPECT_EQ(pageBack->accessibleName(), QStringLiteral("Back to Kelvane Account"));
    EXPECT_NE(pageBack->accessibleName(), content().toolbar().backButton()->accessibleName());
    saveScreenshot(QStringLiteral("account-sign-in-page"), window());

    // A name and Return: the outcome takes the focus and is heard.
    type(QStringLiteral("ada"));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowHasFocus(QStringLiteral("SignedIn")); }, kLimit))
        << (focus() ? focus()->metaObject()->className() : "no focus");
    EXPECT_TRUE(accountServices().hasPrimaryAccount());
    EXPECT_EQ(spoken(focus()), QStringLiteral("You are signed in."));
    EXPECT_EQ(saidOnFocus(focus()), QStringLiteral("You are signed in."));
    EXPECT_TRUE(heard(QStringLiteral("You are signed in.")))
        << reader.focusEvents().join(QStringLiteral(", ")).toStdString();
    // The row shows that it has the focus: it looks different once the focus has left it.
    QWidget* signedIn = view->rowWidget(QStringLiteral("SignedIn"));
    const QImage focusedLook = signedIn->grab().toImage();

    // Back on the account's page: the focus on the account's name, which a reader says with its label.
    pageBack->setFocus(Qt::TabFocusReason);
    EXPECT_NE(signedIn->grab().toImage(), focusedLook) << "no visible focus on the outcome";
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowHasFocus(QStringLiteral("Account")); }, kLimit))
        << (focus() ? focus()->metaObject()->className() : "no focus");
    EXPECT_EQ(saidOnFocus(focus()), QStringLiteral("Account ada"));
    EXPECT_TRUE(heard(QStringLiteral("ada"))) << reader.focusEvents().join(QStringLiteral(", ")).toStdString();

    // Sign Out asks, Return answers it: signed out, which is heard.
    view->rowWidget(QStringLiteral("SignOut"))->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, kLimit));
    EXPECT_TRUE(accountServices().hasPrimaryAccount());
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, kLimit));
    // The window is active again once the question is gone, as the window manager makes it.
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accountServices().hasPrimaryAccount(); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowHasFocus(QStringLiteral("SignedOut")); }, kLimit))
        << (focus() ? focus()->metaObject()->className() : "no focus");
    EXPECT_EQ(saidOnFocus(focus()), QStringLiteral("Not signed in"));
    EXPECT_TRUE(heard(QStringLiteral("Not signed in")))
        << reader.focusEvents().join(QStringLiteral(", ")).toStdString();
    // The focus came back from the question, and a reader says the page around it: the outcome is
    // what has the focus there, not loose text said before it too.
    EXPECT_FALSE(looseTexts().contains(QStringLiteral("Not signed in")))
        << looseTexts().join(QStringLiteral(" | ")).toStdString();
}

// A pane opened from a pane chosen among search results: the list's selection follows the pane shown,
// selects nothing while the results leave the pane's row out, and selects that row when the search
// goes; each row's pane opens from the keyboard then.
TEST_F(WindowUseTest, TheSidebarSelectionFollowsThePaneShownDuringASearch)
{
    SidebarListView& list = *sidebar().list();
    const PPSiderbarItemRef account = SidebarListModel::rowAt(list.firstRow());
    ASSERT_TRUE(account && account->isKelvaneID);
    ASSERT_FALSE(accountServices().hasPrimaryAccount());
    const auto selectedRows = [&] {
        QStringList rows;
        for (const QModelIndex& row : list.selectionModel()->selectedRows())
            rows << SidebarListModel::rowAt(row)->id;
        return rows;
    };

    // Ctrl+F, "general", Down, Return: the General pane.
    ASSERT_TRUE(searchFor(QStringLiteral("general")));
    press(Qt::Key_Down);
    ASSERT_EQ(focus(), &list);
    ASSERT_EQ(paneOf(list.currentIndex()), kGeneral);
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kGeneral); }, kLimit));

    // Space on its Coverage button asks for the account; Return on the sheet's Sign In opens the
    // account pane, which the results leave out: no row is selected.
    QWidget* coverage = paneView().hostView()->rowWidget(QStringLiteral("Coverage"));
    ASSERT_TRUE(coverage && coverage->findChild<QPushButton*>());
    coverage->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().signInSheet() && content().signInSheet()->isVisible(); }, kLimit));
    QTest::keyClick(content().signInSheet(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(account->id); }, kLimit));
    QApplication::setActiveWindow(&window());
    ASSERT_FALSE(sidebar().listModel().indexOf(account->id).isValid()) << "the results show the account's row";
    ASSERT_TRUE(QTest::qWaitFor([&] { return selectedRows().isEmpty(); }, kLimit))
        << selectedRows().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(SidebarViewModel::shared().selectedBundleID(), account->id);

    // Ctrl+F, Escape twice: the whole list, the account's row selected and focused; Return on General
    // opens General.
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(focus(), sidebar().searchField());
    press(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SidebarViewModel::shared().searchStringIsEmpty(); }, kLimit));
    press(Qt::Key_Escape);
    ASSERT_EQ(focus(), &list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selectedRows() == QStringList { account->id }; }, kLimit))
        << selectedRows().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(list.currentIndex(), sidebar().listModel().indexOf(account->id));
    list.selectionModel()->setCurrentIndex(sidebar().listModel().indexOf(kGeneral), QItemSelectionModel::NoUpdate);
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kGeneral); }, kLimit));
    EXPECT_EQ(selectedRows(), QStringList { kGeneral });
}

// A pane reached from inside another (the focus on one of its controls: Alt+Left, Alt+Right, a View-menu
// entry; from an extension's page or a legacy pane's) takes the focus to its first control, and a reader
// names the pane it arrived in before the control, as it names the row when a pane is chosen in the
// sidebar: the focus comes into the pane's page, a group named by the pane.
TEST_F(WindowUseTest, APaneReachedFromInsideAnotherIsNamedToAReader)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    for (const QString& pane : { kLegacyPane, kDisplays, kNetwork })
        ASSERT_TRUE(selectPaneAndWait(app(), pane)) << pane.toStdString();
    const auto title
        = [](const QString& pane) { return PPCenter::shared().ppBundleMap().value(pane)->iconLabel().get(); };
    const auto viewMenuEntry = [&](const QString& pane) {
        Q_EMIT app().viewMenu()->aboutToShow();
        for (QAction* action : app().paneEntries())
            if (action->data().toString() == pane) return action;
        return static_cast<QAction*>(nullptr);
    };
    // Network's Firewall first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paneView().hostView()->rowWidget(QStringLiteral("Firewall")); }, kLimit));
    paneView().hostView()->rowWidget(QStringLiteral("Firewall"))->findChild<QComboBox*>()->setFocus(Qt::TabFocusReason);

    const struct {
        const char* how;
        std::function<void()> go;
        QString to;
    } steps[] = {
        { "Alt+Left from an extension's page", [&] { press(Qt::Key_Left, Qt::AltModifier); }, kDisplays },
        { "Alt+Left to a legacy pane", [&] { press(Qt::Key_Left, Qt::AltModifier); }, kLegacyPane },
        { "Alt+Right from a legacy pane", [&] { press(Qt::Key_Right, Qt::AltModifier); }, kDisplays },
        { "a View-menu entry", [&] { viewMenuEntry(kNetwork)->trigger(); }, kNetwork },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        QWidget* from = focus();
        ASSERT_TRUE(from && paneView().isAncestorOf(from));
        ReaderListening reader;
        step.go();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return shows(step.to) && focusLandedInPane(reader, title(step.to)); }, kLimit))
            << "focus on " << (focus() ? focus()->metaObject()->className() : "nothing")
            << "; heard: " << reader.focusUtterances().join(QStringLiteral(" | ")).toStdString();
    }
}

// A legacy pane visited again: its main view, moved into the view made for the new visit, is told to
// readers as moved, with its new parent. A reader keeps the parent it read at the first visit and, that
// one gone, says nothing of the pane the focus arrives in.
TEST_F(WindowUseTest, ALegacyPaneVisitedAgainIsToldToReadersWhereItIs)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    for (const QString& pane : { kLegacyPane, kDisplays })
        ASSERT_TRUE(selectPaneAndWait(app(), pane)) << pane.toStdString();
    ReaderListening reader;
    ToldToReaders told;
    ASSERT_TRUE(told.isListening());

    ASSERT_TRUE(selectPaneAndWait(app(), kLegacyPane));
    auto* view = qobject_cast<QScrollArea*>(paneView().bundle()->legacyContentView());
    ASSERT_TRUE(view && view->widget());
    QAccessibleInterface* mainView = QAccessible::queryAccessibleInterface(view->widget());
    ASSERT_TRUE(mainView && mainView->parent());
    const QString parent = ToldToReaders::pathOf(mainView->parent());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return told.wasTold(view->widget(), QStringLiteral("accessible-parent"), parent); }, kLimit))
        << "told, the parent " << parent.toStdString() << " expected:\n"
        << told.describe();
}

// The history walked with the focus staying where it was, on what says nothing new (the toolbar's Back
// or Forward pressed from the keyboard; the sidebar's row with Alt+Left or Alt+Right between pages of
// its pane; the search field): the window's new name is told, which a reader says of the active window.
TEST_F(WindowUseTest, TheHistoryWalkedWithTheFocusStayingTellsTheWindowsNewName)
{
    ASSERT_TRUE(selectPaneAndWait(app(), kDisplays));
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    QWidget* advanced = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (advanced = paneView().hostView()->rowWidget(QStringLiteral("Advanced"))) != nullptr; }, kLimit));
    advanced->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    // The Advanced page, and the history has it: Back's menu lists Network, then Displays (then the
    // panes of the tests before).
    PaneToolbar& toolbar = content().toolbar();
    const auto wayBack = [&] {
        QStringList titles;
        QMenu* menu = toolbar.backButton()->menu();
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions())
            titles << action->text();
        return titles;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window().windowTitle() == QLatin1String("Advanced")
                && wayBack().mid(0, 2) == QStringList { QStringLiteral("Network"), QStringLiteral("Displays") };
        },
        kLimit))
        << window().windowTitle().toStdString() << "; back: " << wayBack().join(QStringLiteral(", ")).toStdString();

    ReaderListening reader;
    ToldToReaders told;
    ASSERT_TRUE(told.isListening());
    QWidget* list = sidebar().list();
    QWidget* back = toolbar.backButton();
    QWidget* forward = toolbar.forwardButton();
    const struct {
        const char* how;
        QWidget* focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString title;
    } steps[] = {
        { "Alt+Left in the sidebar, to the pane's first page", list, Qt::Key_Left, Qt::AltModifier, "Network" },
        { "Alt+Right in the sidebar, to the pane's Advanced page", list, Qt::Key_Right, Qt::AltModifier, "Advanced" },
        { "Back on the toolbar, to another page of the pane", back, Qt::Key_Space, Qt::NoModifier, "Network" },
        { "Back on the toolbar, to another pane", back, Qt::Key_Space, Qt::NoModifier, "Displays" },
        { "Forward on the toolbar, to another pane", forward, Qt::Key_Space, Qt::NoModifier, "Network" },
        { "Alt+Left in the search field, to another pane", sidebar().searchField(), Qt::Key_Left, Qt::AltModifier,
            "Displays" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        ASSERT_TRUE(QTest::qWaitFor([&] { return step.focused->isEnabled(); }, kLimit));
        step.focused->setFocus(Qt::TabFocusReason);
        told.told.clear();
        press(step.key, step.modifiers);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return told.wasTold(&window(), QStringLiteral("accessible-name"), step.title); }, kLimit))
            << "the window shows " << window().windowTitle().toStdString() << "; told:\n"
            << told.describe();
        EXPECT_EQ(focus(), step.focused);
    }
}

// Alt+Right with nothing ahead in the history (the pane just chosen) does nothing: the focused control
// keeps the focus and its value, where the key went on to it as an arrow (a check box moved the focus
// on, round to the search field, and a slider took a step).
TEST_F(WindowUseTest, AltRightWithNothingAheadLeavesTheFocusedControlAlone)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    const struct {
        const char* control;
        QString pane;
        std::function<QWidget*()> find;
    } cases[] = {
        { "a legacy pane's check box", kLegacyPane, [&] { return firstPaneControl(); } },
        { "an extension's slider", kDisplays,
            [&] {
                QWidget* row = paneView().hostView()->rowWidget(QStringLiteral("Brightness"));
                return row ? static_cast<QWidget*>(row->findChild<QSlider*>()) : nullptr;
            } },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.control);
        ASSERT_TRUE(selectPaneAndWait(app(), test.pane));
        QWidget* control = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (control = test.find()) && control->isEnabled(); }, kLimit));
        ASSERT_FALSE(content().toolbar().forwardButton()->isEnabled());
        control->setFocus(Qt::TabFocusReason);
        auto* slider = qobject_cast<QSlider*>(control);
        const int value = slider ? slider->value() : 0;
        // (Delivered at once: a control that takes the key takes it as it comes.)
        press(Qt::Key_Right, Qt::AltModifier);
        EXPECT_EQ(focus(), control) << (focus() ? focus()->metaObject()->className() : "no focus");
        EXPECT_EQ(slider ? slider->value() : 0, value);
        EXPECT_TRUE(shows(test.pane));
    }
}

// A Tab round through the window with Network shown: a reader names no container that only lays out the
// window (no stacked page, no toolbar by its role), and names the pane once, as the focus comes into it.
TEST_F(WindowUseTest, ATabRoundNamesThePaneOnceAndNoLayout)
{
    // A history behind Network, so that Back takes the focus too.
    ASSERT_TRUE(selectPaneAndWait(app(), kDisplays));
    ASSERT_TRUE(selectPaneAndWait(app(), kNetwork));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().toolbar().backButton()->isEnabled() && firstPaneControl(); }, kLimit));
    QLineEdit* start = sidebar().searchField();
    start->setFocus(Qt::TabFocusReason);
    ReaderListening reader;
    for (int step = 0; step < 100; ++step) {
        press(Qt::Key_Tab);
        if (focus() == start) break;
    }
    ASSERT_EQ(focus(), start) << "Tab did not come round to the search field";
    QStringList containers;
    for (const QString& utterance : reader.focusUtterances()) {
        QStringList said = utterance.split(QStringLiteral(" > "));
        said.removeLast();
        containers << said;
    }
    EXPECT_EQ(containers, QStringList { QStringLiteral("Grouping Network") })
        << reader.focusUtterances().join(QStringLiteral(" | ")).toStdString();
}

// A pane that another program asks for while another window is active (as tessary --pane asks: the
// window told first, then the pane center, then the window brought forward): the window comes forward
// with the focus in the pane asked for, on its first control, which a reader hears after the pane's
// name; whether the focus was in a legacy pane's page, on the toolbar's Back, or in an extension's page
// (here the window comes forward while the pane is loading).
TEST_F(WindowUseTest, APaneAskedForWhileAnotherWindowIsActiveHasTheFocusWhenTheWindowComesForward)
{
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    using lodrin::extensions::SettingsExtensionHostViewController;
    const std::shared_ptr<SettingsExtensionHostViewController>& controller = paneView().hostView()->controller();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another program"));
    other.show();

    const struct {
        const char* from;
        QString shown;
        std::function<QWidget*()> focused;
        QString asked;
        bool forwardWhileLoading;
    } starts[] = {
        { "a legacy pane's control", kLegacyPane, [&] { return firstPaneControl(); }, kDisplays, false },
        { "the toolbar's Back", kDisplays, [&] { return static_cast<QWidget*>(content().toolbar().backButton()); },
            kNetwork, false },
        { "an extension's control", kNetwork, [&] { return firstPaneControl(); }, kDisplays, true },
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.from);
        ASSERT_TRUE(selectPaneAndWait(app(), start.shown));
        QWidget* focused = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (focused = start.focused()) && focused->isEnabled(); }, kLimit));
        focused->setFocus(Qt::TabFocusReason);
        QApplication::setActiveWindow(&other);
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow() && !window().isActiveWindow(); }, kLimit));

        ReaderListening reader;
        QObject loading;
        bool forward = false;
        const auto comeForward = [&] {
            if (std::exchange(forward, true)) return;
            // Active once it is in front, as the window manager makes it.
            app().bringWindowForward();
            QApplication::setActiveWindow(&window());
        };
        if (start.forwardWhileLoading) {
            QObject::connect(controller.get(), &SettingsExtensionHostViewController::stateChanged, &loading, [&] {
                if (controller->state() == SettingsExtensionHostViewController::State::Loading) comeForward();
            });
        }
        content().paneRequested(start.asked);
        PPCenter::shared().handleTrustedKE(start.asked, nullptr);
        if (!start.forwardWhileLoading) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return shows(start.asked); }, kLimit));
            comeForward();
        }
        const QString title = PPCenter::shared().ppBundleMap().value(start.asked)->iconLabel().get();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return forward && window().isActiveWindow() && focusLandedInPane(reader, title); }, kLimit))
            << "focus on " << (focus() ? focus()->metaObject()->className() : "nothing") << " "
            << (focus() ? focus()->accessibleName().toStdString() : std::string())
            << "; heard: " << reader.focusUtterances().join(QStringLiteral(" | ")).toStdString();
    }
}

// Return and Enter (the keypad's) on a focused push button of a pane press it once, as Space does, typed
// or held down, while a reader listens (the keys come again once the reader saw them): on an extension's
// page, and on a legacy pane's (Quiet Hours, with a button of the test's: the shipped legacy panes have
// none).
TEST_F(WindowUseTest, ReturnAndEnterPressAPanesFocusedButtonOnce)
{
    const QString chronvale = QStringLiteral("com.kelvane.Chronvale-Settings.extension");
    ASSERT_TRUE(QTest::qWaitFor([] { return PPCenter::shared().ppBundleMap().contains(kLegacyPane); }, kLimit));
    const auto typed = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [this, key, modifiers] { press(key, modifiers); };
    };
    // Three repeats (the window system sends each as a release and a press) before the key comes up.
    const auto held = [&](Qt::Key key) {
        return [this, key] {
            const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
            QTest::simulateEvent(window().windowHandle(), true, key, Qt::NoModifier, text, false);
            for (int i = 0; i < 3; ++i) {
                QTest::simulateEvent(window().windowHandle(), false, key, Qt::NoModifier, text, true);
                QTest::simulateEvent(window().windowHandle(), true, key, Qt::NoModifier, text, true);
            }
            QTest::simulateEvent(window().windowHandle(), false, key, Qt::NoModifier, text, false);
        };
    };
    // The button of each pane.
    const auto backUpNow = [&]() -> QAbstractButton* {
        QWidget* row = paneView().hostView()->rowWidget(QStringLiteral("BackUpNow"));
        return row ? row->findChild<QPushButton*>() : nullptr;
    };
    QPointer<QPushButton> probe;
    const auto legacyButton = [&]() -> QAbstractButton* {
        QWidget* page = window().findChild<QWidget*>(kLegacyPane);
        if (!probe && page && page->isVisible()) {
            probe = new QPushButton(QStringLiteral("Probe"), page);
            probe->show();
        }
        return probe;
    };
    const struct {
        const char* how;
        QString pane;
        std::function<QAbstractButton*()> button;
        std::function<void()> keys;
        int presses;
    } cases[] = {
        { "Return on an extension's button", chronvale, backUpNow, typed(Qt::Key_Return), 1 },
        { "Enter on an extension's button", chronvale, backUpNow, typed(Qt::Key_Enter, Qt::KeypadModifier), 1 },
        { "Space on an extension's button", chronvale, backUpNow, typed(Qt::Key_Space), 1 },
        { "Return held on an extension's button", chronvale, backUpNow, held(Qt::Key_Return), 1 },
        { "Ctrl+Return on an extension's button", chronvale, backUpNow, typed(Qt::Key_Return, Qt::ControlModifier), 0 },
        { "Return on a legacy pane's button", kLegacyPane, legacyButton, typed(Qt::Key_Return), 1 },
        { "Enter on a legacy pane's button", kLegacyPane, legacyButton, typed(Qt::Key_Enter, Qt::KeypadModifier), 1 },
        { "Space on a legacy pane's button", kLegacyPane, legacyButton, typed(Qt::Key_Space), 1 },
        { "Return held on a legacy pane's button", kLegacyPane, legacyButton, held(Qt::Key_Return), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(selectPaneAndWait(app(), c.pane));
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (button = c.button()) && button->isVisible(); }, kLimit));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }, kLimit));
        int presses = 0;
        QObject counting;
        QObject::connect(button, &QAbstractButton::clicked, &counting, [&presses] { ++presses; });
        ReaderListening reader;
        c.keys();
        QCoreApplication::processEvents();
        EXPECT_EQ(presses, c.presses);
        EXPECT_FALSE(button->isDown());
        EXPECT_EQ(focus(), button);
    }
    delete probe;
}

// The account's Sign In from the keyboard with Return, while a reader listens: the page that asks for the
// name comes, its field focused; Return in the field signs in, as it did. Back on the account's page,
// Return on Sign Out asks once, and Return answers it.
TEST_F(WindowUseTest, ReturnSignsInAndOutFromTheAccountsPage)
{
    const PPSiderbarItemRef account = SidebarListModel::rowAt(sidebar().list()->firstRow());
    ASSERT_TRUE(account && account->isKelvaneID);
    ASSERT_TRUE(selectPaneAndWait(app(), account->id));
    lodrin::extensions::SettingsExtensionHostView* view = paneView().hostView();
    const auto page = [&] { return view->controller()->currentPage(); };
    const auto button = [&](const char* row) {
        QWidget* widget = view->rowWidget(QLatin1String(row));
        return widget ? widget->findChild<QPushButton*>() : nullptr;
    };
    const auto rowHasFocus = [&](const char* row) {
        QWidget* widget = view->rowWidget(QLatin1String(row));
        return widget && focus() && widget->isAncestorOf(focus());
    };
    ASSERT_FALSE(accountServices().hasPrimaryAccount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("SignIn"); }, kLimit));
    button("SignIn")->setFocus(Qt::TabFocusReason);
    ReaderListening reader;

    press(Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page()->id == QLatin1String("SignIn") && rowHasFocus("AccountName"); }, kLimit))
        << (focus() ? focus()->metaObject()->className() : "no focus");
    type(QStringLiteral("ada"));
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accountServices().hasPrimaryAccount(); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowHasFocus("SignedIn"); }, kLimit));

    view->controller()->popPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("SignOut"); }, kLimit));
    button("SignOut")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, kLimit));
    EXPECT_EQ(window().findChildren<QMessageBox*>().size(), 1);
    EXPECT_TRUE(accountServices().hasPrimaryAccount());
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, kLimit));
    QApplication::setActiveWindow(&window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accountServices().hasPrimaryAccount(); }, kLimit));
}
