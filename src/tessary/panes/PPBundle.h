#pragma once
// SettingsBundle: the one type through which Tessary sees a settings pane, whatever its kind. It
// carries the pane's identity, the values that the window, sidebar, history and search show for it,
// the pane object loaded for it, and the operations the pane center drives. The kinds
// (PPLegacyBundle, PPExtensionBundle, PersonalityBundle) override part of the queries and operations.
//
// Whatever the pane center, the sidebar or search need to know of a pane is a query of this class,
// which each kind answers for itself; code outside the pane model never casts to a kind. The values a
// pane shows are read-only to others: they change through the kinds and the named operations.
//
// Bundles live on the main thread and are shared (std::shared_ptr); equality is object identity,
// the hash is that of the identifier.
#include "IconStyle.h"
#include "OpenBundleArguments.h"
#include "PreferencePane.h"

#include "tessary/services/SearchIndexServices.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lodrin::extensions {
class SettingsExtension;
class SettingsExtensionHostViewController;
} // namespace lodrin::extensions

namespace tessary {

// A published value that is worked out when it is first read (get, publisher, sink) unless it was set
// before: what takes file look-ups, such as an extension's icon file, is paid only for the panes whose
// rows are drawn. Main thread, like the bundle that owns it.
template <class T> class LazyPublished {
public:
    explicit LazyPublished(lodrin::reactive::ObservableObject& owner)
        : m_owner(owner)
    {
    }
    LazyPublished(const LazyPublished&) = delete;
    LazyPublished& operator=(const LazyPublished&) = delete;

    // `compute` gives the value at the first read; a value set later replaces it as set() does.
    void defer(std::function<T()> compute)
    {
        if (m_published) {
            m_published->set(compute());
        } else {
            m_compute = std::move(compute);
        }
    }

    T get() const { return published().get(); }
    void set(const T& value)
    {
        m_compute = nullptr;
        if (!m_published) m_published.emplace(m_owner);
        m_published->set(value);
    }
    LazyPublished& operator=(const T& value)
    {
        set(value);
        return *this;
    }

    lodrin::reactive::Publisher<T> publisher() const { return published().publisher(); }
    lodrin::reactive::Publisher<lodrin::reactive::Void> objectWillChange() const
    {
        return published().objectWillChange();
    }
    template <class F> [[nodiscard]] lodrin::reactive::Cancellable sink(F&& fn) const
    {
        return published().sink(std::forward<F>(fn));
    }

private:
    const lodrin::reactive::Published<T>& published() const
    {
        if (!m_published) {
            const auto compute = std::exchange(m_compute, nullptr);
            m_published.emplace(m_owner, compute ? compute() : T {});
        }
        return *m_published;
    }

    lodrin::reactive::ObservableObject& m_owner;
    mutable std::function<T()> m_compute;
    mutable std::optional<lodrin::reactive::Published<T>> m_published;
};

// A value worked out when it is first read, unless it was assigned before; it reads as a `const T&`.
// Main thread.
template <class T> class Deferred {
public:
    Deferred() = default;
    explicit Deferred(std::function<T()> compute)
        : m_compute(std::move(compute))
    {
    }
    Deferred& operator=(const T& value)
    {
        m_compute = nullptr;
        m_value = value;
        return *this;
    }

    const T& get() const
    {
        if (m_compute) m_value = std::exchange(m_compute, nullptr)();
        return m_value;
    }
    operator const T&() const { return get(); }

private:
    mutable std::function<T()> m_compute;
    mutable T m_value {};
};

class SettingsBundle : public lodrin::reactive::ObservableObject, public std::enable_shared_from_this<SettingsBundle> {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    SettingsBundle(const QString& identifier, const std::optional<QString>& hostIdentifier, bool providesSidebarItems);
    explicit SettingsBundle(const QString& identifier);
    virtual ~SettingsBundle();

    const QString id;
    const QString identifier;
    const QString hostIdentifier;
    const bool providesSidebarItems;
    const QString tessaryExtensionsDomainID = QStringLiteral("com.kelvane.tessary.extensions");

    // The pane object loaded for this pane; set by the kind's instantiation.
    const std::shared_ptr<PreferencePane>& object() const { return m_object; }

