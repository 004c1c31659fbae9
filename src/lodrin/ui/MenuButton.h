#pragma once
// A toolbar button with a primary action and a menu: a click runs the action, pressing and holding
// (or the context-menu gesture) opens the menu, which is filled afresh each time it opens. No menu
// indicator is drawn. A disabled button disables its menu with it.
//
// Main thread.
#include <QIcon>
#include <QString>
#include <QToolButton>

#include <functional>

class QMenu;

namespace lodrin::ui {

class MenuButton : public QToolButton {
    Q_OBJECT
public:
    // `identifier` names the button for accessibility and tests (its object name); `label` is its
    // accessible name and tooltip.
    MenuButton(const QIcon& icon, const QString& identifier, const QString& label, QWidget* parent = nullptr);

    void setPrimaryAction(std::function<void()> action) { m_primaryAction = std::move(action); }
    // Fills the (emptied) menu each time it is about to open; an empty menu does not open.
    void setMenuContent(std::function<void(QMenu*)> fill) { m_fillMenu = std::move(fill); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fill();

    QMenu* m_menu;
    std::function<void()> m_primaryAction;
    std::function<void(QMenu*)> m_fillMenu;
};

} // namespace lodrin::ui
