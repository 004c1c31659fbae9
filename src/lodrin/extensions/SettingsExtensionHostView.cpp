#include "lodrin/extensions/SettingsExtensionHostView.h"

#include "lodrin/core/notify/Notify.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Alert.h"
#include "lodrin/ui/ButtonKeys.h"
#include "lodrin/ui/FocusRing.h"
#include "lodrin/ui/Icons.h"
#include "lodrin/ui/Notice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lodrin::extensions {

namespace {

constexpr int sliderTicksContinuous = 1000;
// Steps finer than this are drawn as this many positions.
constexpr int sliderTicksMaximum = 100000;

int sliderTicks(const SettingsRow& row)
{
    const double span = row.maximum - row.minimum;
    if (!std::isfinite(span) || span <= 0) return 0;
    if (row.step > 0) {
        const double ticks = std::round(span / row.step);
        if (!std::isfinite(ticks) || ticks > sliderTicksMaximum) return sliderTicksMaximum;
        return static_cast<int>(ticks);
    }
    return sliderTicksContinuous;
}

int sliderPosition(const SettingsRow& row)
{
    const int ticks = sliderTicks(row);
    if (ticks == 0) return 0;
    const double position = (row.number - row.minimum) / (row.maximum - row.minimum) * ticks;
    if (!std::isfinite(position)) return 0;
    return static_cast<int>(std::lround(std::clamp(position, 0.0, static_cast<double>(ticks))));
}

double sliderNumber(const SettingsRow& row, int position)
{
    const int ticks = sliderTicks(row);
    if (ticks == 0) return row.minimum;
    return row.minimum + (row.maximum - row.minimum) * position / ticks;
}

} // namespace

QIcon rowIcon(const RowIcon& icon, const ExtensionBundle* bundle)
{
    switch (icon.kind) {
    case RowIcon::Kind::None:
        return {};
    case RowIcon::Kind::ThemeIcon:
        return lodrin::ui::themeIcon(icon.name);
    case RowIcon::Kind::ContentType:
        return lodrin::ui::themeIcon(
            lodrin::ui::themeIconNameForContentType(icon.name, QStringLiteral("text-x-generic")));
    case RowIcon::Kind::BundleImage: {
        // Resolved by the bundle: a relative name whose file, links followed, lies inside the bundle.
        if (!bundle) return {};
        const std::optional<QString> path = bundle->imagePath(icon.name);
        return path ? QIcon(*path) : QIcon();
    }
    }
    return {};
}

// The value of a text row. It can be selected with the mouse, but a label that can be selected keeps
// a text document of its own, which costs far more to lay out: it becomes selectable when the mouse
// first comes over it.
class ValueLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        if (textInteractionFlags() == Qt::NoTextInteraction) setTextInteractionFlags(Qt::TextSelectableByMouse);
        QLabel::enterEvent(event);
    }
};

// Whether a text row of `group` states something of the group's controls: a text beside them.
bool statesOfControls(const SettingsGroup& group, const SettingsRow& row)
{
    return row.kind == SettingsRow::Kind::Text
        && std::any_of(group.rows.cbegin(), group.rows.cend(),
            [](const SettingsRow& other) { return other.kind != SettingsRow::Kind::Text; });
}

// What the controls of a group carry as their description: what its texts without a value state of them
// (the state of an account beside Sign In), then its footer. Each is a sentence: one that does not end
// with a mark of its own ends with a full stop when another follows.
QString groupDescription(const SettingsGroup& group)
{
    QStringList sentences;
    for (const SettingsRow& row : group.rows) {
        if (statesOfControls(group, row) && row.text.value_or(QString()).isEmpty()) sentences << row.accessibleName();
    }
    if (group.footer) sentences << *group.footer;
    sentences.removeAll(QString());
    for (qsizetype i = 0; i + 1 < sentences.size(); ++i) {
        if (!sentences[i].back().isPunct()) sentences[i] += QLatin1Char('.');
    }
    return sentences.join(QLatin1Char(' '));
}

