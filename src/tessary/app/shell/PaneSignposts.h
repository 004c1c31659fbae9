#pragma once
// Signposts of the panes the window shows after launching, for the end-to-end tests and the
// benchmark of requests from outside (LODRIN_SIGNPOSTS):
//
//   "PaneShown" events       the pane's identifier, each time the window draws a pane's own content
//                            for another pane than the one it drew before;
//   "AnchorRevealed" events  "<page> <row>" of the hosted pane, each time it reveals an anchor's row.
//
// Written only while signposts are enabled. Main thread.
#include <QObject>
#include <QString>

namespace lodrin::ui {
class Window;
}

namespace tessary {

class PreferencePaneView;

class PaneSignposts : public QObject {
    Q_OBJECT
public:
    static constexpr const char* paneShownName = "PaneShown";
    static constexpr const char* anchorRevealedName = "AnchorRevealed";

    // Lives as long as the window.
    PaneSignposts(lodrin::ui::Window& window, const PreferencePaneView& paneView);
    ~PaneSignposts() override;

private:
    void windowDrawn();

    const PreferencePaneView& m_paneView;
    QString m_lastDrawn;
};

} // namespace tessary
