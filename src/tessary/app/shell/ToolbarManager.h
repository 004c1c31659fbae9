#pragma once
// ToolbarManager: whether a sheet is open on the main window. The window content mirrors its sheet
// state here (ContentView); whatever refuses outside requests while a sheet is open reads it (the
// window's open-URL handler, the event handler, scripting, the View menu's pane entries).
//
// Main thread.
#include "lodrin/core/reactive/Reactive.h"

namespace tessary {

class ToolbarManager : public lodrin::reactive::ObservableObject {
public:
    // Created on first use, kept for the process.
    static ToolbarManager& shared();

    lodrin::reactive::Published<bool> isSheetPresented { *this, false };
};

} // namespace tessary
