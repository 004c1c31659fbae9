#include "LegacyPaneView.h"

#include "PPLegacyBundle.h"

#include "lodrin/sdk/prefpane/PrefPane.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"

namespace tessary {

LegacyPreferencePaneView::LegacyPreferencePaneView(std::weak_ptr<PPLegacyBundle> bundle, QWidget* parent)
    : QScrollArea(parent)
    , bundle(std::move(bundle))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // Tab goes from control to control of the pane (the area scrolls to each); the area is no stop.
    setFocusPolicy(Qt::NoFocus);
    // A main view smaller than the area sits at its top, as the pane laid it out.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidgetResizable(false);
    // No background of its own: the window's shows around the pane.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Readers meet the pane's page as a group named by the pane.
    lodrin::ui::setAccessibleGroup(this);
    refresh();
}

LegacyPreferencePaneView::~LegacyPreferencePaneView()
{
    // QScrollArea deletes its widget; the main view belongs to the pane.
    releaseDocumentView();
}

void LegacyPreferencePaneView::refresh()
{
    auto owner = bundle.lock();
    if (!owner) return;
    setAccessibleName(owner->iconLabel().get());
    if (!owner->ppObject()) return;
    setDocumentView(owner->ppObject()->mainView());
}

void LegacyPreferencePaneView::setDocumentView(QWidget* view)
{
    if (widget() == view) return;
    releaseDocumentView();
    if (!view) return;
    // A view that was never given a size gets the one its layout asks for.
    if (!view->testAttribute(Qt::WA_Resized)) view->adjustSize();
    setWidget(view);
    // It was in another view of the pane before (this one is made at each visit).
    lodrin::ui::tellParentChanged(view);
}

void LegacyPreferencePaneView::releaseDocumentView()
{
    if (QWidget* old = takeWidget()) {
        old->removeEventFilter(this);
        old->hide();
        old->setParent(nullptr);
    }
}

} // namespace tessary
