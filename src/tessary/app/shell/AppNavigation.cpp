/*
 * Connects the process-wide navigation services to the application object while that object is
 * being set up. SidebarLink translates the sidebar model's items into the rows the history reads,
 * and passes the history's selections back to the model. The quit monitor is handed to the shell
 * services, and the quit controller works over the same monitor, so both see one set of
 * transactions.
 */
#include "AppNavigation.h"

#include "AppDelegate.h"
#include "tessary/app/navigation/AppQuitMonitor.h"
#include "AppShellServices.h"
#include "tessary/app/navigation/HelpMenu.h"
#include "tessary/app/navigation/HistoryManager.h"
#include "tessary/app/navigation/HorizontalResizeDetector.h"
#include "tessary/app/dock/MenuCache.h"
#include "tessary/app/navigation/QuitController.h"
#include "VelvixApp.h"

#include "tessary/center/PPCenter.h"
#include "tessary/services/Services.h"
#include "tessary/sidebar/model/Cache.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/IconView.h"

namespace tessary {

namespace {

// The user is told the name of a pane that holds off quitting, also of one embedded in a container pane.
QuitController::Options quitOptions()
{
    QuitController::Options options;
    options.pane = [](const QString& identifier) { return PPCenter::shared().pane(identifier); };
    return options;
}

} // namespace

// The sidebar model's rows as the history reads them.
class AppNavigation::SidebarLink final : public HistorySidebar {
public:
    explicit SidebarLink(SidebarViewModel& model)
        : m_model(model)
    {
    }

    std::optional<Row> selectedRow() const override
    {
        const PPSiderbarItemRef item = m_model.selectedItem();
        return item ? std::optional<Row>(rowOf(*item)) : std::nullopt;
    }
    std::optional<Row> row(const QString& identifier) const override
    {
        const PPSiderbarItemRef item = find(identifier);
        return item ? std::optional<Row>(rowOf(*item)) : std::nullopt;
    }
    QIcon rowIcon(const QString& identifier) const override
    {
        const PPSiderbarItemRef item = find(identifier);
        return item ? iconOf(item->iconView(IconStyle::formMedium)) : QIcon();
    }
    void selectItem(const QString& identifier) override { m_model.selectItem(identifier); }

private:
    static Row rowOf(const PPSiderbarItem& item)
    {
        return Row { item.id, item.bundle(), item.isKelvaneID, item.followUpDirectLoadID };
    }
    PPSiderbarItemRef find(const QString& identifier) const
    {
        // Sections are searched in list order and the first match wins, so an identifier present
        // in two sections yields the item of the earlier one.
        for (const PPSiderbarSectionRef& section : m_model.sidebarList()) {
            if (PPSiderbarItemRef item = section->item(identifier).first) return item;
        }
        return nullptr;
    }

    SidebarViewModel& m_model;
};

AppNavigation::AppNavigation(VelvixApp& app)
    : QObject(&app)
    , m_sidebar(std::make_unique<SidebarLink>(SidebarViewModel::shared()))
    , m_quit(std::make_unique<QuitController>(AppQuitMonitor::shared(), quitOptions()))
{
    // of() finds this object by the same name among the application's direct children; the two
    // strings must stay equal.
    setObjectName(QStringLiteral("appNavigation"));
    setHistorySidebar(m_sidebar.get());
    app.setHistory(&HistoryManager::shared());

    app.shellServices().setQuitMonitor(&AppQuitMonitor::shared().services());
    // Both flushes are registered before watchApplication(), so the first quit request the
    // controller sees already finds them in place.
    m_quit->addTerminationStep([] { SidebarCache::shared().flushPendingWrite(); });
    m_quit->addTerminationStep([] { MenuCache::shared().flushPendingWrite(); });
    m_quit->watchApplication();

    AppDelegate::setResizeDetectorFactory([](QWidget* window, std::function<void(int)> callout) {
        return AppDelegate::ResizeDetector(std::make_unique<HorizontalResizeDetector>(window, std::move(callout)));
    });

    addHelpMenuItems(app.helpMenu(), app.helpItemsAnchor());
}

AppNavigation::~AppNavigation()
{
    // The destructor body runs before the members are destroyed, so the history is told to let go
    // of the raw pointer while the link still exists.
    uninstallHistorySidebar(m_sidebar.get());
}

AppNavigation* AppNavigation::of(const VelvixApp& app)
{
    return app.findChild<AppNavigation*>(QStringLiteral("appNavigation"), Qt::FindDirectChildrenOnly);
}

} // namespace tessary
