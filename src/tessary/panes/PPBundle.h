#pragma once
// SettingsBundle: the one type through which Tessary sees a settings pane, whatever its kind. It
// carries the pane's identity, the values that the window, sidebar, history and search show for it,
// the pane object loaded for it, and the operations the pane center drives. The kinds
// (PPLegacyBundle, PPExtensionBundle, PersonalityBundle) override part of the queries and operations.
//
// Whatever the pane center, the sidebar or search need to know of a pane is a query of this class,
// which each kind answers for itself; code outside the pane model never casts to a kind.
//
// Bundles live on the main thread and are shared (std::shared_ptr); equality is object identity,
// the hash is that of the identifier.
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

    // The pane object loaded for this pane; set by the kind's instantiation.
    std::shared_ptr<PreferencePane> object;

    const QString id;
    const QString identifier;
    const QString hostIdentifier;
    const bool providesSidebarItems;
    const QString tessaryExtensionsDomainID = QStringLiteral("com.kelvane.tessary.extensions");

    Published<QString> navigationTitle { *this };
    Published<std::optional<QString>> navigationTitlePrimary { *this };
    Published<std::optional<QString>> navigationSubTitle { *this };
    // Rich text (HTML subset) as an extension sends it.
    Published<std::optional<QString>> navigationSubtitleAttributed { *this };
    Published<std::optional<lodrin::extensions::TitlebarConfiguration>> titlebarConfiguration { *this };
    Published<bool> hasPushedContent { *this, false };
    Published<bool> isDisabled { *this, false };
    Published<std::optional<QString>> disabledLabel { *this };
    Published<std::optional<QString>> disabledSubLabel { *this };
    Published<QString> iconLabel { *this, QStringLiteral("???") };
    Published<std::optional<QString>> iconSubLabel { *this };
    // The icon by content type identifier or theme icon name, or the real path of an image file (it
    // begins with "/"). A kind that finds its icon file on disk looks for it when the icon is first read.
    LazyPublished<std::optional<QString>> isIcon { *this };
    Published<QPointer<QWidget>> accessoryView { *this };
    Published<std::optional<QString>> subpaneViewTitle { *this };
    std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController> subpaneExtensionViewController;
    Published<QPointer<QWidget>> subpaneView { *this };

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
    // Identifiers of the legacy panes whose place this pane takes.
    virtual QStringList hostedBundles() const { return {}; }
    // The real path of the extension bundle that shows this pane as its own; none for other kinds.
    virtual std::optional<QString> extensionBundlePath() const { return std::nullopt; }
    // The extension whose search items hold the places inside this pane: an extension pane's own, a
    // personality pane's host's; none for kinds without one.
    virtual const lodrin::extensions::SettingsExtension* searchItemsExtension() const { return nullptr; }
    // The pane's entry in the desktop search index, filed by the pane center; none for kinds that
    // have none.
    virtual std::optional<PaneSearchEntry> titleSearchEntry() const { return std::nullopt; }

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
    // A new personality pane for one of this pane's sidebar items; none for kinds that publish none.
    virtual std::shared_ptr<SettingsBundle> makePersonalityPane(const lodrin::extensions::SidebarItem& item);
    // A personality pane's host and the item it stands for; none for other kinds.
    virtual std::shared_ptr<SettingsBundle> personalityHost() const { return nullptr; }
    virtual std::optional<lodrin::extensions::SidebarItem> representedSidebarItem() const { return std::nullopt; }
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
};

using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

inline size_t qHash(const SettingsBundle& bundle, size_t seed = 0)
{
    return qHash(bundle.identifier, seed);
}

} // namespace tessary
