#pragma once
// PPSiderbarItem: one row of the sidebar - a pane, a personality item of a host extension, an item
// that an extension publishes for its own section, or an anchor inside a pane found by a search.
//
// A row is made from an identifier (the layout), from an identifier and a pane, or from a search hit.
// It gets its pane later, when the pane becomes available (insert()), and from then on follows it:
// it listens to the pane's display name, secondary label and disabled state, and for a personality
// pane to the item the pane stands for. What a row shows (label, secondary label, icon) is worked out
// at each read from the row's own values, then its pane, then its cached entry (what the sidebar
// cache remembered from the last run).
//
// The row announces a change of what it shows through objectWillChange() (before the change, like
// every observable object here); whoever else changes a shown value (the dock badge's badgeCount)
// calls willChange() first.
//
// Rows are shared (PPSiderbarItemRef) between sections, the shown list, the View-menu entries and
// search results; identity and hash are the identifier. Main thread only, but for the rows of search
// hits (make(hit, ...)), which follow nothing: the sidebar's search worker makes them, and lets go of
// those no longer shown; their constant members may be read on any thread.
#include "CacheFile.h"

#include "tessary/panes/IconStyle.h"
#include "tessary/panes/PPBundle.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

struct SXItem;

// An icon that the platform draws by name: the icon of a content type, of a bundle, or an image file
// (a pane's own icon by path).
struct IconObject {
    enum class Kind { contentType, bundleIdentifier, file };
    Kind kind = Kind::contentType;
    QString value;

    bool operator==(const IconObject&) const = default;
    // A pane's published icon: a real path (it begins with "/") is a file, anything else a content type.
    static IconObject fromPaneIcon(const QString& descriptor);
};

// How a row's icon is drawn: an icon object, or an image, at a style, square or at its natural size,
// clipped to a circle for the account picture.
struct IconLook {
    std::optional<IconObject> isIcon;
    QIcon image;
    IconStyle style = IconStyle::sidebarAdaptive;
    bool fixedSize = false;
    bool circular = false;
    // What the view is identified by (a new value rebuilds the icon).
    QString identity;
    // The accessibility label (icon objects only).
    std::optional<QString> accessibilityLabel;
};

class PPSiderbarItem;
using PPSiderbarItemRef = std::shared_ptr<PPSiderbarItem>;

class PPSiderbarItem : public lodrin::reactive::ObservableObject, public std::enable_shared_from_this<PPSiderbarItem> {
    struct Token { };

public:
    // A row for an identifier; a given pane is attached when its identifier equals `id`.
    static PPSiderbarItemRef make(
        const QString& id, const SettingsBundleRef& bundle = nullptr, const std::optional<QString>& searchAnchor = {});
    // A search-result row for a hit. With a pane: identifier "<pane>&<anchor>&<title>" (the pane's
    // identifier alone without anchor), labelled with the hit's title; the row holds the pane without
    // following it. Without a pane, the hit's identifier is read as a URL whose path must name a
    // registered pane (`registeredPane`); none when it does not.
    static PPSiderbarItemRef make(const SXItem& hit, const SettingsBundleRef& bundle,
        const std::function<SettingsBundleRef(const QString&)>& registeredPane);
    // The identifier of the row for a hit with a pane, and that row made with it (worked out before, to
    // look for the row among those made already).
    static QString hitIdentifier(const SXItem& hit, const SettingsBundleRef& bundle);
    static PPSiderbarItemRef makeForHit(const SXItem& hit, const SettingsBundleRef& bundle, const QString& id);

    PPSiderbarItem(Token, const QString& id, const std::optional<QString>& searchAnchor);
    ~PPSiderbarItem();

    // The account pane's row: the identifier begins with the account pane's and holds no ":".
    const bool isKelvaneID;
    const std::optional<QString> searchAnchor;
    const QString id;
    // The part of the identifier after the first "*" (up to the next), for personality rows.
    const std::optional<QString> personalityUUID;

    // The row's own values, first choice of what it shows.
    std::optional<IconObject> _isIcon;
    QIcon _icon;
    QImage _image;
    std::optional<QString> _label;
    std::optional<QString> _subLabel;
    // The sidebar cache's entry; dropped when the row's pane is inserted (not by attach()).
    std::optional<CachedSidebarItem> _cachedItem;
    bool _flexibleWidth = false;
    std::optional<qint64> badgeCount;
    std::optional<QString> iconTypeIdentifier;
    bool followUpAction = false;
    std::optional<QString> followUpDirectLoadID;
    // A fixed row keeps its place; placing rows by label passes over it.
    bool fixedOrder = true;

    const SettingsBundleRef& bundle() const { return m_bundle; }

    // Attaches the pane when it is this row's (same identifier) and the row has none yet: the row then
    // follows the pane and drops its cached entry. True when this is the pane's row, attached now or
    // before; false, with nothing changed, otherwise.
    bool insert(const SettingsBundleRef& bundle);
    // Attaches a pane whatever its identifier, replacing one the row holds (a section that stands for
    // one pane, or the rows of an extension's own items). A cached entry stays: it still supplies what
    // the pane does not (a secondary label, the flexible width).
    void attach(const SettingsBundleRef& bundle);
    // The pane left: the row lets it go (and a cached entry it kept) and stops following it.
    void clearBundle();
    // Takes what an extension's item shows (its personality item changed).
    void update(const lodrin::extensions::SidebarItem& from);

    QString label() const;
    std::optional<QString> subLabel() const;
    // Null when the row has no image.
    QIcon icon() const;
    std::optional<IconObject> isIcon() const;
    // The row's own image drawn for a style (the adaptive one, 38 points, is drawn once and kept).
    QImage image(IconStyle style) const;
    bool flexibleWidth() const;
    // Only available rows are shown: those with a pane or a cached entry.
    bool isAvailable() const { return m_bundle || _cachedItem.has_value(); }
    QString description() const;
    IconLook iconView(IconStyle style) const;

    // Announces a change of what the row shows (before it is made).
    void willChange() const { sendObjectWillChange(); }

    // Same identifier, account flag, labels, anchor and pane object.
    bool operator==(const PPSiderbarItem& other) const;

private:
    void follow(const SettingsBundleRef& bundle);

    SettingsBundleRef m_bundle;
    lodrin::reactive::CancellableSet m_subscriptions;
    mutable QImage m_cachedKelvaneIDImage;
};

inline size_t qHash(const PPSiderbarItem& item, size_t seed = 0)
{
    return qHash(item.id, seed);
}

// The pixel side of a style's square.
int iconSide(IconStyle style);

} // namespace tessary
