#include "lodrin/ui/Accessibility.h"

#include "lodrin/ui/AccessibilityBus.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace lodrin::ui {

namespace {

// A value set through a control's interface as a number, when it is a finite one.
std::optional<double> finiteNumber(const QVariant& value)
{
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Whether a shown modal window blocks the input of `control`'s window, as the toolkit decides where input
// goes: one modal to the application blocks every window but itself and those it opened; one modal to
// its window (a sheet) the windows it belongs to and the others they opened.
bool isBlockedByModal(const QWidget* control)
{
    const QWindow* window = control->window()->windowHandle();
    if (!window) return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow* modal : windows) {
        if (modal == window || !modal->isVisible() || modal->modality() == Qt::NonModal || modal->isAncestorOf(window))
            continue;
        if (modal->modality() == Qt::ApplicationModal) return true;
        for (const QWindow* up = window; up; up = up->parent(QWindow::IncludeTransients)) {
            if (up->isAncestorOf(modal)) return true;
        }
    }
    return false;
}

// The properties that setAccessibleGroup() and setSliderStopNames() set.
constexpr char groupProperty[] = "lodrinAccessibleGroup";
constexpr char stopNamesProperty[] = "lodrinSliderStopNames";

// What a label is tied to (setNoteDescribing(), tieWhileFocused()), a child of the label.
class Tie : public QObject {
public:
    Tie(QLabel* label, QWidget* to, bool whileFocused)
        : QObject(label)
        , to(to)
        , whileFocused(whileFocused)
    {
    }
    const QPointer<QWidget> to;
    const bool whileFocused;
};

// A label read as its text that labels what it is tied to (while it has the focus, for a tie of that
// kind) and, as Qt's own label does, its buddy.
class TiedLabelAccessible : public QAccessibleWidget {
public:
    TiedLabelAccessible(QWidget* label, const Tie* tie)
        : QAccessibleWidget(label, QAccessible::StaticText)
        , m_to(tie->to)
        , m_whileFocused(tie->whileFocused)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        if (!isValid()) return {};
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> found = QAccessibleWidget::relations(match);
        if (!(match & QAccessible::Labelled)) return found;
        const auto labels = [&found](QWidget* widget) {
            if (QAccessibleInterface* labelled = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr)
                found.append({ labelled, QAccessible::Labelled });
        };
        labels(static_cast<QLabel*>(widget())->buddy());
        if (!m_whileFocused || widget()->hasFocus()) labels(m_to);
        return found;
    }

private:
    const QPointer<QWidget> m_to;
    const bool m_whileFocused;
};

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* label)
        : QAccessibleWidget(label, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A control's value as its text, for the readers that read a control's value so: without a cursor or a
// selection unless the control overrides them.
class ValueText : public QAccessibleTextInterface {
public:
    virtual QString valueText() const = 0;

    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int startOffset, int endOffset) const override
    {
        const QString value = valueText();
        startOffset = std::clamp(startOffset, 0, int(value.size()));
        endOffset = endOffset < 0 ? int(value.size()) : std::clamp(endOffset, startOffset, int(value.size()));
        return value.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(valueText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

// Whether a combo box's current choice was changed in place: with the box focused (its list closed,
// which has the focus while it is open), not as the list closes with the choice made in it, which gives
// the focus back to the box first. The box tells of its new choice before the bridge to assistive
// technology does.
class ChoiceWatch : public QObject {
public:
    explicit ChoiceWatch(QComboBox* box)
        : QObject(box)
    {
        box->installEventFilter(this);
        connect(box, &QComboBox::currentIndexChanged, this,
            [this, box] { m_changedInPlace = box->hasFocus() && !m_listClosing; });
    }

    bool changedInPlace() const { return m_changedInPlace; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) {
            m_listClosing = true;
            QMetaObject::invokeMethod(
                this, [this] { m_listClosing = false; }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_changedInPlace = false;
    bool m_listClosing = false; // until the event loop's next turn
};

// Like Qt's own combo box interface on this platform: named by its current choice, which is also its
// value and its text, and labelled by the label whose buddy it is (the bridge to assistive technology
// carries the label as a relation, and a change of the choice as a change of the name and of the
// selection); the list of choices is its one child, opened by its actions. A box without a choice is
// named by its accessible name, else its label.
//
// Its selection on the accessibility bus is the item of its list that is its choice, while the choice
// is one the user changed in place: with the box focused and its list closed, as the arrow keys change
// it, and for as long as the box keeps the focus. A reader follows any changed selection to the
// selected item and says it: a choice that a page sets in a box as it is filled or refreshed, away from
// the focus, is not told so, and neither is one chosen in the open list, which the reader hears as the
// focus comes back to the box with its new name.
class ComboBoxAccessible : public QAccessibleWidget, public ValueText, public AccessibleSelection {
public:
    explicit ComboBoxAccessible(QWidget* box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
        , m_choices(new ChoiceWatch(static_cast<QComboBox*>(box)))
    {
    }

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QString valueText() const override { return box()->currentText(); }

    QAccessibleInterface* selectedElement() const override
    {
        if (!m_choices->changedInPlace() || !box()->hasFocus() || box()->currentIndex() < 0) return nullptr;
        QAccessibleInterface* list = child(0);
        QAccessibleTableInterface* items = list ? list->tableInterface() : nullptr;
        return items ? items->cellAt(box()->currentIndex(), box()->modelColumn()) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if ((t == QAccessible::Name || t == QAccessible::Value) && !valueText().isEmpty()) return valueText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList { showMenuAction(), pressAction() } + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    ChoiceWatch* m_choices; // the box's child
};

// A slider read as what its position stands for (setSliderStopNames()): its value's text, which the
// accessibility bus carries as its value text (AccessibilityBus.h) beside the number.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(QWidget* slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }

    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }

    QString valueText() const
    {
        const QStringList names = widget()->property(stopNamesProperty).toStringList();
        const int position = slider()->value() - slider()->minimum();
        if (names.size() == qsizetype(slider()->maximum()) - slider()->minimum() + 1) return names.value(position);
        const int span = slider()->maximum() - slider()->minimum();
        const int percent = span > 0 ? int(std::lround(100.0 * position / span)) : 0;
        QLocale locale = widget()->locale();
        return locale.toString(percent) + locale.percent();
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        const std::optional<double> number = finiteNumber(value);
        if (number && acceptsUserChange(slider()))
            slider()->setValue(int(std::clamp(*number, double(INT_MIN), double(INT_MAX))));
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }
};

// A time field read as the time it shows ("22:00"): Qt's own interface gives its value as a number that
// a reader reads as 0.0. Its text is that of its line edit, with its cursor and selection; its number
// the seconds since midnight.
class TimeEditAccessible : public QAccessibleWidget, public QAccessibleValueInterface, public ValueText {
public:
    explicit TimeEditAccessible(QWidget* edit)
        : QAccessibleWidget(edit, QAccessible::SpinBox)
    {
    }

    QTimeEdit* edit() const { return static_cast<QTimeEdit*>(widget()); }
    QLineEdit* line() const { return edit()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); }
    QString valueText() const override { return edit()->text(); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && line()) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return valueText();
        return QAccessibleWidget::text(t);
    }
    using ValueText::text;

    QVariant currentValue() const override { return edit()->time().msecsSinceStartOfDay() / 1000; }
    void setCurrentValue(const QVariant& value) override
    {
        const std::optional<double> number = finiteNumber(value);
        if (!number || !acceptsUserChange(edit())) return;
        // Within the field's range, as the user's own keys are.
        const double seconds = std::clamp(*number, minimumValue().toDouble(), maximumValue().toDouble());
        edit()->setTime(QTime::fromMSecsSinceStartOfDay(int(seconds) * 1000));
    }
    QVariant maximumValue() const override { return edit()->maximumTime().msecsSinceStartOfDay() / 1000; }
    QVariant minimumValue() const override { return edit()->minimumTime().msecsSinceStartOfDay() / 1000; }
    QVariant minimumStepSize() const override { return 60; }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !line()->hasSelectedText()) return;
        *startOffset = line()->selectionStart();
        *endOffset = *startOffset + line()->selectionLength();
    }
    int selectionCount() const override { return line()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { line()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        line()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return line()->cursorPosition(); }
    void setCursorPosition(int position) override { line()->setCursorPosition(position); }
};

// A stacked widget read as the plain container it is: it shows one of its pages in place of the others,
// which is layout. Qt reads it as a layered pane, a role that readers name before every control inside
// it, whenever the focus comes from outside. Its pages are its children, in their order.
class StackAccessible : public QAccessibleWidget {
public:
    explicit StackAccessible(QWidget* stack)
        : QAccessibleWidget(stack, QAccessible::Client)
    {
    }

    QStackedWidget* stack() const { return static_cast<QStackedWidget*>(widget()); }

    int childCount() const override { return stack()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        QWidget* page = stack()->widget(index);
        return page ? QAccessible::queryAccessibleInterface(page) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() && child->object()->isWidgetType()
            ? stack()->indexOf(static_cast<QWidget*>(child->object()))
            : -1;
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(HeadingLabel::staticMetaObject.className())) return new HeadingAccessible(widget);
    if (className == QLatin1String("QLabel") && widget->property(headingProperty).toBool())
        return new HeadingAccessible(widget);
    if (widget->property(groupProperty).toBool()) return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("QLabel")) {
        // (Not findChild(): without a meta-object of its own, every child would pass for one.)
        for (QObject* child : widget->children()) {
            if (const auto* tie = dynamic_cast<Tie*>(child)) return new TiedLabelAccessible(widget, tie);
        }
    }
    if (className == QLatin1String("QComboBox")) return new ComboBoxAccessible(widget);
    if (widget->property(stopNamesProperty).isValid() && qobject_cast<QAbstractSlider*>(widget))
        return new SliderAccessible(widget);
    if (className == QLatin1String("QTimeEdit")) return new TimeEditAccessible(widget);
    if (className == QLatin1String("QStackedWidget")) return new StackAccessible(widget);
    return nullptr;
}

// While assistive technology listens, a key press's shortcut acts when the key press is delivered,
// behind the keys before it, not as soon as the window system sends it: Qt looks for the shortcuts of
// a key press that does not come from the window system (as those that the bridge delivers after
// holding them back) before it delivers it.
class ShortcutOrder : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->spontaneous() || !QAccessible::isActive()) return false;
        // The window system asks its window first whether the key press is a key for a widget rather
        // than a shortcut: it is, and comes as a key press.
        if (event->type() == QEvent::ShortcutOverride && watched->isWindowType()) {
            event->accept();
            return true;
        }
        // A key that reaches a widget as the window system sent it was not held back: it is delivered
        // again as the held ones are (a key press's shortcuts come first then). The copy goes up to the
        // widget's ancestors itself; the original, which Qt offers to each ancestor in turn while it is
        // not accepted, goes no further.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (event == m_passedOn && widget == m_nextAncestor) {
                // Not accepted by the copy (else Qt would not offer it here): on to the window, unseen.
                event->ignore();
                m_nextAncestor = widget->isWindow() ? nullptr : widget->parentWidget();
                return true;
            }
            const auto* key = static_cast<QKeyEvent*>(event);
            QKeyEvent again(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
            again.setTimestamp(key->timestamp());
            QCoreApplication::sendEvent(widget, &again);
            event->setAccepted(again.isAccepted());
            // Qt offers an event that is not accepted to the widget's parent next, up to its window.
            m_passedOn = event;
            m_nextAncestor = again.isAccepted() || widget->isWindow() ? nullptr : widget->parentWidget();
            return true;
        }
        return false;
    }

