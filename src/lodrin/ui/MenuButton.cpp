#include "lodrin/ui/MenuButton.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace lodrin::ui {

MenuButton::MenuButton(const QIcon& icon, const QString& identifier, const QString& label, QWidget* parent)
    : QToolButton(parent)
    , m_menu(new QMenu(this))
{
    setObjectName(identifier);
    setIcon(icon);
    setAccessibleName(label);
    setToolTip(label);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setPopupMode(QToolButton::DelayedPopup);
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MenuButton::fill);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_primaryAction) m_primaryAction();
    });
}

void MenuButton::fill()
{
    m_menu->clear();
    if (m_fillMenu) m_fillMenu(m_menu);
}

void MenuButton::contextMenuEvent(QContextMenuEvent* event)
{
    if (!isEnabled()) return;
    fill();
    if (!m_menu->isEmpty()) m_menu->exec(event->globalPos());
    event->accept();
}

void MenuButton::paintEvent(QPaintEvent*)
{
    // As the tool button draws itself, without the indicator of its menu (a style sheet would do the
    // same at the cost of the style sheet machinery for the whole button).
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

} // namespace lodrin::ui
