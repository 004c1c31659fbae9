#pragma once
// What assistive technology is told of widgets where Qt's own interfaces fall short:
//
//   HeadingLabel: a label read as a heading (role Heading) of a page or a group, named by its text,
//       as is any label whose property headingProperty is true (a legacy pane marks its headings so);
//   groups (setAccessibleGroup()): a widget read as a group of controls, named by its accessible name;
//   notes (setNoteDescribing()): a label whose text describes other widgets (a note under a group of
//       settings, which its controls carry as their description), tied to them as their label: a reader
//       then says it with them, not once more as loose text of the page around them;
//   texts that take the focus (tieWhileFocused()): a label given the keyboard focus to be read (the
//       outcome of what was done on a page), tied while it has it to what is around it (its row): a
//       reader says it as what has the focus, not once more as loose text of the page around it, and
//       as loose text when the focus is elsewhere;
//   combo boxes (installAccessibleInterfaces()): as Qt's own on this platform, named by their current
//       choice and labelled by the label whose buddy they are, which the bridge to assistive technology
//       carries as a relation: a reader says the label and the choice. The choice is their value and
//       their text too, for the readers that read a combo box's value as its text. A box without a
//       choice is named by its accessible name, else its label. A new choice made with the arrow keys
//       while the list is closed is their selected item on the accessibility bus, which a reader says
//       (AccessibilityBus.h). Every combo box in the application, the legacy panes' included;
//   sliders (setSliderStopNames()): read as what their position stands for, the name of a stop or a
//       percentage, not as the bare position: their value's text, which the accessibility bus carries
//       beside the number (AccessibilityBus.h), on focus and on each move;
//   time fields (QTimeEdit): read as the time they show, not as a number;
//   stacked widgets (QStackedWidget): plain containers of their pages, which is what they are to a
//       reader. Qt reads them as layered panes, which readers name before every control inside them.
//
// And texts shown on buttons, menus and labels with a buddy, where Qt takes "&" as the mark of a
// keyboard mnemonic: literalText() keeps such a text as it is written ("Language & Region").
//
// Keys in their order while assistive technology listens (keepShortcutsInKeyOrder()). Qt's bridge to
// it then holds every key press and release back until the technology's registry has seen it, and
// delivers it afterwards; a shortcut acts as soon as its key press comes from the window system,
// before that. The key before a shortcut's then arrives after the shortcut acted: Alt's press reaches
// the menu that Alt+V opened and closes it, and Alt's press and release after Alt+Left put the menu
// bar in keyboard mode. With keepShortcutsInKeyOrder() a shortcut acts when its key press is
// delivered, behind the keys before it; a MenuBar follows Alt in the keys as they are delivered, not
// as the window system sends them (Qt's menu bar watches both, a key it sees first then arriving
// before the keys that the bridge still holds).
//
// Main thread.
#include <QLabel>
#include <QMenuBar>
#include <QString>
#include <QStringList>

class QAbstractSlider;
class QStackedWidget;

namespace lodrin::ui {

// The property that marks a QLabel as a heading (above). Legacy panes set it by the name that their
// interface gives it (LDPrefPaneHeadingProperty), which must stay this one.
constexpr char headingProperty[] = "LDPrefPaneHeading";

// Installs the interfaces above. Call it once the application object exists: Qt asks the factory
// installed last first, and the application object installs its own, which answers for every combo
// box.
void installAccessibleInterfaces();

// Shortcuts in the order of the keys (above), for the application's every window. Call it once the
// application object exists.
void keepShortcutsInKeyOrder();

// Makes `widget` a group for assistive technology (above). Before the widget is first read.
void setAccessibleGroup(QWidget* widget);

// Ties `note` to `described` (above). Before the note is first read.
void setNoteDescribing(QLabel* note, QWidget* described);

// Ties `text` to `to` while it has the focus (above). Before the text is first read.
void tieWhileFocused(QLabel* text, QWidget* to);

// Takes the keyboard focus out of `content`, which is about to go (hidden, taken out or deleted), when it
// is there (true), rather than letting it pass on to the next widget of the window and then on to what
// takes the content's place, each move heard by a reader: whoever fills the place puts the focus there
// once, where it belongs. The focus is that of the content's window, also while another window is
// active: the window would give it back, when it becomes active again, to whatever comes first in it.
bool takeFocusFrom(QWidget* content);

// Shows `page` in `stack`. When the keyboard focus is in the page that goes, it leaves it (true; see
// takeFocusFrom()).
bool showStackedPage(QStackedWidget* stack, QWidget* page);

// Whether the user can change `control` now: it is enabled and shown (visible on screen: neither it nor
// an ancestor hidden, its window shown), and no modal dialog blocks its window (a sheet, an alert). A
// value, an action or a selection that assistive technology asks for takes the same check
// (AccessibilityBus.h), and so do the values set through the interfaces above, which take a finite
// number only.
bool acceptsUserChange(const QWidget* control);

// Makes `slider` read as the name of the stop it is at, `names` holding one for each position from its
// minimum to its maximum; with any other number of names (none), as its position in its range in
// percent. Before the slider is first read.
void setSliderStopNames(QAbstractSlider* slider, const QStringList& names);

class HeadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HeadingLabel(QWidget* parent = nullptr);
    HeadingLabel(const QString& text, QWidget* parent = nullptr);
};

// A window's menu bar that keeps the keys in their order while assistive technology listens (above).
class MenuBar : public QMenuBar {
    Q_OBJECT
public:
    using QMenuBar::QMenuBar;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The text with every "&" doubled: shown as written by widgets that read "&" as a mnemonic mark.
QString literalText(const QString& text);

} // namespace lodrin::ui