// What a button or link row's button shows: its title as written, a link's with an arrow.
QString buttonText(const SettingsRow& row)
{
    const QString title = lodrin::ui::literalText(row.title);
    return row.kind == SettingsRow::Kind::Link ? title + QStringLiteral("  \u203A") : title;
}

// One row: icon, title and its control. A text row has no control: its value, labelled by its title,
// or its title when it has no value, is read as it is shown, and takes the focus when given it (as the
// outcome of what was done on the page), which the row then shows with a ring, since a label draws none.
// A text beside controls in its group states something of them, which they carry: it is read with them,
// not once more as loose text of the page. The group's description (groupDescription()) is that of the
// row's control.
class RowWidget : public QWidget {
public:
    RowWidget(const SettingsRow& row, const QString& pageId, const SettingsGroup& group, const ExtensionBundle* bundle,
        SettingsExtensionHostViewController* controller, QWidget* parent)
        : QWidget(parent)
        , m_row(row)
        , m_pageId(pageId)
        , m_controller(controller)
    {
        setObjectName(QStringLiteral("row:") + row.id);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        const QIcon icon = rowIcon(row.icon, bundle);
        if (!icon.isNull()) {
            auto* image = new QLabel(this);
            image->setPixmap(icon.pixmap(16, 16));
            layout->addWidget(image);
        }
        switch (row.kind) {
        case SettingsRow::Kind::Button:
        case SettingsRow::Kind::Link: {
            // A link is flat like a row; the style draws its focus as any button's.
            auto* button = new QPushButton(this);
            button->setFlat(row.kind == SettingsRow::Kind::Link);
            button->setText(buttonText(row));
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_row.kind == SettingsRow::Kind::Link) {
                    send(PageAction::Kind::Followed, {});
                } else if (m_row.confirmation) {
                    askThenPress();
                } else {
                    send(PageAction::Kind::Pressed, {});
                }
            });
            layout->addWidget(button, row.kind == SettingsRow::Kind::Link ? 1 : 0);
            if (row.kind == SettingsRow::Kind::Button) layout->addStretch(1);
            m_control = button;
            break;
        }
        case SettingsRow::Kind::Text:
            m_title = new QLabel(this);
            // Read as what has the focus when it has it, else with the controls it states something of
            // (in the group, the row's parent); not once more as loose text of the page.
            if (statesOfControls(group, row)) {
                lodrin::ui::setNoteDescribing(m_title, parent);
            } else {
                lodrin::ui::tieWhileFocused(m_title, this);
            }
            layout->addWidget(m_title, 1, Qt::AlignLeft);
            m_value = new ValueLabel(this);
            m_value->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(m_value, 0);
            m_title->installEventFilter(this);
            m_value->installEventFilter(this);
            break;
        default: {
            m_title = new QLabel(this);
            // At the leading edge, which a right-to-left layout mirrors (the label's own alignment
            // would follow its text).
            layout->addWidget(m_title, 1, Qt::AlignLeft);
            m_control = makeControl();
            if (m_control) layout->addWidget(m_control, 0);
            break;
        }
        }
        if (m_control && m_title) m_title->setBuddy(m_control);
        setDescription(groupDescription(group));
        apply(row);
    }

    // The description of the row's control. A slider's carries what its position stands for instead.
    void setDescription(const QString& description)
    {
        if (m_control && m_row.kind != SettingsRow::Kind::Slider) m_control->setAccessibleDescription(description);
    }

    const SettingsRow& row() const { return m_row; }
    // The widget that has the focus for the row: its control; for a text, the label that is read.
    QWidget* control() const
    {
        if (m_row.kind != SettingsRow::Kind::Text) return m_control;
        return m_value->isHidden() ? m_title : m_value;
    }

    // Same row, new values: update the widgets in place. A row of another kind has other widgets and
    // is not applied.
    void apply(const SettingsRow& row)
    {
        if (row.kind != m_row.kind) return;
        m_row = row;
        // A title names its control (its buddy), so that "&" would mark a mnemonic.
        if (m_control && m_title) m_title->setText(lodrin::ui::literalText(row.title));
        setEnabled(row.enabled);
        // A control is named by the row; a combo box by its choice, and by its label (its title, which
        // takes the row's accessible name) beside it.
        if (m_control) m_control->setAccessibleName(row.accessibleName());
        if (m_title)
            m_title->setAccessibleName(m_control ? row.accessibilityLabel.value_or(QString()) : row.accessibleName());
        const QSignalBlocker blocker(m_control);
        switch (row.kind) {
        case SettingsRow::Kind::Text: {
            // The value is read by its text, after the title that labels it.
            const QString value = row.text.value_or(QString());
            m_value->setText(value);
            m_value->setHidden(value.isEmpty());
            m_title->setBuddy(value.isEmpty() ? nullptr : m_value);
            m_title->setText(value.isEmpty() ? row.title : lodrin::ui::literalText(row.title));
            break;
        }
        case SettingsRow::Kind::Toggle:
            static_cast<QCheckBox*>(m_control)->setChecked(row.checked);
            break;
        case SettingsRow::Kind::Choice: {
            auto* box = static_cast<QComboBox*>(m_control);
            QStringList current;
            for (int i = 0; i < box->count(); ++i)
                current << box->itemText(i);
            if (current != row.choices) {
                box->clear();
                box->addItems(row.choices);
            }
            box->setCurrentIndex(row.selectedIndex);
            break;
        }
        case SettingsRow::Kind::Slider: {
            auto* slider = static_cast<QSlider*>(m_control);
            lodrin::ui::setSliderStopNames(slider, row.choices);
            slider->setRange(0, sliderTicks(row));
            if (!slider->isSliderDown()) slider->setValue(sliderPosition(row));
            break;
        }
        case SettingsRow::Kind::TextField: {
            auto* edit = static_cast<QLineEdit*>(m_control);
            edit->setPlaceholderText(row.placeholder);
            const QString text = row.text.value_or(QString());
            if (!edit->hasFocus() || !edit->isModified()) {
                edit->setText(text);
                edit->setModified(false);
            }
            break;
        }
        case SettingsRow::Kind::Button:
        case SettingsRow::Kind::Link:
            static_cast<QPushButton*>(m_control)->setText(buttonText(row));
            break;
        }
    }

    void setHighlighted(bool on)
    {
        setProperty("highlighted", on);
        setAutoFillBackground(on);
        QPalette p = palette();
        if (on) {
            QColor c = p.color(QPalette::Highlight);
            c.setAlpha(60);
            p.setColor(QPalette::Window, c);
        } else {
            p = QPalette();
        }
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_row.kind != SettingsRow::Kind::Text || !control()->hasFocus()) return;
        QPainter painter(this);
        lodrin::ui::drawFocusRing(&painter, rect(), palette());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget* makeControl()
    {
        switch (m_row.kind) {
        case SettingsRow::Kind::Toggle: {
            auto* box = new QCheckBox(this);
            connect(box, &QCheckBox::toggled, this, [this](bool on) { send(PageAction::Kind::Toggled, on); });
            return box;
        }
        case SettingsRow::Kind::Choice: {
            auto* box = new QComboBox(this);
            connect(box, &QComboBox::activated, this,
                [this](int index) { send(PageAction::Kind::Chose, static_cast<qint64>(index)); });
            return box;
        }
        case SettingsRow::Kind::Slider: {
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setMinimumWidth(160);
            connect(slider, &QSlider::valueChanged, this, [this, slider](int position) {
                if (!slider->isSliderDown()) send(PageAction::Kind::Slid, sliderNumber(m_row, position));
            });
            connect(slider, &QSlider::sliderReleased, this,
                [this, slider] { send(PageAction::Kind::Slid, sliderNumber(m_row, slider->value())); });
            return slider;
        }
        case SettingsRow::Kind::TextField: {
            auto* edit = new QLineEdit(this);
            edit->setMinimumWidth(200);
            connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
                if (edit->text() == m_row.text.value_or(QString())) return;
                edit->setModified(false);
                send(PageAction::Kind::EditedText, edit->text());
            });
            return edit;
        }
        case SettingsRow::Kind::Text:
        case SettingsRow::Kind::Button:
        case SettingsRow::Kind::Link:
            break;
        }
        return nullptr;
    }

    void send(PageAction::Kind kind, const QCborValue& value)
    {
        if (!m_controller) return;
        m_controller->sendAction(PageAction { kind, m_pageId, m_row.id, value });
    }

    // Asks the row's question; the press goes to the extension only when the user answers with its
    // action, and only while the same extension is hosted (the row may have been drawn anew meanwhile).
    void askThenPress()
    {
        if (!m_controller || !m_controller->extension()) return;
        const Confirmation& question = *m_row.confirmation;
        const PageAction press { PageAction::Kind::Pressed, m_pageId, m_row.id, {} };
        lodrin::ui::askToConfirm(window(), question.question, question.message, question.action,
            [controller = QPointer<SettingsExtensionHostViewController>(m_controller), press,
                extension = m_controller->extension()->id()] {
                if (controller && controller->extension() && controller->extension()->id() == extension)
                    controller->sendAction(press);
            });
    }

    SettingsRow m_row;
    QString m_pageId;
    SettingsExtensionHostViewController* m_controller;
    QLabel* m_title = nullptr;
    QLabel* m_value = nullptr;
    QWidget* m_control = nullptr;
};