    // The values the window, sidebar, history and search show for the pane. Each publishes its changes;
    // the kinds set them, others through the operations below.
    const Published<QString>& navigationTitle() const { return m_navigationTitle; }
    const Published<std::optional<QString>>& navigationTitlePrimary() const { return m_navigationTitlePrimary; }
    const Published<std::optional<QString>>& navigationSubTitle() const { return m_navigationSubTitle; }
    // Rich text (HTML subset) as an extension sends it.
    const Published<std::optional<QString>>& navigationSubtitleAttributed() const
    {
        return m_navigationSubtitleAttributed;
    }
    const Published<std::optional<lodrin::extensions::TitlebarConfiguration>>& titlebarConfiguration() const
    {
        return m_titlebarConfiguration;
    }
    const Published<bool>& hasPushedContent() const { return m_hasPushedContent; }
    const Published<bool>& isDisabled() const { return m_isDisabled; }
    const Published<std::optional<QString>>& disabledLabel() const { return m_disabledLabel; }
    const Published<std::optional<QString>>& disabledSubLabel() const { return m_disabledSubLabel; }
    const Published<QString>& iconLabel() const { return m_iconLabel; }
    const Published<std::optional<QString>>& iconSubLabel() const { return m_iconSubLabel; }
    // The icon by content type identifier or theme icon name, or the real path of an image file (it
    // begins with "/"). A kind that finds its icon file on disk looks for it when the icon is first read.
    const LazyPublished<std::optional<QString>>& isIcon() const { return m_isIcon; }
    const Published<QPointer<QWidget>>& accessoryView() const { return m_accessoryView; }
    const Published<std::optional<QString>>& subpaneViewTitle() const { return m_subpaneViewTitle; }
    const std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController>&
    subpaneExtensionViewController() const
    {
        return m_subpaneExtensionViewController;
    }
    const Published<QPointer<QWidget>>& subpaneView() const { return m_subpaneView; }

    // What the pane center and the history change of a pane.
    // The administrator's policy turned the pane off (or no longer).
    void markDisabled(bool disabled) { m_isDisabled = disabled; }
    // The texts the notice of a turned-off pane shows; none for the notice's own.
    void setDisabledNotice(const std::optional<QString>& label, const std::optional<QString>& subLabel)
    {
        m_disabledLabel = label;
        m_disabledSubLabel = subLabel;
    }
    // The pane shows a page pushed onto its first one (or its first one again).
    void setHasPushedContent(bool pushed) { m_hasPushedContent = pushed; }
    // The titles of a page the history goes back or forward to.
    void restoreNavigationTitles(const QString& title, const std::optional<QString>& primary)
    {
        m_navigationTitle = title;
        m_navigationTitlePrimary = primary;
    }

    // Queries.
    virtual bool hasRemoteView() const { return true; }
    virtual QIcon icon() const { return QIcon(); }
    virtual bool canLoad() const { return false; }
    virtual bool isSignedByKelvane() const { return false; }
    virtual bool allowsXKelvanePravellURLScheme() const { return false; }
    virtual std::optional<QStringList> urlSchemes() const { return std::nullopt; }
    virtual bool allowsTerminationWhenModal() const { return true; }
    virtual bool usesLegacyWidth() const { return false; }
    // The narrowest the pane's content may be, when the pane says (a legacy pane's manifest).
    virtual std::optional<double> minimumWidth() const { return std::nullopt; }
    // The pane opens only while an account of the maker's cloud service is signed in.
    virtual bool requiresSignIn() const { return false; }
    // The title and explanation of the sign-in notice of such a pane, in the pane's own localization;
    // none when the pane declares none.
    virtual std::optional<QString> signInTitle() const { return std::nullopt; }
    virtual std::optional<QString> signInSubtitle() const { return std::nullopt; }
    // Identifiers of the legacy panes whose place this pane takes; none when the pane names none (an
    // empty list when it names an empty one).
    virtual std::optional<QStringList> hostedBundles() const { return std::nullopt; }
    // The real path of the extension bundle that shows this pane as its own; none for other kinds.
    virtual std::optional<QString> extensionBundlePath() const { return std::nullopt; }
    // The extension whose search items hold the places inside this pane: an extension pane's own, a
    // personality pane's host's; none for kinds without one.
    virtual const lodrin::extensions::SettingsExtension* searchItemsExtension() const { return nullptr; }
    // The pane's entry in the desktop search index, filed by the pane center; none for kinds that
    // have none.
    virtual std::optional<PaneSearchEntry> titleSearchEntry() const { return std::nullopt; }
    // A legacy pane (an in-process plug-in) rather than an extension's.
    virtual bool isLegacyPane() const { return false; }
    // The real path of a legacy pane's bundle folder, when its loader record has a bundle; none for
    // other kinds.
    virtual std::optional<QString> legacyBundlePath() const { return std::nullopt; }
    // The icon at the size of a style, for a kind that keeps one per size (a legacy pane); none
    // otherwise or without icon.
    virtual std::optional<QIcon> sizedIcon(IconStyle style) const
    {
        Q_UNUSED(style);
        return std::nullopt;
    }
    // The image an extension pane shows in place of its own icon; null when none or for other kinds.
    virtual QIcon overrideIcon() const { return QIcon(); }

