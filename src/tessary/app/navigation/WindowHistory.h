#pragma once
// WindowHistory: what the window's back and forward controls (the toolbar's two buttons with their
// menus, and the View menu's Back and Forward) need of the navigation history. The history installs
// itself with VelvixApp::setHistory(); until then the controls stay disabled.
//
// Main thread.
#include "lodrin/core/reactive/Reactive.h"

class QMenu;

namespace tessary {

class WindowHistory {
public:
    virtual ~WindowHistory() = default;

    virtual const lodrin::reactive::Published<bool>& canGoBack() const = 0;
    virtual const lodrin::reactive::Published<bool>& canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Adds the entries of the way back (forward false) or forward to an empty menu.
    virtual void fillHistoryMenu(QMenu* menu, bool forward) = 0;
};

} // namespace tessary
