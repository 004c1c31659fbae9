#pragma once
// SearchIndexServices: the desktop search index, as far as the pane center writes to it: the title
// entries of legacy panes and of personality panes (SettingsBundle::titleSearchEntry()).
//
// The search subsystem's indexer (SXIndexer) implements it and installs itself when it is made
// (Services.h). The extensions' own search terms are filed from the list the pane center's discovery
// admitted, PPCenter::admittedExtensions(), once discovery has ended; admitExtensions() of
// tessary/center/ExtensionDiscovery.h is the same "find and check" step as a pure function, for
// identities of a query of one's own. Search results name panes by identifier; a result is opened
// with PPCenter::openURL() and the source `search`, and result rows follow
// PPCenter::availablePanesChanges() like the sidebar's rows.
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