private:
    // The key event whose copy was delivered, and the ancestor that Qt offers the event to next.
    const QEvent* m_passedOn = nullptr;
    QPointer<QWidget> m_nextAncestor;
};

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        extendAccessibilityBus();
        return true;
    }();
    (void)installed;
}

void setAccessibleGroup(QWidget* widget)
{
    installAccessibleInterfaces();
    widget->setProperty(groupProperty, true);
}

void setNoteDescribing(QLabel* note, QWidget* described)
{
    installAccessibleInterfaces();
    new Tie(note, described, false);
}

void tieWhileFocused(QLabel* text, QWidget* to)
{
    installAccessibleInterfaces();
    new Tie(text, to, true);
}

bool takeFocusFrom(QWidget* content)
{
    QWidget* focused = content ? content->window()->focusWidget() : nullptr;
    if (!focused || (focused != content && !content->isAncestorOf(focused))) return false;
    focused->clearFocus();
    return true;
}

bool showStackedPage(QStackedWidget* stack, QWidget* page)
{
    QWidget* leaving = stack->currentWidget();
    if (leaving == page) return false;
    const bool focusLeaves = takeFocusFrom(leaving);
    stack->setCurrentWidget(page);
    return focusLeaves;
}

bool acceptsUserChange(const QWidget* control)
{
    return control && control->isEnabled() && control->isVisible() && !isBlockedByModal(control);
}

void setSliderStopNames(QAbstractSlider* slider, const QStringList& names)
{
    installAccessibleInterfaces();
    slider->setProperty(stopNamesProperty, names);
    // Qt makes a widget's interface when it first tells of a change (its value set before): one that
    // reads the bare position goes.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
    if (iface && !dynamic_cast<SliderAccessible*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void keepShortcutsInKeyOrder()
{
    static const bool installed = [] {
        QCoreApplication* application = QCoreApplication::instance();
        application->installEventFilter(new ShortcutOrder(application));
        return true;
    }();
    (void)installed;
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event)
{
    // Every key comes again once the bridge has held it back, in order: the menu bar follows those.
    const bool sentAgainLater = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (sentAgainLater && event->spontaneous() && QAccessible::isActive()) return false;
    return QMenuBar::eventFilter(watched, event);
}

HeadingLabel::HeadingLabel(QWidget* parent)
    : QLabel(parent)
{
    installAccessibleInterfaces();
}

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    installAccessibleInterfaces();
}

QString literalText(const QString& text)
{
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace lodrin::ui