// The form of one page: groups with their header, rows and footer. The rows that fill a window are built
// at once and the others in the next turn of the event loop, so a long page shows within a frame;
// whoever asks for a row gets every row built first.
class PageWidget : public QWidget {
public:
    // Rows built at once: more than a tall window shows.
    static constexpr int firstRows = 40;

    PageWidget(const SettingsPage& page, std::shared_ptr<const ExtensionBundle> bundle,
        SettingsExtensionHostViewController* controller, QWidget* parent)
        : QWidget(parent)
        , m_page(page)
        , m_bundle(std::move(bundle))
        , m_controller(controller)
    {
        setObjectName(QStringLiteral("page:") + page.id);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 8, 16, 16);
        layout->setSpacing(4);
        for (const SettingsGroup& group : page.groups) {
            if (group.header) {
                auto* header = new lodrin::ui::HeadingLabel(*group.header, this);
                QFont font = header->font();
                font.setBold(true);
                header->setFont(font);
                header->setContentsMargins(0, 12, 0, 2);
                layout->addWidget(header, 0, Qt::AlignLeft);
            }
            auto* frame = new QFrame(this);
            frame->setFrameShape(QFrame::StyledPanel);
            auto* rows = new QVBoxLayout(frame);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(0);
            m_groupRows.append(rows);
            layout->addWidget(frame);
            if (group.footer) {
                // The group's controls carry it as their description. (Tied to them before its text is
                // read.)
                auto* footer = new QLabel(this);
                lodrin::ui::setNoteDescribing(footer, frame);
                footer->setText(*group.footer);
                footer->setWordWrap(true);
                QFont font = footer->font();
                font.setPointSizeF(font.pointSizeF() * 0.9);
                footer->setFont(font);
                footer->setForegroundRole(QPalette::PlaceholderText);
                layout->addWidget(footer);
            }
        }
        layout->addStretch(1);
        buildRows(firstRows);
    }

    const SettingsPage& page() const { return m_page; }
    const std::shared_ptr<const ExtensionBundle>& bundle() const { return m_bundle; }
    RowWidget* row(const QString& id)
    {
        buildAllRows();
        return m_rows.value(id);
    }

    // The id of the row whose widgets hold `widget`; empty when none does.
    QString rowHolding(const QWidget* widget) const
    {
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
            if (it.value()->isAncestorOf(widget)) return it.key();
        }
        return {};
    }

    // The control to focus on this page, built afresh under the focus: that of the row `focused` when
    // the page has it, else that of the first row in page order whose id is not among `known`, else
    // that of the first row; only of a row that can be used. A text's control is the label that is
    // read, which takes the focus only when given it. Null when no row can be used.
    QWidget* controlToFocus(const QString& focused, const QSet<QString>& known)
    {
        const auto usable = [this](const QString& id) -> QWidget* {
            // The first rows are built at once; a later one builds the rest.
            RowWidget* widget = m_rows.value(id);
            if (!widget) widget = row(id);
            QWidget* control = widget ? widget->control() : nullptr;
            return control && control->isEnabled() ? control : nullptr;
        };
        if (QWidget* control = focused.isEmpty() ? nullptr : usable(focused)) return control;
        for (const bool anyRow : { false, true }) {
            for (const SettingsGroup& group : std::as_const(m_page.groups)) {
                for (const SettingsRow& data : group.rows) {
                    if (!anyRow && known.contains(data.id)) continue;
                    if (QWidget* control = usable(data.id)) return control;
                }
            }
        }
        return nullptr;
    }
    void buildAllRows() { buildRows(std::numeric_limits<int>::max()); }

    // Whether the page has the same form (groups, headers, footers, row ids and kinds).
    bool sameForm(const SettingsPage& other) const
    {
        if (other.id != m_page.id || other.groups.size() != m_page.groups.size()) return false;
        for (qsizetype g = 0; g < other.groups.size(); ++g) {
            const SettingsGroup& a = m_page.groups[g];
            const SettingsGroup& b = other.groups[g];
            if (a.header != b.header || a.footer != b.footer || a.rows.size() != b.rows.size()) return false;
            for (qsizetype r = 0; r < a.rows.size(); ++r) {
                if (a.rows[r].id != b.rows[r].id || a.rows[r].kind != b.rows[r].kind
                    || a.rows[r].icon != b.rows[r].icon)
                    return false;
            }
        }
        return true;
    }

    // Rows not built yet are built from the new page when their turn comes.
    void update(const SettingsPage& page)
    {
        for (qsizetype g = 0; g < page.groups.size(); ++g) {
            const SettingsGroup& group = page.groups[g];
            const QString description = groupDescription(group);
            const bool described = description != groupDescription(m_page.groups[g]);
            for (const SettingsRow& row : group.rows) {
                RowWidget* widget = m_rows.value(row.id);
                if (!widget) continue;
                if (!(widget->row() == row)) widget->apply(row);
                if (described) widget->setDescription(description);
            }
        }
        m_page = page;
    }

