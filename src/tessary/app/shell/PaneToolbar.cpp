/*
 * Builds the toolbar of the pane column: back and forward buttons, a title with a subtitle below
 * it, and a report button at the far end. The history buttons read m_history when they are used,
 * so setHistory() can exchange it without connecting them again, while their enabled state follows
 * the history's published values through m_historySubscriptions. The constructor makes the widgets
 * once, and the setters fill, show or hide them later.
 */
#include "PaneToolbar.h"

#include "tessary/app/navigation/WindowHistory.h"

#include "tessary/panes/Localization.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Icons.h"
#include "lodrin/ui/MenuButton.h"

#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tessary {

PaneToolbar::PaneToolbar(QWidget* parent)
    : QToolBar(parent)
    , m_back(
          new lodrin::ui::MenuButton(QIcon(), QStringLiteral("go back"), localizedString(QStringLiteral("Back")), this))
    , m_forward(new lodrin::ui::MenuButton(
          QIcon(), QStringLiteral("go forward"), localizedString(QStringLiteral("Forward")), this))
    , m_title(new lodrin::ui::HeadingLabel(this))
    , m_subtitle(new QLabel(this))
    , m_bugReport(new QToolButton(this))
{
    setObjectName(QStringLiteral("paneToolbar"));
    setMovable(false);
    setFloatable(false);
    // No accessible name: readers say a named toolbar, and its role, before its button each time the
    // focus comes to it; its buttons say what they do.

    addWidget(m_back);
    addWidget(m_forward);
    updateHistoryIcons();
    // Both stay disabled until setHistory() subscribes to a history that can say otherwise.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    m_back->setPrimaryAction([this] {
        if (m_history) m_history->goBack();
    });
    m_forward->setPrimaryAction([this] {
        if (m_history) m_history->goForward();
    });
    // The last argument of fillHistoryMenu() picks the direction: false lists for back, true for
    // forward.
    m_back->setMenuContent([this](QMenu* menu) {
        if (m_history) m_history->fillHistoryMenu(menu, false);
    });
    m_forward->setMenuContent([this](QMenu* menu) {
        if (m_history) m_history->fillHistoryMenu(menu, true);
    });

    // A toolbar lays its widgets out in a row, so the two labels share one widget with a column of
    // its own.
    auto* titles = new QWidget(this);
    auto* column = new QVBoxLayout(titles);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(0);
    m_title->setObjectName(QStringLiteral("paneTitle"));
    // Without this the label would guess the format, and a title containing tags could be shown as
    // markup instead of as written.
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_subtitle->setObjectName(QStringLiteral("paneSubtitle"));
    m_subtitle->setTextFormat(Qt::RichText);
    m_subtitle->setOpenExternalLinks(false);
    // Markup in the subtitle is rendered, but its links take neither clicks nor keyboard focus.
    m_subtitle->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont subtitleFont = m_subtitle->font();
    // The fractional size keeps the ratio: 10 points become 8.5, which a whole number could not
    // hold.
    subtitleFont.setPointSizeF(subtitleFont.pointSizeF() * 0.85);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->hide();
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    addWidget(titles);

    auto* spacer = new QWidget(this);
    // Takes up the free width, which pushes the report button to the far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    m_bugReport->setObjectName(QStringLiteral("bugReport"));
    m_bugReport->setAccessibleName(localizedString(QStringLiteral("File a report")));
    m_bugReport->setToolTip(m_bugReport->accessibleName());
    m_bugReport->setAutoRaise(true);
    connect(m_bugReport, &QToolButton::clicked, this, [this] {
        if (m_bugReportHandler) m_bugReportHandler();
    });
    // A widget in a toolbar is shown and hidden through the action addWidget() returns; calling
    // setVisible() on the button itself would not work, so the action is kept.
    m_bugReportAction = addWidget(m_bugReport);
    m_bugReportAction->setVisible(false);
}

PaneToolbar::~PaneToolbar() = default;

void PaneToolbar::updateHistoryIcons()
{
    // Back points to where the reading starts: left, or right in a right-to-left layout.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    m_back->setIcon(lodrin::ui::chevronIcon(mirrored ? Qt::RightArrow : Qt::LeftArrow, palette()));
    m_forward->setIcon(lodrin::ui::chevronIcon(mirrored ? Qt::LeftArrow : Qt::RightArrow, palette()));
}

void PaneToolbar::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    // The chevrons are made for one direction and one palette, so a change of either needs new
    // icons. The base class handles the event first.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) updateHistoryIcons();
}

void PaneToolbar::setHistory(WindowHistory* history)
{
    // The old subscriptions go first; otherwise the previous history would go on switching the
    // buttons.
    m_historySubscriptions.clear();
    m_history = history;
    // Without a history nothing would update the buttons any more, so they are disabled here.
    if (!history) {
        m_back->setEnabled(false);
        m_forward->setEnabled(false);
        return;
    }
    history->canGoBack().sink([this](bool can) { m_back->setEnabled(can); }).store(m_historySubscriptions);
    history->canGoForward().sink([this](bool can) { m_forward->setEnabled(can); }).store(m_historySubscriptions);
}

void PaneToolbar::setTitle(const QString& title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void PaneToolbar::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
    // An empty subtitle is hidden, so that it takes no line under the title.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void PaneToolbar::setBugReportAction(std::function<void()> action)
{
    m_bugReportHandler = std::move(action);
    // The button's icon is looked up in the icon theme when the button is first shown.
    if (m_bugReportHandler && !std::exchange(m_bugReportIconLoaded, true)) {
        // Reached for the first action that is not empty: the handler is tested before the
        // exchange, so clearing the action beforehand does not use up the one load. A theme
        // without the first icon gives the warning icon instead.
        QIcon ant = lodrin::ui::themeIcon(QStringLiteral("ant"));
        if (ant.isNull()) ant = lodrin::ui::themeIcon(QStringLiteral("dialog-warning"));
        m_bugReport->setIcon(ant);
    }
    // An empty function takes the button out of the toolbar again.
    m_bugReportAction->setVisible(bool(m_bugReportHandler));
}

QString PaneToolbar::title() const
{
    return m_title->text();
}

QString PaneToolbar::subtitle() const
{
    // isVisibleTo() asks whether the label is hidden within the toolbar, so a subtitle set before
    // the window is on screen is returned too.
    return m_subtitle->isVisibleTo(this) ? m_subtitle->text() : QString();
}

} // namespace tessary
