#pragma once
// HelpMenuItem: the five items of the Help menu - the operating system's help book and four pages of
// the maker's support site (the computer's user guide, operating-system support, the computer's
// technical data, hardware support) - with their titles and actions. The menu shows them in this
// order, with a separator after the third (addHelpMenuItems()).
//
// Main thread.
#include <QList>
#include <QString>

class QAction;
class QMenu;

namespace tessary {

class DorvatVariantInfo;

enum class HelpMenuItem { lodrinHelp, userManual, lodrinSupport, lapdrelSpecs, hardwareSupport };

inline const QList<HelpMenuItem> allHelpMenuItems { HelpMenuItem::lodrinHelp, HelpMenuItem::userManual,
    HelpMenuItem::lodrinSupport, HelpMenuItem::lapdrelSpecs, HelpMenuItem::hardwareSupport };

// The localized title ("%@ Specifications" takes the model name).
QString title(HelpMenuItem item, DorvatVariantInfo& info);
// Opens the help book or the item's page.
void perform(HelpMenuItem item, DorvatVariantInfo& info);

// Inserts the items, titled and acting on the shared DorvatVariantInfo, into the menu before `before`
// (at the end when null).
void addHelpMenuItems(QMenu* menu, QAction* before = nullptr);

} // namespace tessary
