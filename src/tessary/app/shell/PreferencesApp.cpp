/*
 * Sets the process-wide Qt identity and quit rule at construction, then offers static helpers
 * around that shared state, with the About panel drawing whatever window icon was set before it
 * opens.
 */
#include "PreferencesApp.h"

#include "tessary/app/navigation/AppPreferences.h"

#include "tessary/panes/AppResources.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/System.h"
#include "lodrin/ui/Icons.h"

#include <QMessageBox>

namespace tessary {

PreferencesApp::PreferencesApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("tessary"));
    setApplicationDisplayName(QStringLiteral("Tessary"));
    setApplicationVersion(QStringLiteral(TESSARY_VERSION));
    setDesktopFileName(QStringLiteral("com.kelvane.pravell"));
    // Closing the last window leaves the event loop running, so the process ends only on an
    // explicit quit.
    setQuitOnLastWindowClosed(false);
    lodrin::ui::setUpIconTheme();
}

void PreferencesApp::setApplicationIcon()
{
    // The application bundle's own icon; the desktop knows it as "com.kelvane.pravell" once installed.
    QIcon icon = lodrin::ui::iconForFile(appResourcePath(QStringLiteral("AppIcon"), QStringLiteral("svg")));
    if (icon.isNull()) icon = lodrin::ui::themeIcon(QStringLiteral("preferences-system"));
    setWindowIcon(icon);
}

PreferencesApp::~PreferencesApp() = default;

bool PreferencesApp::isDebugMode()
{
    // Initialised on the first call, so a preference changed later is not seen until the next
    // launch.
    static const bool debug = [] {
        const QVariant value
            = lodrin::prefs::Domain(appPreferenceDomain).value(QStringLiteral("com.kelvane.pravell.debug"));
        // Only a stored boolean counts: the string "true" or the number 1 gives false, though
        // toBool() alone would accept both.
        return value.typeId() == QMetaType::Bool && value.toBool();
    }();
    return debug;
}

void PreferencesApp::orderFrontStandardAboutPanel(QWidget* window)
{
    auto* box = new QMessageBox(window);
    // open() returns at once, so the box must outlive this call; it deletes itself when closed, or
    // each call would leave another one behind.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("aboutPanel"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(localizedString(QStringLiteral("About Tessary")));
    box->setIconPixmap(qApp->windowIcon().pixmap(64, 64));
    box->setText(QStringLiteral("Tessary"));
    box->setInformativeText(
        QStringLiteral("Version %1\nLodrin %2").arg(QStringLiteral(TESSARY_VERSION), lodrin::system::productVersion()));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

} // namespace tessary