private:
    // Builds up to `count` more rows in page order, and asks for a later turn for the rest.
    void buildRows(int count)
    {
        // Rows added to a shown page are shown at once, and laid out once when all are in: each one shown
        // would otherwise lay out the whole page again.
        const bool shown = isVisible() && m_nextGroup < m_page.groups.size();
        if (shown) setLayoutsEnabled(false);
        while (count > 0 && m_nextGroup < m_page.groups.size()) {
            const QList<SettingsRow>& rows = m_page.groups[m_nextGroup].rows;
            if (m_nextRow >= rows.size()) {
                ++m_nextGroup;
                m_nextRow = 0;
                continue;
            }
            --count;
            const SettingsRow& row = rows[m_nextRow++];
            QVBoxLayout* layout = m_groupRows[m_nextGroup];
            auto* widget = new RowWidget(
                row, m_page.id, m_page.groups[m_nextGroup], m_bundle.get(), m_controller, layout->parentWidget());
            layout->addWidget(widget);
            if (shown) widget->show();
            m_rows.insert(row.id, widget);
            // Tab goes through the controls in page order, however late a row was built.
            if (QWidget* control = widget->control(); control && control->focusPolicy() != Qt::NoFocus) {
                if (m_lastControl) QWidget::setTabOrder(m_lastControl, control);
                m_lastControl = control;
            }
        }
        if (shown) {
            setLayoutsEnabled(true);
            for (QVBoxLayout* rows : std::as_const(m_groupRows))
                rows->invalidate();
            layout()->activate();
        }
        const bool more = m_nextGroup < m_page.groups.size()
            && (m_nextRow < m_page.groups[m_nextGroup].rows.size() || m_nextGroup + 1 < m_page.groups.size());
        if (more && !m_turnAsked) {
            m_turnAsked = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_turnAsked = false;
                    buildAllRows();
                },
                Qt::QueuedConnection);
        }
    }

    void setLayoutsEnabled(bool enabled)
    {
        layout()->setEnabled(enabled);
        for (QVBoxLayout* rows : std::as_const(m_groupRows))
            rows->setEnabled(enabled);
    }

    SettingsPage m_page;
    std::shared_ptr<const ExtensionBundle> m_bundle;
    SettingsExtensionHostViewController* m_controller;
    QList<QVBoxLayout*> m_groupRows;
    QHash<QString, RowWidget*> m_rows;
    qsizetype m_nextGroup = 0;
    qsizetype m_nextRow = 0;
    QWidget* m_lastControl = nullptr;
    bool m_turnAsked = false;
};

