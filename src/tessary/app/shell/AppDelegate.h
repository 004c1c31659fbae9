#pragma once
// AppDelegate: the application's delegate - what runs when launching begins and ends and when the
// application terminates - and the holder of the main window and its horizontal-resize detector for
// the rest of the application.
//
//   will finish launching: (the touch strip's customization palette, automatic window tabbing and
//       the event system's pre-dispatch handler have no counterpart here; inter-application events
//       reach the application through its session instance, see VelvixApp::main);
//   did finish launching: creates the search indexer (SXIndexer::shared()) and, for a user who is no
//       administrator, asks once for the right "pravell" without interaction and lets it go at once,
//       off the main thread;
//   will terminate: undoes the registrations of launching.
//
// The sidebar view's window accessor (setMainWindow()) stores the window, and a new resize detector for
// it made by the installed factory (the resize-detection work installs one); without a window it
// clears the detector. The detector reports through resizeCallout().
//
// One delegate per process; shared() is it from its construction on. Main thread.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessary {

class AppDelegate {
public:
    AppDelegate();
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate, once made; null before.
    static AppDelegate* shared();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // A detector of horizontal resize attempts of a window; it calls the callout with the kind of
    // attempt (0 at a corner, 1 resting on a side edge, 2 dragging one).
    using ResizeDetector = std::unique_ptr<QObject>;
    using ResizeDetectorFactory = std::function<ResizeDetector(QWidget* window, std::function<void(int)> callout)>;
    static void setResizeDetectorFactory(ResizeDetectorFactory factory);

    // The window accessor of the sidebar view.
    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return m_mainWindow; }
    QObject* resizeDetector() const { return m_resizeDetector.get(); }

    // Reports a resize attempt to the analytics without waiting.
    static void resizeCallout(int kind);

    // The probe of launching: the right "pravell" for a user outside the administrators' group.
    // True when it asked.
    static bool probeAuthorization();

    bool didReplyToShouldTerminate = false;

private:
    QPointer<QWidget> m_mainWindow;
    ResizeDetector m_resizeDetector;
};

} // namespace tessary
