#pragma once
// SettingsBundle: the one type through which Tessary sees a settings pane, whatever its kind. It
// carries the pane's identity, the values that the window, sidebar, history and search show for it,
// the pane object loaded for it, and the operations the pane center drives. The kinds
// (PPLegacyBundle, PPExtensionBundle, PersonalityBundle) override part of the operations.
//
// Bundles live on the main thread and are shared (std::shared_ptr); equality is object identity,
// the hash is that of the identifier.
#include "OpenBundleArguments.h"
#include "PreferencePane.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {
class SettingsExtensionHostViewController;
}

namespace tessary {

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
    // The icon by content type identifier or theme icon name.
    Published<std::optional<QString>> isIcon { *this };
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

    std::shared_ptr<SettingsBundle> ref() { return shared_from_this(); }
};

using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

inline size_t qHash(const SettingsBundle& bundle, size_t seed = 0)
{
    return qHash(bundle.identifier, seed);
}

} // namespace tessary