SettingsExtensionHostView::SettingsExtensionHostView(
    std::shared_ptr<SettingsExtensionHostViewController> controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_emptyLabel = new QLabel(tr("No settings to show."), m_stack);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_emptyLabel);

    auto* loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    m_loadingLabel = new QLabel(loading);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(m_loadingLabel);
    auto* busy = new QProgressBar(loading);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    busy->setAccessibleName(tr("Loading"));
    loadingLayout->addWidget(busy, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_stack->addWidget(loading);

    m_error = new lodrin::ui::NoticeView(m_stack);
    m_stack->addWidget(m_error);

    m_pageArea = new QWidget(m_stack);
    auto* pageLayout = new QVBoxLayout(m_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 0);
    // Named by the page it goes back to (showPage()): the window's toolbar has a Back of its own, for
    // the history.
    m_backButton = new QToolButton(m_pageArea);
    m_backButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_backButton, &QToolButton::clicked, this, [this] { m_controller->popPage(); });
    bar->addWidget(m_backButton);
    m_titleLabel = new lodrin::ui::HeadingLabel(m_pageArea);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    m_titleLabel->setFont(titleFont);
    bar->addWidget(m_titleLabel, 1, Qt::AlignLeft);
    pageLayout->addLayout(bar);
    pageLayout->addWidget(makePagePanel(), 1);
    m_stack->addWidget(m_pageArea);

    SettingsExtensionHostViewController* c = m_controller.get();
    connect(c, &SettingsExtensionHostViewController::stateChanged, this, [this] { refresh(); });
    connect(c, &SettingsExtensionHostViewController::pagesChanged, this, [this] { showPage(); });
    connect(c, &SettingsExtensionHostViewController::anchorRevealed, this,
        [this](const QString& pageId, const QString& rowId) { reveal(pageId, rowId); });
    // Presses reach the page's widgets, not this view: they are watched on their way.
    qApp->installEventFilter(this);
    // Return presses the page's buttons, as Space does.
    lodrin::ui::pressButtonsWithReturn(this);
    refresh();
}

