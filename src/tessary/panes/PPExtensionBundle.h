#pragma once
// PPExtensionBundle: the pane of a settings extension, an out-of-process extension described by its
// record (SettingsExtension). One instance stands for the extension's main pane, one more for each
// scene it declares (a second entry point shown as a pane of its own, identifier "<extension>:<scene>").
//
// The bundle is also the delegate of the extension's SettingsService: the extension reports through
// it its sidebar items, its availability, and transactions that hold off quitting (each logged as
// "<pane> reason:<reason> description:<description>"). Only a pane that is hosted records its
// extension's transactions with the quit monitor, which keeps them until the extension closes them or
// the pane's last hosting ends (a pane shown again may be hosted anew before its former hosting has
// ended); a transaction that arrives while the pane is not hosted (its extension was asked a question,
// or the pane was left) holds nothing. The service exists from the pane's first
// hosting (or first question) on, so a hosted pane always hears its extension's transactions; the
// panes of one extension (its main pane, its scenes) are hosted one at a time, so one transaction of
// the extension is recorded once. A transaction with the description "request" carries a
// device-management request as JSON; it is handed to the pane center only when the extension's
// bundle passes the trust check, and dropped with a log entry otherwise.
//
// Icons: `isIcon` holds a content type identifier (a scene's "iconTypeIdentifier", the attribute
// "alt_icon_type") or, for the extension's own icon, the real path of its icon file (it begins with
// "/"). `icon()` is the image asset a scene names ("image_asset"), else a null icon. Files are looked
// for in the bundle when an icon is first read, that is when its row is drawn.
//
// Everything runs on the main thread; the service's delegate calls arrive there too.
#include "PPBundle.h"

#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsHostDelegate.h"
#include "lodrin/extensions/SettingsHostServiceProvider.h"
#include "lodrin/extensions/SettingsService.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {
class SettingsExtensionAccessoryView;
class SettingsExtensionHostView;
class SettingsPrivateProtocol;
} // namespace lodrin::extensions

namespace tessary {

// The subtitle text of a title-bar configuration: its subtitle, then each image label in order, with
// nothing between them; none without a subtitle and without labels to add. Labels are added only when
// the configuration has as many image symbols as labels (and at least one). The symbols themselves
// are images the title bar draws from the configuration; plain text leaves them out.
std::optional<QString> navigationSubtitle(const lodrin::extensions::TitlebarConfiguration& configuration);

class PPExtensionBundle : public SettingsBundle, public lodrin::extensions::SettingsHostServiceProvider {
public:
    // A scene's description: "label" (a key of the extension's own strings), "iconTypeIdentifier",
    // "image_asset" (an image of the extension's bundle).
    using SceneInfo = QMap<QString, QString>;

    // The delegate that hears a hosted extension (HostDelegate.h).
    class HostDelegate;

    // The main pane of an extension (no scene), or the pane of one of its scenes.
    explicit PPExtensionBundle(lodrin::extensions::SettingsExtension ext, std::optional<QString> scene = std::nullopt,
        std::optional<SceneInfo> sceneInfo = std::nullopt);
    ~PPExtensionBundle() override;

    // The main pane of the extension in the bundle folder at a real path; none, with the reason, when
    // the folder is not a settings extension.
    static std::shared_ptr<PPExtensionBundle> fromBundlePath(const QString& realPath, QString* error = nullptr);

    // The extension's record.
    const lodrin::extensions::SettingsExtension& extension() const { return m_extension; }
    // Panes of the scenes the extension declares ("scenes"), in the order of their names.
    static QList<std::shared_ptr<PPExtensionBundle>> makeScenePanes(
        const lodrin::extensions::SettingsExtension& extension);

    // Set only for a scene that names an image asset.
    const std::optional<QString>& iconImageAssetName() const { return m_iconImageAssetName; }
    // The token the hosted extension reported last (written by the host delegate).
    const std::optional<lodrin::extensions::NavigationToken>& currentNavigationToken() const
    {
        return m_currentNavigationToken;
    }
    // The scene name of a scene pane; none for the main pane.
    const std::optional<QString> scene;
    // The sidebar embeds the extension's items into another section.
    bool isEmbeddedIntoSidebar() const { return m_isEmbeddedIntoSidebar; }
    void embedIntoSidebar() override { m_isEmbeddedIntoSidebar = true; }

