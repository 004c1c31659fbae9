/*
 * Presents one sidebar item of an extension as a pane of its own while the host extension's pane
 * does the actual work. Construction subscribes to the host and then takes over the item, so the
 * item's texts are in place first and the host's values overwrite them as they arrive. Opening,
 * navigation and argument requests are forwarded to the host, with the item's uuid added on
 * opening. Item and host both write the navigation title, so the latest writer wins.
 */
#include "PersonalityBundle.h"

#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QLocale>
#include <QPixmap>

namespace tessary {

using lodrin::extensions::SidebarItem;
using lodrin::extensions::TitlebarConfiguration;

// The base class is initialised before the members, so host and item are read there while they
// still hold their values; the moves come afterwards.
PersonalityBundle::PersonalityBundle(std::shared_ptr<PPExtensionBundle> host, SidebarItem item)
    : SettingsBundle(host->identifier + QLatin1Char('*') + item.uuid, host->identifier, false)
    , hostBundle(std::move(host))
    , m_representingItem(std::move(item))
{
    subscribeToHost();
    update(m_representingItem);
}

PersonalityBundle::~PersonalityBundle()
{
    // The mirrors end before anything of the pane is torn down.
    m_cancellables.clear();
}

void PersonalityBundle::subscribeToHost()
{
    // Every mirror delivers in a later turn of the main queue. The subscriptions die with the pane
    // (their cancellation drops any value still on its way), so `this` is never reached after it.
    const PPExtensionBundle& host = *hostBundle;

    host.titlebarConfiguration()
        .publisher()
        .receiveOnMain()
        .sink([this](const std::optional<TitlebarConfiguration>& configuration) {
            // A missing configuration clears the subtitle, but the title is replaced only when the
            // configuration carries one.
            m_navigationSubTitle = configuration ? navigationSubtitle(*configuration) : std::nullopt;
            if (configuration && configuration->title) m_navigationTitle = *configuration->title;
        })
        .store(m_cancellables);
    host.isDisabled()
        .publisher()
        .receiveOnMain()
        .sink([this](bool value) { m_isDisabled = value; })
        .store(m_cancellables);
    host.hasPushedContent()
        .publisher()
        .receiveOnMain()
        .sink([this](bool value) {
            m_hasPushedContent = value;
            // The pane centre is given an owning reference; when no shared_ptr owns the pane,
            // lock() yields null and the call is skipped.
            if (auto self = weak_from_this().lock()) paneCenter().navigationStackDidChange(self);
        })
        .store(m_cancellables);
    // The first value is dropped so that it does not replace the title that update() took from the
    // item; later values do.
    host.navigationTitle()
        .publisher()
        .dropFirst()
        .receiveOnMain()
        .sink([this](const QString& value) { m_navigationTitle = value; })
        .store(m_cancellables);
    host.navigationTitlePrimary()
        .publisher()
        .receiveOnMain()
        .sink([this](const std::optional<QString>& value) { m_navigationTitlePrimary = value; })
        .store(m_cancellables);
    host.navigationSubTitle()
        .publisher()
        .receiveOnMain()
        .sink([this](const std::optional<QString>& value) { m_navigationSubTitle = value; })
        .store(m_cancellables);
    host.navigationSubtitleAttributed()
        .publisher()
        .receiveOnMain()
        .sink([this](const std::optional<QString>& value) { m_navigationSubtitleAttributed = value; })
        .store(m_cancellables);
}

void PersonalityBundle::update(const SidebarItem& with)
{
    sendObjectWillChange();
    // The constructor passes m_representingItem itself, and the comparison then avoids assigning
    // the item to itself.
    if (with != m_representingItem) m_representingItem = with;
    m_iconLabel = m_representingItem.name.value_or(QString());
    m_navigationTitle = m_iconLabel.get();
    m_iconSubLabel = m_representingItem.subtext;
    // An item without an icon type leaves the previous one in place, whereas a missing name or
    // subtext overwrites the old text.
    if (m_representingItem.iconTypeIdentifier) m_isIcon = m_representingItem.iconTypeIdentifier;
    // Sent after the fields are set, so a subscriber that reads the pane on this signal finds the
    // new values.
    m_representingItemToPublisher.send(m_representingItem);
    sidebarServices().updateCacheIfNeeded();
}

PaneSearchEntry PersonalityBundle::makeSearchItem() const
{
    const QString locale = QLocale::system().name();
    lodrin::extensions::SettingsSearchItem item(m_navigationTitle.get(), locale, id, QStringList { QString() });
    return PaneSearchEntry { std::move(item),
        hostBundle->id + QLatin1Char('*') + m_representingItem.uuid + QStringLiteral("*title"),
        hostBundle->id + QStringLiteral(".title"), false };
}

QIcon PersonalityBundle::icon() const
{
    // Absent image data and data that cannot be decoded both give an empty icon.
    if (!m_representingItem.icon) return QIcon();
    QPixmap pixmap;
    if (!pixmap.loadFromData(*m_representingItem.icon)) return QIcon();
    return QIcon(pixmap);
}

bool PersonalityBundle::allowsXKelvanePravellURLScheme() const
{
    return hostBundle->allowsXKelvanePravellURLScheme();
}

void PersonalityBundle::instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion)
{
    // A copy: the caller's arguments may be shared with other requests and must not carry this item.
    auto withPersonality
        = arguments ? std::make_shared<OpenBundleArguments>(*arguments) : std::make_shared<OpenBundleArguments>();
    // Replaces any personality the caller had set. Null arguments have become a fresh object
    // above, so the uuid reaches the host either way.
    withPersonality->personality = m_representingItem.uuid;
    // A failure is reported for this pane, the one being shown.
    hostBundle->instantiate(withPersonality, std::move(completion), shared_from_this());
}

void PersonalityBundle::popNavigationStack()
{
    if (hostBundle->subpaneExtensionViewController()) {
        // The task holds the host rather than this pane, so it still works if the pane is gone by
        // then. The subpane is closed before the navigation token is read for the history entry.
        lodrin::dispatch::mainAsync([host = hostBundle] {
            host->closeSubpane();
            historyServices().appendToHistory(host, std::nullopt, host->currentNavigationToken());
        });
        return;
    }
    if (hostBundle->object()) hostBundle->object()->popNavigationStack();
}

void PersonalityBundle::apply(const OpenBundleArgumentsRef& arguments, bool skipReveal)
{
    hostBundle->apply(arguments, skipReveal);
}

} // namespace tessary
