#pragma once
// DockMenuCache: the dock menu's cache of the View-menu entries, which the sidebar model keeps up to
// date.
//
// The application shell's menu cache installs itself at start-up (Services.h).
//
// Main thread.
#include "NullService.h"

#include <QList>

namespace tessary {

struct ViewMenuItem;

class DockMenuCache {
public:
    virtual ~DockMenuCache() = default;
    // The View-menu entries changed (never called with an empty list).
    virtual void update(const QList<ViewMenuItem>& items) = 0;
};

// Answers while no cache is installed: the entries are not kept.
class NullDockMenuCache final : public DockMenuCache, private NullService {
public:
    NullDockMenuCache()
        : NullService("DockMenuCache")
    {
    }
    void update(const QList<ViewMenuItem>&) override { reportMissing(); }
};

} // namespace tessary
