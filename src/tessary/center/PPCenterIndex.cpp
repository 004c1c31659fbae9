// Title entries in the desktop search index: one per legacy pane, in one domain for all of them, and
// one per personality pane, in a domain per host ("<host>.title"). Entries are replaced wholesale per
// domain; a removed legacy pane takes its own entry out of the shared domain.
#include "PPCenter.h"

#include "tessary/panes/PPLegacyBundle.h"

namespace tessary {

namespace {

// The entry of a pane in the legacy panes' shared domain; none for other panes.
std::optional<PaneSearchEntry> legacyTitleEntry(const SettingsBundle& pane)
{
    auto entry = pane.titleSearchEntry();
    if (!entry || entry->domainIdentifier != QLatin1String(kLegacyPaneSearchDomain)) return std::nullopt;
    return entry;
}

} // namespace

void PPCenter::indexLegacyPanes(const QList<SettingsBundleRef>& panes)
{
    auto& index = searchIndexServices();
    index.removeSearchableItems(QString::fromLatin1(kLegacyPaneSearchDomain));
    for (const auto& pane : panes) {
        if (auto entry = legacyTitleEntry(*pane)) index.addSearchableItems({ std::move(*entry) });
    }
}

void PPCenter::removeTitleEntries(const SettingsBundleRef& bundle)
{
    if (const auto entry = legacyTitleEntry(*bundle)) {
        searchIndexServices().removeSearchableItems(QStringList { entry->uniqueIdentifier });
        return;
    }
    searchIndexServices().removeSearchableItems(bundle->id + QStringLiteral(".title"));
}

} // namespace tessary