    // The extension's service, created on first use with this bundle as its delegate.
    lodrin::extensions::SettingsService& service();
    // A hosting of the pane itself (not a subpane it shows) has begun and not ended yet.
    bool isHosted() const { return m_hostings > 0; }

    // Queries.
    bool hasRemoteView() const override { return true; }
    QIcon icon() const override { return m_overrideIcon; }
    QIcon overrideIcon() const override { return m_overrideIcon; }
    bool canLoad() const override { return true; }
    // True on an internal build; otherwise whether the extension's bundle passes the trust check.
    // Checked anew at every call.
    bool isSignedByKelvane() const override;
    bool allowsXKelvanePravellURLScheme() const override;
    std::optional<QStringList> urlSchemes() const override;
    // False only when "AppTerminationWhenModalBehavior" is exactly "default".
    bool allowsTerminationWhenModal() const override;
    // The trust check alone (no internal-build shortcut): what device-management requests require.
    bool passesTrustCheck() const;
    // "requiresKelvaneIDSignIn".
    bool requiresSignIn() const override;
    // "kelvaneIDSignIn.title" and "kelvaneIDSignIn.subtitle", each a key of the extension's own strings.
    std::optional<QString> signInTitle() const override;
    std::optional<QString> signInSubtitle() const override;
    // "hosted_bundles".
    std::optional<QStringList> hostedBundles() const override;
    std::optional<QString> extensionBundlePath() const override;
    const lodrin::extensions::SettingsExtension* searchItemsExtension() const override { return &m_extension; }
    bool didUpdateSidebar() const override { return m_didUpdateSidebar; }
    void requestSidebarItems(
        std::function<void(lodrin::extensions::Result<QList<lodrin::extensions::SidebarItem>>)> reply) override;
    void requestAvailability(
        std::function<void(lodrin::extensions::Result<lodrin::extensions::AvailabilityType>)> reply) override;
    bool canHostPersonalityPanes() const override { return true; }
    // "hasPersonalities".
    bool publishesPersonalityPanes() const override;
    bool providesOwnSidebarItems() const override { return providesSidebarItems; }
    // Through the extension's service; a failure is logged and answered with no sections.
    void requestSidebarSections(std::function<void(const QList<lodrin::extensions::SidebarSection>&)> answer) override;
    // A PersonalityBundle hosted by this pane.
    SettingsBundleRef makePersonalityPane(const lodrin::extensions::SidebarItem& item) override;
    // Sent through the extension's service.
    bool openURLInExtension(const QUrl& url) override;