SettingsExtensionHostView::~SettingsExtensionHostView() = default;

bool SettingsExtensionHostView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton || m_stack->currentWidget() != m_pageArea) return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target != m_pageArea && !m_pageArea->isAncestorOf(target)) return false;
    // The same press passed on from a child that left it.
    if (press->timestamp() == m_lastPressTimestamp && m_lastPressTarget
        && (target == m_lastPressTarget || target->isAncestorOf(m_lastPressTarget)))
        return false;
    m_lastPressTarget = target;
    m_lastPressTimestamp = press->timestamp();
    lodrin::notify::Center::defaultCenter().post(receivedLeftMouseDownNotification, this);
    return false;
}

SettingsExtensionHostView::Display SettingsExtensionHostView::display() const
{
    QWidget* current = m_stack->currentWidget();
    if (current == m_pageArea) return Display::Page;
    if (current == m_error) return Display::Error;
    if (current == m_emptyLabel) return Display::Empty;
    return Display::Loading;
}

QString SettingsExtensionHostView::errorText() const
{
    return m_error->title() + QLatin1Char('\n') + m_error->text();
}

QWidget* SettingsExtensionHostView::rowWidget(const QString& rowId) const
{
    return m_page ? m_page->row(rowId) : nullptr;
}

QString SettingsExtensionHostView::highlightedRow() const
{
    return m_highlighted;
}

