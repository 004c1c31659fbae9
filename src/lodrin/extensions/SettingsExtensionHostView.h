#pragma once
// The widget that shows a host view controller's page: a scrolling form drawn with Qt Widgets.
//
// It shows a loading state while the extension starts, an explanatory error state when the hosting failed
// (a notice, lodrin/ui/Notice.h), and a note when nothing is hosted, so its area is never empty. It follows
// pushes and pops of the extension's pages (with a back button above a pushed page, named by the page it
// goes back to), scrolls to and highlights the row of a revealed anchor, and sends what the user does to
// the controller; a button that asks first (SettingsRow::confirmation) sends its press only once the user
// confirmed. Every control carries an accessible name, and as its description what the texts without a
// value in its group state (an account's state beside Sign In), then the group's footer (a slider's
// describes its value); those texts are read with the controls, not as loose text of the page. The page's
// and the groups' titles are headings, each page is a group of its own named by its title (what a reader
// names when the focus comes into the page from outside it: from another page, the window or a menu), texts
// are shown as written ("&" included), and Tab moves through the controls in page order, each showing its
// focus; Return presses a focused button as Space does (lodrin/ui/ButtonKeys.h). A text row is read as its
// value labelled by its title, or as its title when it has no value; given the focus, it shows it too. When
// a page changes in place (same rows, new values) the widgets are updated rather than rebuilt, so focus and
// editing survive; when a page is built afresh under the keyboard focus, the focus stays with its row, or
// goes to the first new row when that row went (on another page, to its first row). The focus in what the
// view replaces (a page by another, or by the loading state) leaves it without passing through the window
// (focusLeft()). A long page draws its first rows (more than a window holds) at once and gets the others in
// the next turn of the event loop, so it shows within a frame; rowWidget() builds them at once. Its own
// texts (the states, the back button's name) are written with tr(), for the application's translators.
//
// A left mouse-down anywhere in a shown page (a control, a row, the page's title bar) is posted on
// the default notification center as receivedLeftMouseDownNotification, with the view as the sender,
// once per press; presses on the loading, error and empty states are not.
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace lodrin::ui {
class NoticeView;
}

namespace lodrin::extensions {

class ExtensionBundle;
class PageWidget;

// The icon a row shows: a theme icon by its plain name (never a file path), the theme's icon for a
// content type, or an image of the extension's bundle whose file, links followed, lies inside the
// bundle. Null when there is none.
QIcon rowIcon(const RowIcon& icon, const ExtensionBundle* bundle);

class SettingsExtensionHostView : public QWidget {
    Q_OBJECT
public:
    static inline const QString receivedLeftMouseDownNotification
        = QStringLiteral("LDRemoteViewControllerServiceViewReceivedLeftMouseDownNotification");

    // Made for a host view controller, which the view keeps alive.
    explicit SettingsExtensionHostView(
        std::shared_ptr<SettingsExtensionHostViewController> controller, QWidget* parent = nullptr);
    ~SettingsExtensionHostView() override;

    const std::shared_ptr<SettingsExtensionHostViewController>& controller() const { return m_controller; }

    // What the view shows now (for tests and accessibility).
    enum class Display { Empty, Loading, Error, Page };
    Display display() const;
    // The text of the error state: its heading, then a line of what happened and what to do.
    QString errorText() const;
    // The widget that draws the row of the shown page, when there is one.
    QWidget* rowWidget(const QString& rowId) const;
    // The row highlighted after the last reveal, empty when none.
    QString highlightedRow() const;

signals:
    // The keyboard focus was in what the view replaced, and is nowhere now: whoever asked for the new
    // content puts it there.
    void focusLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void showPage();
    void showInStack(QWidget* shown);
    // A panel for a page, with the scroll area that holds it: m_pagePanel and m_scroll.
    QWidget* makePagePanel();
    void reveal(const QString& pageId, const QString& rowId);

    std::shared_ptr<SettingsExtensionHostViewController> m_controller;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_loadingLabel = nullptr;
    lodrin::ui::NoticeView* m_error = nullptr;
    QWidget* m_pageArea = nullptr;
    QAbstractButton* m_backButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    // The panel of the page shown, named by its title, and its scroll area.
    QWidget* m_pagePanel = nullptr;
    QScrollArea* m_scroll = nullptr;
    PageWidget* m_page = nullptr;
    QString m_highlighted;
    // The press last posted: a press that its target leaves goes on to the target's parents.
    QPointer<QWidget> m_lastPressTarget;
    quint64 m_lastPressTimestamp = 0;
};

} // namespace lodrin::extensions
