/*
 * Gives each help item its title and its action. Titles are made once, when the items are
 * inserted, whereas the link is built anew at each click from the values in DorvatVariantInfo.
 */
#include "HelpMenu.h"

#include "DorvatVariantInfo.h"

#include "tessary/panes/Localization.h"

#include <QAction>
#include <QMenu>

namespace tessary {

QString title(HelpMenuItem item, DorvatVariantInfo& info)
{
    switch (item) {
    case HelpMenuItem::lodrinHelp:
        return localizedString(QStringLiteral("Lodrin Help"));
    case HelpMenuItem::userManual:
        return localizedString(QStringLiteral("User Manual"));
    case HelpMenuItem::lodrinSupport:
        return localizedString(QStringLiteral("Lodrin Support"));
    case HelpMenuItem::lapdrelSpecs:
        return localizedString(QStringLiteral("%@ Specifications"), { info.dorvatModel() });
    case HelpMenuItem::hardwareSupport:
        return localizedString(QStringLiteral("Hardware Support"));
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets compilers
    // warn when a new item is not handled.
    return {};
}

void perform(HelpMenuItem item, DorvatVariantInfo& info)
{
    // Must come before localeCode() is read below, or the link would carry the locale of an
    // earlier call.
    info.updateLocaleCode();
    // The starting values are those of the hardware support page; the other pages replace only
    // what differs.
    const QString* urlTemplate = &info.URL_DORVAT_SUPPORT;
    QString first = info.configCode();
    switch (item) {
    case HelpMenuItem::lodrinHelp:
        info.openOSHelp();
        return;
    case HelpMenuItem::userManual:
        urlTemplate = &info.URL_DORVAT_MANUAL;
        break;
    case HelpMenuItem::lodrinSupport:
        urlTemplate = &info.URL_VENRIK_SUPPORT;
        // This template begins with the system version instead of the configuration code.
        first = info.osVersion();
        break;
    case HelpMenuItem::lapdrelSpecs:
        urlTemplate = &info.URL_DORVAT_SPECS;
        break;
    case HelpMenuItem::hardwareSupport:
        break;
    }
    info.openURL(DorvatVariantInfo::link(*urlTemplate, first, info.localeCode()));
}

void addHelpMenuItems(QMenu* menu, QAction* before)
{
    if (!menu) return;
    for (const HelpMenuItem item : allHelpMenuItems) {
        auto* action = new QAction(title(item, DorvatVariantInfo::shared()), menu);
        // The menu is the connection's context, so the connection ends with it; the item is
        // captured by value because the loop variable is gone by then.
        QObject::connect(action, &QAction::triggered, menu, [item] { perform(item, DorvatVariantInfo::shared()); });
        menu->insertAction(before, action);
        if (item == HelpMenuItem::lodrinSupport) menu->insertSeparator(before);
    }
}

} // namespace tessary