    // Actions.
    // Hosts the extension in the shared host view controller, with the arguments' personality,
    // anchor and navigation path as initialization parameters and the scene as role, and a new
    // HostDelegate. Once the controller answers with the extension's settings object, `object`
    // becomes a new SettingsPane around it, the document and event parameter of the arguments are
    // applied and the completion is called (the pane is ready). When the hosting cannot begin (also
    // after the controller's time limit, or when another hosting replaces it first) `object` is
    // cleared and the pane center hears bundleDidFailToInstantiate in a later turn instead. Exactly
    // one of the two happens, once.
    void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion) override;
    // The same for a pane shown through this extension (a personality pane): failures are reported
    // for `shown`.
    virtual void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion,
        const std::shared_ptr<SettingsBundle>& shown);
    void apply(const OpenBundleArgumentsRef& arguments, bool skipReveal) override;
    void popNavigationStack() override;
    void didUnselect() override;
    void undoLast() override;
    // Closes the subpane and releases its view.
    void closeSubpane() override;

    // Accessory view and subpanes.
    //
    // The accessory view is the scene `sceneName` of an extension, shown next to the pane. The first
    // request creates it (in a later turn); data of every request is delivered in order once the
    // scene is in place, also data of requests that arrive while it is being created (one view is
    // created, never two). A later request hands its data to the existing view whatever extension or
    // scene it names. A view whose scene fails to start is dropped with its waiting data; the next
    // request tries again. didUnselect() drops the view.
    void updateAccessoryView(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data);
    // Hands data to the accessory object when it answers updateWith; logs an error without a view.
    void doUpdateAccessoryView(const std::optional<QByteArray>& data);
    // Opens the scene of a registered extension pane (this one included) as a subpane: hosted in a
    // host view controller of its own, shown as pushed content with `title` (the supplying pane's
    // navigation title when none), recorded in the history. The completion is called once, in a
    // later turn: true when the subpane opened; false when one is already open or opening, the
    // extension is not registered, the scene could not be hosted (also after the controller's time
    // limit) or the subpane was closed before it opened.
    void loadSubpaneView(const QString& extensionIdentifier, const QString& scene, const std::optional<QString>& title,
        std::function<void(bool)> completion);
    bool showSubpane(const QString& extensionIdentifier, const QString& scene, const std::optional<QString>& title,
        std::function<void(bool)> completion) override
    {
        loadSubpaneView(extensionIdentifier, scene, title, std::move(completion));
        return true;
    }

    // The extension's messages (through its service).
    void updateSidebarWithItems(const QList<lodrin::extensions::SidebarItem>& items) override;
    void updateAvailabilityWithAvailable(bool available) override { updateAvailability(available); }
    void openTransactionWithReason(const QString& reason, const std::optional<QString>& description) override
    {
        openTransaction(reason, description);
    }
    void closeTransaction() override;

    // Runs on the main thread in a later turn: records the delivery and has the pane center bring the
    // host's personality panes (and their search entries) in line with the items.
    void updateSidebar(const QList<lodrin::extensions::SidebarItem>& items);
    // Logs at once; the pane joins or leaves the available panes in a later turn.
    void updateAvailability(bool available);
    // Records the transaction with the quit monitor while the pane is hosted (see above).
    void openTransaction(const QString& reason, const std::optional<QString>& description);

private:
    friend class SettingsBundleTestAccess;

    std::shared_ptr<PPExtensionBundle> strongSelf();
    std::weak_ptr<PPExtensionBundle> weakSelf();

    void accessoryRequest(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data);
    void accessoryCreated(quint64 generation, std::shared_ptr<lodrin::extensions::SettingsExtensionAccessoryView> view);
    void accessoryReady(quint64 generation, bool ready);
    void dropAccessory();
    void openSubpane(const QString& extensionIdentifier, const QString& scene, const std::optional<QString>& title,
        std::function<void(bool)> completion);

    lodrin::extensions::SettingsExtension m_extension;
    std::unique_ptr<lodrin::extensions::SettingsService> m_service;
    std::optional<QString> m_iconImageAssetName;
    Deferred<QIcon> m_overrideIcon;
    std::optional<lodrin::extensions::NavigationToken> m_currentNavigationToken;
    bool m_isEmbeddedIntoSidebar = false;
    bool m_didUpdateSidebar = false;
    // Hostings of the pane that have begun and not ended (their host delegates count them).
    int m_hostings = 0;

    // The accessory view (kept alive here; `accessoryView` publishes it), whether its scene is in
    // place, whether one is being created, the data waiting for it, and a generation that makes the
    // answers of a dropped creation void.
    std::shared_ptr<lodrin::extensions::SettingsExtensionAccessoryView> m_accessory;
    bool m_accessoryReady = false;
    bool m_accessoryCreating = false;
    QList<std::optional<QByteArray>> m_pendingAccessoryData;
    quint64 m_accessoryGeneration = 0;

    // The host view of the open subpane, owned here until the subpane closes.
    QPointer<lodrin::extensions::SettingsExtensionHostView> m_subpaneHostView;
};

using PPExtensionBundleRef = std::shared_ptr<PPExtensionBundle>;

} // namespace tessary
