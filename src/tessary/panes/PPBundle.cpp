/*
 * Gives a pane of no particular kind its behaviour: requests, loading and selection do nothing and
 * drop their callbacks uncalled, and queries answer "none" or false. What is common to the kinds
 * works on the pane object and the subpane state, both of which may be empty. Leaving a pane
 * passes through three calls on that object, in a fixed order.
 */
#include "PPBundle.h"

#include "tessary/services/Services.h"

#include "tessary/panes/shared/AppLog.h"

namespace tessary {

// Without a host identifier the pane counts as its own host: "a" with none gives "a" for both.
SettingsBundle::SettingsBundle(
    const QString& identifier, const std::optional<QString>& hostIdentifier, bool providesSidebarItems)
    : id(identifier)
    , identifier(identifier)
    , hostIdentifier(hostIdentifier.value_or(identifier))
    , providesSidebarItems(providesSidebarItems)
{
}

SettingsBundle::SettingsBundle(const QString& identifier)
    : SettingsBundle(identifier, std::nullopt, false)
{
}

SettingsBundle::~SettingsBundle() = default;

void SettingsBundle::requestSidebarItems(
    std::function<void(lodrin::extensions::Result<QList<lodrin::extensions::SidebarItem>>)>)
{
}

void SettingsBundle::requestAvailability(
    std::function<void(lodrin::extensions::Result<lodrin::extensions::AvailabilityType>)>)
{
}

std::shared_ptr<SettingsBundle> SettingsBundle::makePersonalityPane(const lodrin::extensions::SidebarItem&)
{
    return nullptr;
}

void SettingsBundle::requestSidebarSections(std::function<void(const QList<lodrin::extensions::SidebarSection>&)>) { }

void SettingsBundle::update(const lodrin::extensions::SidebarItem&) { }

bool SettingsBundle::openURLInExtension(const QUrl&)
{
    return false;
}

void SettingsBundle::instantiate(const OpenBundleArgumentsRef&, std::function<void()>) { }

void SettingsBundle::select(std::function<void()>) { }

void SettingsBundle::popNavigationStack()
{
    if (m_object) m_object->popNavigationStack();
}

void SettingsBundle::didUnselect()
{
    AppLog::shared().log(QString());
    // The pane object is read anew before each step: a step may replace it.
    if (m_object) m_object->willResignActive();
    if (m_object) m_object->willUnselect();
    if (m_object) m_object->didUnselect();
}

void SettingsBundle::apply(const OpenBundleArgumentsRef& arguments, bool)
{
    AppLog::shared().error(QStringLiteral("Should not be called ") + describe(arguments));
}

// The pane center is told last, when view, controller and pushed flag already say that no subpane
// is open. The bundle must be owned by a shared_ptr here, since shared_from_this() throws
// otherwise.
void SettingsBundle::closeSubpane()
{
    m_subpaneView = QPointer<QWidget>();
    m_subpaneExtensionViewController.reset();
    m_hasPushedContent = false;
    paneCenter().navigationStackDidChange(shared_from_this());
}

bool SettingsBundle::showSubpane(
    const QString&, const QString&, const std::optional<QString>&, std::function<void(bool)>)
{
    return false;
}

} // namespace tessary
