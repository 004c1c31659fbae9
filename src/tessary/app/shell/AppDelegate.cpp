#include "AppDelegate.h"

#include "tessary/search/SXIndexer.h"
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/System.h"
#include "lodrin/security/authorization/Authorization.h"

namespace tessary {

namespace {

AppDelegate* g_shared = nullptr;

AppDelegate::ResizeDetectorFactory& resizeDetectorFactory()
{
    static AppDelegate::ResizeDetectorFactory factory;
    return factory;
}

} // namespace

AppDelegate::AppDelegate()
{
    g_shared = this;
}

AppDelegate::~AppDelegate()
{
    if (g_shared == this) g_shared = nullptr;
}

AppDelegate* AppDelegate::shared()
{
    return g_shared;
}

void AppDelegate::applicationWillFinishLaunching()
{
    // Nothing here has a counterpart on this platform: no touch strip (and so no palette to toggle on
    // its notification), no automatic window tabbing, and inter-application events are delivered by
    // the session instance rather than a pre-dispatch handler of the event system.
}

void AppDelegate::applicationDidFinishLaunching()
{
    SXIndexer::shared();
    lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::Background, [] { probeAuthorization(); });
    // Plug-in power of the window-server connection has no counterpart here.
}

void AppDelegate::applicationWillTerminate()
{
    // Launching registered nothing that outlives the application object.
}

bool AppDelegate::probeAuthorization()
{
    if (lodrin::system::isAdminUser()) return false;
    const lodrin::security::Authorization authorization;
    authorization.request(QStringLiteral("pravell"), false);
    authorization.release();
    return true;
}

void AppDelegate::setResizeDetectorFactory(ResizeDetectorFactory factory)
{
    resizeDetectorFactory() = std::move(factory);
}

void AppDelegate::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
    m_resizeDetector.reset();
    if (window && resizeDetectorFactory())
        m_resizeDetector = resizeDetectorFactory()(window, &AppDelegate::resizeCallout);
}

void AppDelegate::resizeCallout(int kind)
{
    analyticsServices().postWindowResizeEvent(true, kind);
}

} // namespace tessary
