#pragma once
// What assistive technology is told of widgets where Qt's own interfaces fall short:
//
//   HeadingLabel: a label read as a heading (role Heading) of a page or a group, named by its text;
//   combo boxes (installAccessibleInterfaces()): named by what they set - their accessible name, else
//       the label whose buddy they are - with their current choice as their value. Qt names a combo
//       box by its current text on this platform, so that a reader would announce "Off" rather than
//       "Firewall". This holds for every combo box in the application, the legacy panes' included.
//
// And texts shown on buttons, menus and labels with a buddy, where Qt takes "&" as the mark of a
// keyboard mnemonic: literalText() keeps such a text as it is written ("Language & Region").
//
// Main thread.
#include <QLabel>
#include <QString>

namespace lodrin::ui {

// Installs the interfaces above. Call it once the application object exists: Qt asks the factory
// installed last first, and the application object installs its own, which answers for every combo
// box.
void installAccessibleInterfaces();

class HeadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HeadingLabel(QWidget* parent = nullptr);
    HeadingLabel(const QString& text, QWidget* parent = nullptr);
};

// The text with every "&" doubled: shown as written by widgets that read "&" as a mnemonic mark.
QString literalText(const QString& text);

} // namespace lodrin::ui
