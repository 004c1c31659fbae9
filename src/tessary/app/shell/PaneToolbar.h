#pragma once
// PaneToolbar: the toolbar above the pane - the back and forward buttons (each a button with a menu
// of the history's entries; the accessibility identifiers "go back" and "go forward"; chevrons that
// follow the layout direction), the pane's title (a heading) and subtitle, and on internal builds the
// bug-report button.
//
// The buttons follow the history's published canGoBack and canGoForward; without a history they stay
// disabled. The pane host view (PreferencePaneView) sets the title, the subtitle and the bug-report
// button.
//
// Main thread.
#include "lodrin/core/reactive/Reactive.h"

#include <QToolBar>

#include <functional>

class QLabel;
class QToolButton;

namespace lodrin::ui {
class MenuButton;
}

namespace tessary {

class WindowHistory;

class PaneToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit PaneToolbar(QWidget* parent = nullptr);
    ~PaneToolbar() override;

    void setHistory(WindowHistory* history);

    void setTitle(const QString& title);
    // Rich text as the pane sends it; empty hides the subtitle line.
    void setSubtitle(const QString& subtitle);
    // Shows the bug-report button with its action; an empty action hides it.
    void setBugReportAction(std::function<void()> action);

    lodrin::ui::MenuButton* backButton() const { return m_back; }
    lodrin::ui::MenuButton* forwardButton() const { return m_forward; }
    QToolButton* bugReportButton() const { return m_bugReport; }
    QString title() const;
    QString subtitle() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateHistoryIcons();

    lodrin::ui::MenuButton* m_back;
    lodrin::ui::MenuButton* m_forward;
    QLabel* m_title;
    QLabel* m_subtitle;
    QToolButton* m_bugReport;
    QAction* m_bugReportAction = nullptr;
    std::function<void()> m_bugReportHandler;
    bool m_bugReportIconLoaded = false;
    WindowHistory* m_history = nullptr;
    lodrin::reactive::CancellableSet m_historySubscriptions;
};

} // namespace tessary
