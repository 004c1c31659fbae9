#include "PPLegacyBundle.h"

#include "LegacyPaneView.h"
#include "LegacyPreferencePane.h"
#include "Localization.h"
#include "tessary/services/Services.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/prefpanes/LDPrefPaneBundle.h"
#include "lodrin/prefpanes/Preflight.h"
#include "lodrin/ui/ButtonKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPixmap>

#include <array>
#include <atomic>

#include "lodrin/core/plist/Plist.h"

namespace tessary {

namespace dispatch = lodrin::dispatch;

namespace {

QString describePath(const std::optional<QString>& path)
{
    return path ? QStringLiteral("Optional(\"%1\")").arg(*path) : QStringLiteral("nil");
}

void showErrorAlert(const QString& description)
{
    dispatch::mainAsync([description] { appServices().showAlert(std::optional<QString>(description)); });
}

} // namespace

// The end of one instantiation: success calls the caller's completion, failure tells the pane
// center. Exactly one of the two happens, once, whatever the order and the thread of the answers;
// an outcome dropped unresolved (a pane that threw its callbacks away) counts as a failure. It holds
// the bundle weakly: a pane may keep its callbacks, and the bundle owns the pane.
struct PPLegacyBundle::Outcome {
    Outcome(std::weak_ptr<PPLegacyBundle> bundle, std::function<void()> completion)
        : bundle(std::move(bundle))
        , completion(std::move(completion))
    {
    }
    ~Outcome()
    {
        if (!done.exchange(true)) report(bundle, QStringLiteral("the instantiation was dropped"));
    }

    // False when the instantiation was already resolved.
    bool succeed()
    {
        if (done.exchange(true)) return false;
        if (completion) completion();
        return true;
    }
    void fail(const QString& reason)
    {
        if (!done.exchange(true)) report(bundle, reason);
    }

    static void report(const std::weak_ptr<PPLegacyBundle>& bundle, const QString& reason)
    {
        dispatch::mainAsync([bundle, reason] {
            if (auto strong = bundle.lock()) paneCenter().bundleDidFailToInstantiate(strong, reason);
        });
    }

