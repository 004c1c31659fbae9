#pragma once
// SearchIndexServices: the desktop search index, as far as the pane center writes to it: the title
// entries of legacy panes and of personality panes (SettingsBundle::titleSearchEntry()).
//
// The search subsystem's indexer implements it and installs itself at start-up (Services.h). It
// indexes the extensions' own search terms from the same list the pane center admits: the
// "find and check" step of the discovery (tessary/center/ExtensionDiscovery.h) answers the admitted
// extensions without registering anything; the indexer runs once the center's discovery has ended.
// Search results name panes by identifier; a result is opened with PPCenter::openURL() and the
// source `search`, and result rows follow PPCenter::availablePanesChanges() like the sidebar's.
//
// Writes return at once and reach the index later, one at a time, in the order submitted. Main thread.
#include "lodrin/extensions/SettingsSearchItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include "NullService.h"

namespace tessary {

// A desktop-search entry as the pane model describes it; the search subsystem turns it into an item
// of its index.
struct PaneSearchEntry {
    lodrin::extensions::SettingsSearchItem item;
    QString uniqueIdentifier;
    QString domainIdentifier;
    bool isEmbeddedTitle = false;
};

class SearchIndexServices {
public:
    virtual ~SearchIndexServices() = default;
    virtual void addSearchableItems(const QList<PaneSearchEntry>& entries) = 0;
    // Every entry of a domain.
    virtual void removeSearchableItems(const QString& domainIdentifier) = 0;
    // The entries of these unique identifiers.
    virtual void removeSearchableItems(const QStringList& uniqueIdentifiers) = 0;
};

// Answers while no index exists: writes are dropped.
class NullSearchIndexServices final : public SearchIndexServices, private NullService {
public:
    NullSearchIndexServices()
        : NullService("SearchIndexServices")
    {
    }
    void addSearchableItems(const QList<PaneSearchEntry>&) override { reportMissing(); }
    void removeSearchableItems(const QString&) override { reportMissing(); }
    void removeSearchableItems(const QStringList&) override { reportMissing(); }
};

} // namespace tessary
