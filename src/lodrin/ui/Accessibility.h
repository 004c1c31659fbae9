#pragma once
// What assistive technology is told of widgets where Qt's own interfaces fall short:
//
//   HeadingLabel: a label read as a heading (role Heading) of a page or a group, named by its text,
//       as is a legacy pane's label that the pane marked as a heading (LDPrefPaneHeadingProperty);
//   groups (setAccessibleGroup()): a widget read as a group of controls, named by its accessible name;
//   combo boxes (installAccessibleInterfaces()): named by what they set - their accessible name, else
//       the label whose buddy they are - with their current choice as their value. Qt names a combo
//       box by its current text on this platform, so that a reader would announce "Off" rather than
//       "Firewall". This holds for every combo box in the application, the legacy panes' included.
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

namespace lodrin::ui {

// Installs the interfaces above. Call it once the application object exists: Qt asks the factory
// installed last first, and the application object installs its own, which answers for every combo
// box.
void installAccessibleInterfaces();

// Shortcuts in the order of the keys (above), for the application's every window. Call it once the
// application object exists.
void keepShortcutsInKeyOrder();

// Makes `widget` a group for assistive technology (above). Before the widget is first read.
void setAccessibleGroup(QWidget* widget);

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