    const std::weak_ptr<PPLegacyBundle> bundle;
    const std::function<void()> completion;
    std::atomic<bool> done { false };
};

std::shared_ptr<PPLegacyBundle> PPLegacyBundle::create(std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> ppBundle)
{
    if (!ppBundle) return nullptr;
    const auto identifier = ppBundle->identifier();
    if (!identifier) return nullptr;
    if (!ppBundle->path()) return nullptr;
    return std::make_shared<PPLegacyBundle>(Token {}, std::move(ppBundle), *identifier);
}

PPLegacyBundle::PPLegacyBundle(
    Token, std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> ppBundle, const QString& identifier)
    : SettingsBundle(identifier)
    , ppBundle(std::move(ppBundle))
{
    const auto label = this->ppBundle->iconLabel();
    if (!label) {
        AppLog::shared().error(QStringLiteral("### ") + identifier + QStringLiteral(" has empty icon label!"));
        return;
    }
    QString oneLine = *label;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_iconLabel = oneLine;
    m_navigationTitle = m_iconLabel.get();
}

PPLegacyBundle::~PPLegacyBundle()
{
    releasePaneView();
    // The pane object's wrapper goes before the loader's bundle that owns the pane object.
    m_object.reset();
}

QString PPLegacyBundle::description() const
{
    return QStringLiteral("<PPLegacyBundle: %1 %2>").arg(identifier, ppBundle->path().value_or(QStringLiteral("nil")));
}

std::optional<QVariant> PPLegacyBundle::infoValue(const QString& key) const
{
    const auto bundle = ppBundle->bundle();
    if (!bundle) return std::nullopt;
    const QVariantMap& info = bundle->infoDictionary();
    const auto it = info.constFind(key);
    if (it == info.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<PaneSearchEntry> PPLegacyBundle::titleSearchEntry() const
{
    lodrin::extensions::SettingsSearchItem item(
        m_iconLabel.get(), QLocale::system().name(), id, QStringList { QString() });
    return PaneSearchEntry { std::move(item), id + QStringLiteral("*title"), QLatin1String(kLegacyPaneSearchDomain),
        false };
}

std::optional<double> PPLegacyBundle::minimumWidth() const
{
    const auto value = infoValue(QStringLiteral("LDPrefPaneMinimumWidth"));
    if (!value || !lodrin::plist::isNumber(*value)) return std::nullopt;
    return value->toDouble();
}

std::optional<QString> PPLegacyBundle::legacyBundlePath() const
{
    if (!ppBundle->bundle()) return std::nullopt;
    return ppBundle->path();
}

std::optional<QIcon> PPLegacyBundle::sizedIcon(IconStyle style) const
{
    const auto base = ppBundle->icon();
    if (!base || base->isNull()) return std::nullopt;
    if (style == IconStyle::sidebarAdaptive) return base;

    // Sides from sidebarLarge on, looked up by the style's position minus one.
    static constexpr std::array<int, 7> sides { 32, 24, 16, 64, 32, 24, 16 };
    const auto index = static_cast<std::size_t>(style) - 1;
    if (index >= sides.size()) return std::nullopt;
    const int side = sides[index];

    // Draw from the largest image the icon has; the loader's icon itself stays as it is.
    QSize largest;
    for (const QSize& size : base->availableSizes()) {
        if (size.width() * size.height() > largest.width() * largest.height()) largest = size;
    }
    if (!largest.isValid()) largest = base->actualSize(QSize(1024, 1024));
    const QPixmap source = base->pixmap(largest, 1.0);
    if (source.isNull()) return std::nullopt;
    QIcon copy;
    copy.addPixmap(source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return copy;
}

bool PPLegacyBundle::hasRemoteView() const
{
    // The pane center loads only panes that it can show. Here legacy panes are shown in process (the
    // loader has no remote-view proxies and answers false), so every legacy pane counts as showable;
    // whether its library can load at all is canLoad()'s question.
    return true;
}

QIcon PPLegacyBundle::icon() const
{
    return ppBundle->icon().value_or(QIcon());
}

bool PPLegacyBundle::isSignedByKelvane() const
{
    return ppBundle->isSignedByKelvane();
}

bool PPLegacyBundle::allowsXKelvanePravellURLScheme() const
{
    return ppBundle->allowsXKelvanePravellURLScheme();
}

std::optional<QStringList> PPLegacyBundle::urlSchemes() const
{
    const auto schemes = ppBundle->urlSchemes();
    if (!schemes) return std::nullopt;
    QStringList result;
    for (const QVariant& scheme : *schemes) {
        if (scheme.typeId() != QMetaType::QString) return std::nullopt;
        result << scheme.toString();
    }
    return result;
}

bool PPLegacyBundle::canLoad() const
{
    const auto bundle = ppBundle->bundle();
    if (!bundle) return false;
    if (bundle->_preferredExecutableArchitecture() == 0) return false;
    if (ppBundle->hasRemoteView()) return true;
    const auto& executable = bundle->executablePath();
    if (!executable) return false;

    const auto result = lodrin::prefpanes::preflight(QDir::cleanPath(*executable));
    if (result.ok()) return true;
    AppLog::shared().debug(QStringLiteral("loader_preflight failed with ") + result.error + QStringLiteral(" for ")
        + describePath(ppBundle->path()));
    // Only a library for another machine and a missing library make a pane unloadable; other
    // failures are left to the loader, which reports them when the pane is opened.
    if (result.error.contains(QLatin1String(lodrin::prefpanes::kArchitectureMismatchText))) return false;
    if (result.error.contains(QLatin1String(lodrin::prefpanes::kLibraryNotLoadedText))) return false;
    return true;
}

void PPLegacyBundle::instantiate(const OpenBundleArgumentsRef&, std::function<void()> completion)
{
    std::weak_ptr<PPLegacyBundle> weak = std::static_pointer_cast<PPLegacyBundle>(shared_from_this());
    auto outcome = std::make_shared<Outcome>(weak, std::move(completion));

    if (m_object) {
        // Loaded before: the pane rebuilds its view and is selected again; the loader is not asked.
        m_object->reloadMainView([weak, outcome, id = identifier](std::optional<QString> error) {
            if (error) {
                AppLog::shared().error(
                    QStringLiteral("reloadMainView ") + QStringLiteral("error for: ") + id + " " + *error);
                showErrorAlert(*error);
                outcome->fail(*error);
                return;
            }
            if (auto self = weak.lock()) self->select(outcome);
        });
        return;
    }

    const auto path = ppBundle->path();
    if (!path) {
        AppLog::shared().error(QStringLiteral("Path is nil for ") + description());
        outcome->fail(QStringLiteral("the pane has no path"));
        return;
    }
    if (!QFileInfo::exists(*path)) {
        AppLog::shared().error(QStringLiteral("File doesn't exist ") + *path);
        const QString title = localizedString(QStringLiteral("ERR_LOADING_MISSING_TITLE "), { m_iconLabel.get() });
        dispatch::mainAsync([title] { appServices().showAlert(title, std::nullopt, nullptr); });
        outcome->fail(QStringLiteral("the pane's bundle is missing"));
        return;
    }

    ppBundle->instantiatePrefPaneObjectWithCompletionBlock([weak, outcome](std::optional<LDPrefPaneError> error) {
        if (error) {
            showErrorAlert(error->localizedDescription);
            outcome->fail(error->localizedDescription);
            return;
        }
        if (auto self = weak.lock()) self->loaderDidInstantiate(outcome);
    });

    // The pane object can be read as soon as the request has returned.
    m_ppObject = ppBundle->prefPaneObject();
    if (m_ppObject) {
        m_object = std::make_shared<LegacyPreferencePane>(m_ppObject, ppBundle);
    } else {
        AppLog::shared().error(QStringLiteral("instantiate error for: ") + identifier);
    }
}

void PPLegacyBundle::loaderDidInstantiate(const std::shared_ptr<Outcome>& outcome)
{
    if (identifier.startsWith(QLatin1String("com.kelvane."))) {
        const auto supports = infoValue(QStringLiteral("LDSupportsSuddenTermination"));
        if (supports && lodrin::plist::isNumber(*supports) && !supports->toBool()) {
            if (dispatch::isMainThread()) {
                appServices().disableSuddenTermination();
            } else {
                dispatch::mainAsync([] { appServices().disableSuddenTermination(); });
            }
        }
    }
    select(outcome);
}

void PPLegacyBundle::select(std::function<void()> completion)
{
    select(
        std::make_shared<Outcome>(std::static_pointer_cast<PPLegacyBundle>(shared_from_this()), std::move(completion)));
}

void PPLegacyBundle::select(const std::shared_ptr<Outcome>& outcome)
{
    AppLog::shared().log(QString());
    if (!m_object) {
        outcome->fail(QStringLiteral("the pane has no pane object"));
        return;
    }
    auto ready = [outcome](bool) {
        if (!outcome->succeed()) return;
        dispatch::mainAsync([weak = outcome->bundle] {
            auto self = weak.lock();
            if (!self) return;
            paneCenter().bundleDidBeginHosting(self);
            if (self->m_ppObject) self->m_ppObject->didSelect();
        });
    };
    if (auto* legacy = dynamic_cast<LegacyPreferencePane*>(m_object.get())) {
        legacy->willSelect(std::move(ready), [outcome](const QString& error) { outcome->fail(error); });
    } else {
        m_object->willSelect(std::move(ready));
    }
}

void PPLegacyBundle::didUnselect()
{
    releasePaneView();
    SettingsBundle::didUnselect();
}

QWidget* PPLegacyBundle::legacyContentView()
{
    if (!m_ppObject) return nullptr;
    if (!_paneView) {
        _paneView = new LegacyPreferencePaneView(std::static_pointer_cast<PPLegacyBundle>(shared_from_this()));
        // Return presses the pane's buttons, as Space does.
        lodrin::ui::pressButtonsWithReturn(_paneView);
    } else {
        _paneView->refresh();
    }
    return _paneView.data();
}

void PPLegacyBundle::releasePaneView()
{
    if (!_paneView) return;
    LegacyPreferencePaneView* view = _paneView.data();
    _paneView.clear();
    view->releaseDocumentView();
    // A view that nothing embedded is ours to delete; an embedded one belongs to its parent.
    if (!view->parent()) view->deleteLater();
}

} // namespace tessary
