// Title entries in the desktop search index: one per legacy pane, in one domain for all of them, and
// one per personality pane, in a domain per host ("<host>.title"). Entries are replaced wholesale per
// domain; a removed legacy pane takes its own entry out of the shared domain.
#include "PPCenter.h"

#include "tessary/panes/PPLegacyBundle.h"
#include "tessary/panes/PersonalityBundle.h"

#include <QLocale>

namespace tessary {

namespace {

const QString kLegacyPaneDomain = QStringLiteral("com.kelvane.tessary.legacyPane");

QString titleIdentifier(const SettingsBundle& pane)
{
    return pane.id + QStringLiteral("*title");
}

} // namespace

void PPCenter::indexLegacyPanes(const QList<SettingsBundleRef>& panes)
{
    auto& index = searchIndexServices();
    index.removeSearchableItems(kLegacyPaneDomain);
    const QString locale = QLocale::system().name();
    for (const auto& pane : panes) {
        if (!std::dynamic_pointer_cast<PPLegacyBundle>(pane)) continue;
        lodrin::extensions::SettingsSearchItem item(pane->iconLabel.get(), locale, pane->id, QStringList { QString() });
        index.addSearchableItems(
            { PaneSearchEntry { std::move(item), titleIdentifier(*pane), kLegacyPaneDomain, false } });
    }
}

void PPCenter::removeTitleEntries(const SettingsBundleRef& bundle)
{
    if (std::dynamic_pointer_cast<PPLegacyBundle>(bundle)) {
        searchIndexServices().removeSearchableItems(QStringList { titleIdentifier(*bundle) });
        return;
    }
    searchIndexServices().removeSearchableItems(bundle->id + QStringLiteral(".title"));
}

} // namespace tessary
