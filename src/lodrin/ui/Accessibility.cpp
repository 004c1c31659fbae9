#include "lodrin/ui/Accessibility.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>

namespace lodrin::ui {

namespace {

// The property that setAccessibleGroup() sets.
constexpr char groupProperty[] = "lodrinAccessibleGroup";

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* label)
        : QAccessibleWidget(label, QAccessible::Heading)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Like Qt's own combo box interface (the list of choices as its one child, opened by its actions),
// but named as other widgets are: by their accessible name, else by the label whose buddy they are.
class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QWidget* box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return box()->currentText();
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
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(HeadingLabel::staticMetaObject.className())) return new HeadingAccessible(widget);
    if (className == QLatin1String("QLabel") && widget->property(LDPrefPaneHeadingProperty).toBool())
        return new HeadingAccessible(widget);
    if (widget->property(groupProperty).toBool()) return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("QComboBox")) return new ComboBoxAccessible(widget);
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
        // again as the held ones are (a key press's shortcuts come first then).
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            QKeyEvent again(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
            again.setTimestamp(key->timestamp());
            QCoreApplication::sendEvent(watched, &again);
            event->setAccepted(again.isAccepted());
            return true;
        }
        return false;
    }
};

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

void setAccessibleGroup(QWidget* widget)
{
    installAccessibleInterfaces();
    widget->setProperty(groupProperty, true);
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
