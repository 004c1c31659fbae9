#pragma once
// PreferencesApp: the application object of Tessary (a QApplication).
//
// isDebugMode() reads the application preference "com.kelvane.pravell.debug" once per process. The
// scripting accessors answer as the application has them: no current panel, no ordered panes, and
// "show all" always on; setting them does nothing. orderFrontStandardAboutPanel() shows the About panel
// (also the About menu item's).
//
// Main thread.
#include <QApplication>
#include <QStringList>

class QWidget;

namespace tessary {

class PreferencesApp : public QApplication {
    Q_OBJECT
public:
    PreferencesApp(int& argc, char** argv);
    ~PreferencesApp() override;

    static bool isDebugMode();
    // The application's icon (its bundle's, drawn from a vector image) for its windows and the About
    // panel; the launch sets it once the first page is drawn.
    static void setApplicationIcon();

    QObject* currentPanel() const { return nullptr; }
    QObject* setCurrentPanel(QObject*) { return nullptr; }
    QStringList orderedPrefPanes() const { return {}; }
    bool showAll() const { return true; }
    void setShowAll(bool) { }

    // The About panel over `window` (application-modal without one).
    static void orderFrontStandardAboutPanel(QWidget* window = nullptr);
};

} // namespace tessary
