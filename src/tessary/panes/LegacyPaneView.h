#pragma once
// The detail view of a legacy pane: a scroll area around the pane's main view. The main view keeps
// its own size and sits at the top left; it scrolls vertically when it is taller than the area, never
// horizontally. The view does not own the main view: the pane object does, so the main view is
// taken out (never deleted) when it is replaced and when the view goes. Assistive technology reads
// the view as a group named by the pane.
#include <QPointer>
#include <QScrollArea>

#include <memory>

namespace tessary {

class PPLegacyBundle;

class LegacyPreferencePaneView : public QScrollArea {
public:
    explicit LegacyPreferencePaneView(std::weak_ptr<PPLegacyBundle> bundle, QWidget* parent = nullptr);
    ~LegacyPreferencePaneView() override;

    // The pane whose main view this shows.
    const std::weak_ptr<PPLegacyBundle> bundle;

    // Shows the pane's current main view (after a reload the pane may have a new one).
    void refresh();
    // Shows `view` in place of the one shown, which is handed back to its pane unharmed.
    void setDocumentView(QWidget* view);
    // Takes the main view out; the view shows nothing afterwards.
    void releaseDocumentView();
};

} // namespace tessary