    // Sidebar items and personality panes. An extension pane publishes sidebar items, each shown by
    // a personality pane of its own; other kinds publish none.
    // The extension has delivered its sidebar items by itself at least once.
    virtual bool didUpdateSidebar() const { return false; }
    // Asks the pane's extension for its sidebar items, or whether it is available; the reply comes
    // once, on any thread. Kinds without an extension of their own never reply.
    virtual void requestSidebarItems(
        std::function<void(lodrin::extensions::Result<QList<lodrin::extensions::SidebarItem>>)> reply);
    virtual void requestAvailability(
        std::function<void(lodrin::extensions::Result<lodrin::extensions::AvailabilityType>)> reply);
    // The pane publishes sidebar items (whether or not it has so far).
    virtual bool canHostPersonalityPanes() const { return false; }
    // The pane's extension declares that it has personalities: a composite identifier
    // "<host>*<item>" may name it.
    virtual bool publishesPersonalityPanes() const { return false; }
    // The pane is an extension that publishes sidebar sections of its own, which the sidebar embeds.
    virtual bool providesOwnSidebarItems() const { return false; }
    // Asks such an extension for its sidebar sections; the answer (empty on failure) comes once, on
    // the main thread. Nothing happens for other kinds.
    virtual void requestSidebarSections(std::function<void(const QList<lodrin::extensions::SidebarSection>&)> answer);
    // The sidebar shows the pane's own sections in place of its row.
    virtual void embedIntoSidebar() { }
    // A new personality pane for one of this pane's sidebar items; none for kinds that publish none.
    virtual std::shared_ptr<SettingsBundle> makePersonalityPane(const lodrin::extensions::SidebarItem& item);
    // A personality pane's host and the item it stands for; none for other kinds.
    virtual std::shared_ptr<SettingsBundle> personalityHost() const { return nullptr; }
    virtual std::optional<lodrin::extensions::SidebarItem> representedSidebarItem() const { return std::nullopt; }
    // Each new version of a personality pane's item, as update(with:) takes it; none for other kinds.
    virtual std::optional<lodrin::reactive::Publisher<lodrin::extensions::SidebarItem>>
    representedSidebarItemUpdates() const
    {
        return std::nullopt;
    }
    // A personality pane takes a new version of its item (same uuid); other kinds have none.
    virtual void update(const lodrin::extensions::SidebarItem& with);

    // Hands a URL of the application's own scheme to the extension that shows this pane, when the
    // pane is an extension's own, its bundle is trusted and it takes that scheme; false otherwise.
    virtual bool openURLInExtension(const QUrl& url);

    // Actions.
    // Loads the pane and starts showing it. The completion, when given, is called once the pane is
    // ready, possibly on another thread; a kind that cannot load calls none.
    virtual void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion);
    virtual void select(std::function<void()> completion);
    virtual void popNavigationStack();
    virtual void didUnselect();
    virtual QWidget* legacyContentView() { return nullptr; }
    virtual void apply(const OpenBundleArgumentsRef& arguments, bool skipReveal);
    virtual void undoLast() { }
    virtual void closeSubpane();
    // Shows a scene of a registered extension as a subpane of this pane; the completion says, once,
    // whether it opened. False, with the completion never called, for kinds that show no subpanes.
    virtual bool showSubpane(const QString& extensionIdentifier, const QString& scene,
        const std::optional<QString>& title, std::function<void(bool)> completion);

    std::shared_ptr<SettingsBundle> ref() { return shared_from_this(); }

private:
    // The kinds set the values they show; tests set them through SettingsBundleTestAccess.
    friend class PPExtensionBundle;
    friend class PPLegacyBundle;
    friend class PersonalityBundle;
    friend class SettingsBundleTestAccess;

    std::shared_ptr<PreferencePane> m_object;
    Published<QString> m_navigationTitle { *this };
    Published<std::optional<QString>> m_navigationTitlePrimary { *this };
    Published<std::optional<QString>> m_navigationSubTitle { *this };
    Published<std::optional<QString>> m_navigationSubtitleAttributed { *this };
    Published<std::optional<lodrin::extensions::TitlebarConfiguration>> m_titlebarConfiguration { *this };
    Published<bool> m_hasPushedContent { *this, false };
    Published<bool> m_isDisabled { *this, false };
    Published<std::optional<QString>> m_disabledLabel { *this };
    Published<std::optional<QString>> m_disabledSubLabel { *this };
    Published<QString> m_iconLabel { *this, QStringLiteral("???") };
    Published<std::optional<QString>> m_iconSubLabel { *this };
    LazyPublished<std::optional<QString>> m_isIcon { *this };
    Published<QPointer<QWidget>> m_accessoryView { *this };
    Published<std::optional<QString>> m_subpaneViewTitle { *this };
    std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController> m_subpaneExtensionViewController;
    Published<QPointer<QWidget>> m_subpaneView { *this };
};

using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

inline size_t qHash(const SettingsBundle& bundle, size_t seed = 0)
{
    return qHash(bundle.identifier, seed);
}

} // namespace tessary