void SettingsExtensionHostView::refresh()
{
    const auto& extension = m_controller->extension();
    const QString name = extension ? extension->name() : QString();
    switch (m_controller->state()) {
    case SettingsExtensionHostViewController::State::Idle:
        showInStack(m_emptyLabel);
        break;
    case SettingsExtensionHostViewController::State::Loading:
        m_loadingLabel->setText(tr("Loading \u201C%1\u201D\u2026").arg(name));
        showInStack(m_stack->widget(1));
        break;
    case SettingsExtensionHostViewController::State::Failed: {
        // What happened, in the user's words, and what to do. The library's own wording of a failure
        // is in the log; an extension's own message (a request it refused) is shown.
        const auto& error = m_controller->error();
        QStringList text;
        if (error) {
            switch (error->code) {
            case ErrorCode::TimedOut:
                text << tr("The settings extension did not respond in time.");
                break;
            case ErrorCode::ProcessExited:
                text << tr("The settings extension quit unexpectedly.");
                break;
            case ErrorCode::ExtensionNotFound:
            case ErrorCode::InvalidBundle:
            case ErrorCode::LaunchFailed:
                text << tr("The settings extension could not be started.");
                break;
            case ErrorCode::RequestFailed:
                if (!error->message.isEmpty()) text << error->message;
                break;
            default:
                break;
            }
        }
        text << tr("Choose it again to reopen it.");
        m_error->setTexts(tr("\u201C%1\u201D could not be shown.").arg(name), text.join(QLatin1Char(' ')));
        showInStack(m_error);
        break;
    }
    case SettingsExtensionHostViewController::State::Hosted:
        showPage();
        break;
    }
}

