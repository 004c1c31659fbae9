/*
 * Keeps one replaceable pointer per neighbour for the whole process. The query and follow-up
 * getters fall back to a default built on first use, while dockMenuCache() may return null, so its
 * callers must check.
 */
#include "SidebarNeighbours.h"

namespace tessary {

namespace {

class NoFollowUps final : public FollowUpService {
public:
    bool isSingleAction(const QString&) const override { return false; }
    std::optional<QString> extensionIdentifierToLoad(const QString&) const override { return std::nullopt; }
    std::optional<QString> followUpIdentifier(const QString&) const override { return std::nullopt; }
};

SidebarSearchQuery* g_query = nullptr;
FollowUpService* g_followUps = nullptr;
DockMenuCache* g_dockMenuCache = nullptr;

} // namespace

SidebarSearchQuery& sidebarSearchQuery()
{
    static IndexSearchQuery shared;
    // The pointer is read on each call, so a reference kept from before an install still names the
    // earlier object.
    return g_query ? *g_query : shared;
}

FollowUpService& followUpService()
{
    static NoFollowUps none;
    return g_followUps ? *g_followUps : none;
}

DockMenuCache* dockMenuCache()
{
    return g_dockMenuCache;
}

void setSidebarSearchQuery(SidebarSearchQuery* query)
{
    g_query = query;
}

void setFollowUpService(FollowUpService* service)
{
    g_followUps = service;
}

void setDockMenuCache(DockMenuCache* cache)
{
    g_dockMenuCache = cache;
}

} // namespace tessary