void SettingsExtensionHostView::showPage()
{
    const SettingsPage* page = m_controller->currentPage();
    if (m_controller->state() != SettingsExtensionHostViewController::State::Hosted || !page) {
        if (m_controller->state() == SettingsExtensionHostViewController::State::Idle) {
            delete m_page;
            m_page = nullptr;
        }
        return;
    }
    // Where the keyboard focus is in the page, if it is: the widget holding it may go with the page.
    QWidget* focusWidget = window()->focusWidget();
    const bool hadFocus
        = focusWidget && m_stack->currentWidget() == m_pageArea && m_pageArea->isAncestorOf(focusWidget);
    const QPointer<QWidget> focused(focusWidget);
    // Of this page shown before in another form: its rows, and the one that held the focus. A page of
    // another extension is another page, whatever its id.
    QSet<QString> knownRows;
    QString focusedRow;
    const bool sameExtension = m_page && m_page->bundle() == m_controller->extension()->bundle();
    if (sameExtension && m_page->sameForm(*page)) {
        m_page->update(*page);
    } else {
        // A new page, or another form: build it afresh.
        const bool samePage = sameExtension && m_page->page().id == page->id;
        if (samePage) {
            for (const SettingsGroup& group : m_page->page().groups) {
                for (const SettingsRow& row : group.rows)
                    knownRows.insert(row.id);
            }
            if (hadFocus) focusedRow = m_page->rowHolding(focusWidget);
        }
        const int scrolled = samePage ? m_scroll->verticalScrollBar()->value() : 0;
        auto* widget = new PageWidget(*page, m_controller->extension()->bundle(), m_controller.get(), nullptr);
        // The focus in the previous page goes with it (it is deleted), to no other widget.
        const bool focusLeaves = lodrin::ui::takeFocusFrom(m_page);
        if (!samePage) {
            // Another page comes in a panel of its own, which a reader names when the focus enters it
            // (the panel of the page before, when it was the same, would be no news to a reader).
            QWidget* previous = m_pagePanel;
            delete m_pageArea->layout()->replaceWidget(previous, makePagePanel()); // the layout item is ours
            m_scroll->setWidget(widget);
            delete previous; // with the previous page
            m_pagePanel->show();
        } else {
            m_scroll->setWidget(widget); // deletes the previous page
        }
        if (focusLeaves) emit focusLeft();
        m_page = widget;
        if (!samePage) m_highlighted.clear();
        if (samePage) {
            // The place scrolled to may lie among the rows built later.
            widget->buildAllRows();
            m_scroll->verticalScrollBar()->setValue(scrolled);
        }
    }
    m_titleLabel->setText(page->title);
    m_pagePanel->setAccessibleName(page->title);
    // Back points to where the reading starts.
    m_backButton->setText(isRightToLeft() ? QStringLiteral("\u203A") : QStringLiteral("\u2039"));
    const QList<SettingsPage>& stack = m_controller->pageStack();
    const bool canGoBack = stack.size() > 1;
    if (canGoBack) m_backButton->setAccessibleName(tr("Back to %1").arg(stack.at(stack.size() - 2).title));
    showInStack(m_pageArea);
    // A focus that went with the old page, or with the back button leaving, goes on: on a page opened
    // from the keyboard to its first control (a field to type in); on a page that changed under the
    // focus to the same row, or, when that row went, to the first new row, the outcome of what was done
    // there, which a reader then says.
    if (hadFocus && (!focused || (focused == m_backButton && !canGoBack))) {
        if (QWidget* control = m_page->controlToFocus(focusedRow, knownRows)) {
            control->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(control);
        }
    }
    m_backButton->setVisible(canGoBack);
}

QWidget* SettingsExtensionHostView::makePagePanel()
{
    m_pagePanel = new QWidget(m_pageArea);
    m_pagePanel->setObjectName(QStringLiteral("pagePanel"));
    // Readers name a group by its name when the focus comes into it from outside, the page's title here,
    // and read out the labels in it that name nothing; the page's labels, in its scroll area, they leave
    // to the controls they name.
    lodrin::ui::setAccessibleGroup(m_pagePanel);
    auto* layout = new QVBoxLayout(m_pagePanel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_pagePanel);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from control to control (the area scrolls to each); the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_scroll);
    return m_pagePanel;
}

void SettingsExtensionHostView::showInStack(QWidget* shown)
{
    if (lodrin::ui::showStackedPage(m_stack, shown)) emit focusLeft();
}

void SettingsExtensionHostView::reveal(const QString& pageId, const QString& rowId)
{
    if (!m_page || m_page->page().id != pageId) return;
    RowWidget* row = m_page->row(rowId);
    if (!row) return;
    if (!m_highlighted.isEmpty()) {
        if (RowWidget* previous = m_page->row(m_highlighted)) previous->setHighlighted(false);
    }
    row->setHighlighted(true);
    m_highlighted = rowId;
    m_page->adjustSize();
    m_scroll->ensureWidgetVisible(row, 0, 24);
}

} // namespace lodrin::extensions
