/*
 * Builds sidebar rows and works out what each one shows. A row made from an identifier gets its
 * pane through insert() or attach(); both lead to follow(), which subscribes to the pane and
 * copies the item the pane stands for, if there is one, into the row through update(). Rows of
 * search hits set m_bundle directly and so subscribe to nothing. label(), subLabel() and icon()
 * try the row's own value, then the pane, then the cached entry, while isIcon() asks the cached
 * entry before the pane. iconView() combines these into one look.
 */
#include "PPSiderbarItem.h"

#include "tessary/services/Services.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/search/SXIndexer.h"

#include <QPainter>
#include <QPixmap>
#include <QUrl>

namespace tessary {

namespace {

const QString kFollowUpPane = QStringLiteral("com.kelvane.FollowUpSettings");
// The content type of legacy pane bundles, whose icon stands in for a legacy pane without one.
const QString legacyPaneContentType = QStringLiteral("com.kelvane.pravell.prefpane");

bool isAccountRow(const QString& id)
{
    return id.startsWith(accountPaneIdentifier) && !id.contains(QLatin1Char(':'));
}

// "nil", or the value quoted as "Optional(\"value\")".
QString optionalDescription(const std::optional<QString>& value)
{
    if (!value) return QStringLiteral("nil");
    return QStringLiteral("Optional(\"") + *value + QStringLiteral("\")");
}

// A null image becomes a null QIcon, which lets callers test isNull() and move on to their next
// source.
QIcon iconOf(const QImage& image)
{
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// A new square bitmap of `side` points with the source drawn into the whole of it.
QImage drawnSquare(const QImage& source, int side)
{
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and source-over drawing would blend a translucent
    // source with them.
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    // The target is the whole square, so a source of other proportions is stretched: 100 by 50
    // pixels at side 32 fill 32 by 32.
    painter.drawImage(QRect(0, 0, side, side), source, source.rect());
    return square;
}

} // namespace

IconObject IconObject::fromPaneIcon(const QString& descriptor)
{
    return { descriptor.startsWith(QLatin1Char('/')) ? Kind::file : Kind::contentType, descriptor };
}

int iconSide(IconStyle style)
{
    switch (style) {
    case IconStyle::sidebarAdaptive:
        return 38;
    case IconStyle::sidebarLarge:
    case IconStyle::formLarge:
        return 32;
    case IconStyle::sidebarMedium:
    case IconStyle::formMedium:
        return 24;
    case IconStyle::sidebarSmall:
    case IconStyle::formSmall:
        return 16;
    case IconStyle::alert:
        return 64;
    }
    return 38;
}

// std::make_shared needs a public constructor; the Token steers callers to the factories, because
// weak_from_this() in follow() works only for a row owned by a shared_ptr. The initialisers read
// the parameter `id`, not the member: isKelvaneID is declared before the member, which is not yet
// set at that point.
PPSiderbarItem::PPSiderbarItem(Token, const QString& id, const std::optional<QString>& searchAnchor)
    : isKelvaneID(isAccountRow(id))
    , searchAnchor(searchAnchor)
    , id(id)
    , personalityUUID(itemUUID(id))
{
}

PPSiderbarItem::~PPSiderbarItem() = default;

PPSiderbarItemRef PPSiderbarItem::make(
    const QString& id, const SettingsBundleRef& bundle, const std::optional<QString>& searchAnchor)
{
    auto item = std::make_shared<PPSiderbarItem>(Token {}, id, searchAnchor);
    // This has to wait until the shared_ptr exists, since follow() takes a weak reference to the
    // row. The result of insert() is not checked: with another identifier the row is returned
    // without a pane.
    if (bundle) item->insert(bundle);
    return item;
}

PPSiderbarItemRef PPSiderbarItem::make(const SXItem& hit, const SettingsBundleRef& bundle,
    const std::function<SettingsBundleRef(const QString&)>& registeredPane)
{
    if (bundle) return makeForHit(hit, bundle, hitIdentifier(hit, bundle));
    const QUrl url(hit.id);
    if (!url.isValid()) return nullptr;
    // For an identifier such as "scheme:some.pane?part" the path is "some.pane", and that is the
    // name looked up.
    const SettingsBundleRef pane = registeredPane ? registeredPane(url.path()) : nullptr;
    if (!pane) return nullptr;
    auto item = std::make_shared<PPSiderbarItem>(Token {}, hit.id, hit.anchor);
    item->iconTypeIdentifier = hit.thumbnailBundleID ? hit.thumbnailBundleID : hit.thumbnailContentType;
    item->m_bundle = pane;
    item->_label = hit.title;
    return item;
}

// Pane "p.net" with anchor "dns" and title "Servers" gives "p.net&dns&Servers". The title is part
// of it, so two hits on the same anchor with different titles get different identifiers.
QString PPSiderbarItem::hitIdentifier(const SXItem& hit, const SettingsBundleRef& bundle)
{
    return hit.anchor ? bundle->identifier + QLatin1Char('&') + *hit.anchor + QLatin1Char('&') + hit.title
                      : bundle->identifier;
}

PPSiderbarItemRef PPSiderbarItem::makeForHit(const SXItem& hit, const SettingsBundleRef& bundle, const QString& id)
{
    auto item = std::make_shared<PPSiderbarItem>(Token {}, id, hit.anchor);
    item->m_bundle = bundle;
    item->_label = hit.title;
    return item;
}

bool PPSiderbarItem::insert(const SettingsBundleRef& bundle)
{
    if (!bundle || id != bundle->identifier) return false;
    // A row keeps the pane it has, even when `bundle` is another object with the same identifier;
    // true then says only that the identifier matches.
    if (m_bundle) return true;
    follow(bundle);
    // From now on the pane, not the cache, says what the row shows.
    _cachedItem.reset();
    return true;
}

void PPSiderbarItem::attach(const SettingsBundleRef& bundle)
{
    if (!bundle || m_bundle == bundle) return;
    // Without this, changes of the pane held before would still redraw or update the row. insert()
    // can do without the step, because it follows a pane only when the row holds none and
    // clearBundle() has emptied the set.
    m_subscriptions.clear();
    follow(bundle);
}

void PPSiderbarItem::clearBundle()
{
    if (!m_bundle) return;
    willChange();
    m_bundle.reset();
    // A cached entry kept beside the pane (attach()) must not show the row once its pane has left.
    _cachedItem.reset();
    // A pane that comes back is followed anew, once.
    m_subscriptions.clear();
}

void PPSiderbarItem::follow(const SettingsBundleRef& bundle)
{
    willChange();
    m_bundle = bundle;
    const auto item = bundle->representedSidebarItem();

    if (id.startsWith(kFollowUpPane) && item) {
        const FollowUpService& service = followUpService();
        followUpAction = service.isSingleAction(item->uuid);
        if (const auto load = service.extensionIdentifierToLoad(item->uuid))
            followUpDirectLoadID = service.followUpIdentifier(*load);
        // Logged before update() has copied the item, so a newly made row appears here with "<no
        // label>".
        AppLog::shared().log(bundle->identifier + QStringLiteral(" followUpAction: ")
            + (followUpAction ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(" followUpDirectLoadID: ") + optionalDescription(followUpDirectLoadID) + QLatin1Char(' ')
            + description());
    }

    // The subscriptions are stored in the row itself. A strong reference in their closures would
    // form a cycle, and the row would never be freed.
    const std::weak_ptr<PPSiderbarItem> weak = weak_from_this();
    if (item) {
        if (auto items = bundle->representedSidebarItemUpdates()) {
            items->receiveOnMain()
                .sink([weak](const lodrin::extensions::SidebarItem& changed) {
                    if (const auto self = weak.lock()) self->update(changed);
                })
                .store(m_subscriptions);
        }
        update(*item);
    }
    // The redraw carries no value: label() and subLabel() read the pane afresh each time. Dropping
    // duplicates spares observers an announcement when the same value is published again.
    const auto redraw = [weak] {
        if (const auto self = weak.lock()) self->willChange();
    };
    bundle->iconLabel().publisher().removeDuplicates().receiveOnMain().sink(redraw).store(m_subscriptions);
    bundle->iconSubLabel().publisher().removeDuplicates().receiveOnMain().sink(redraw).store(m_subscriptions);
    bundle->isDisabled().publisher().removeDuplicates().receiveOnMain().sink(redraw).store(m_subscriptions);
}

void PPSiderbarItem::update(const lodrin::extensions::SidebarItem& from)
{
    willChange();
    _subLabel = from.subtext;
    _label = from.name;
    // Data that cannot be decoded gives a null image, just as a missing icon does, and icon() then
    // falls back to the pane's.
    _image = from.icon ? QImage::fromData(*from.icon) : QImage();
    _icon = iconOf(_image);
    // image() prefers this kept bitmap to _image, so leaving it would go on showing the old
    // picture.
    m_cachedKelvaneIDImage = QImage();
    iconTypeIdentifier = from.iconTypeIdentifier;
    badgeCount = from.badgeCount;
}

QString PPSiderbarItem::label() const
{
    if (_label) return *_label;
    // With a pane attached its label is final, even when empty; the cached label serves only a row
    // without a pane.
    if (m_bundle) return m_bundle->iconLabel().get();
    if (_cachedItem) return _cachedItem->label;
    return id;
}

std::optional<QString> PPSiderbarItem::subLabel() const
{
    if (_subLabel) return _subLabel;
    // Unlike in label(), a pane without a secondary label does not end the search: a cached entry
    // kept by attach() may still supply one.
    if (m_bundle) {
        if (auto sub = m_bundle->iconSubLabel().get()) return sub;
    }
    if (_cachedItem) return _cachedItem->subLabel;
    return std::nullopt;
}

QIcon PPSiderbarItem::icon() const
{
    if (!_icon.isNull()) return _icon;
    if (m_bundle) {
        const QIcon own = m_bundle->icon();
        if (!own.isNull()) return own;
    }
    if (_cachedItem) return iconOf(_cachedItem->image());
    return QIcon();
}

std::optional<IconObject> PPSiderbarItem::isIcon() const
{
    if (_isIcon) return _isIcon;
    if (iconTypeIdentifier) return IconObject { IconObject::Kind::contentType, *iconTypeIdentifier };
    if (_cachedItem) {
        // A cached image is drawn by icon() instead.
        if (!_cachedItem->image().isNull()) return std::nullopt;
        if (_cachedItem->iconTypeIdentifier)
            return IconObject { IconObject::Kind::contentType, *_cachedItem->iconTypeIdentifier };
        if (_cachedItem->bundleIdentifier)
            return IconObject { IconObject::Kind::bundleIdentifier, *_cachedItem->bundleIdentifier };
    }
    // An image taken from an extension's item (_icon) comes before the icon the pane publishes.
    if (_icon.isNull() && m_bundle) {
        if (const auto descriptor = m_bundle->isIcon().get()) return IconObject::fromPaneIcon(*descriptor);
    }
    return std::nullopt;
}

QImage PPSiderbarItem::image(IconStyle style) const
{
    const int side = iconSide(style);
    if (!m_cachedKelvaneIDImage.isNull()) {
        if (style == IconStyle::sidebarAdaptive) return m_cachedKelvaneIDImage;
        // The same bitmap, shown at the style's size.
        QImage copy = m_cachedKelvaneIDImage.copy();
        // A 38-pixel bitmap for a 16-point style gets the ratio 38 / 16 = 2.375, so it covers 16
        // points and keeps all its pixels.
        copy.setDevicePixelRatio(qreal(copy.width()) / side);
        return copy;
    }
    if (_image.isNull()) return QImage();
    // Only the adaptive size is kept. Until it has been drawn, other styles are drawn from _image
    // at each call; afterwards they are served from the kept bitmap above.
    if (style == IconStyle::sidebarAdaptive) {
        m_cachedKelvaneIDImage = drawnSquare(_image, side);
        return m_cachedKelvaneIDImage;
    }
    return drawnSquare(_image.copy(), side);
}

bool PPSiderbarItem::flexibleWidth() const
{
    // The platform's sidebar items carry no width flag of their own, so a personality pane adds nothing.
    if (_cachedItem) return _cachedItem->flexibleWidth;
    return _flexibleWidth;
}

// For identifier "a" with label "B" and neither secondary label nor anchor this gives "`a` B ()
// Anchor: nil". It reads the row's own values only, not those of the pane or the cache.
QString PPSiderbarItem::description() const
{
    return QLatin1Char('`') + id + QStringLiteral("` ") + _label.value_or(QStringLiteral("<no label>"))
        + QStringLiteral(" (") + _subLabel.value_or(QString()) + QStringLiteral(") Anchor: ")
        + optionalDescription(searchAnchor);
}

// The first case that fits decides: an icon object, an image at its natural size, the account
// picture, then the pane's or the row's plain image with a substitute if that is null.
IconLook PPSiderbarItem::iconView(IconStyle style) const
{
    IconLook look;
    look.identity = id;
    if (auto object = isIcon()) {
        look.isIcon = std::move(object);
        look.style = style;
        // Using the icon type as identity makes the view rebuild its icon when the type changes
        // while the row stays the same.
        look.identity = iconTypeIdentifier.value_or(id);
        look.accessibilityLabel = label();
        return look;
    }
    if (flexibleWidth()) {
        look.image = icon();
        look.fixedSize = true;
        return look;
    }
    if (isKelvaneID) {
        look.circular = true;
        const QImage picture = image(style);
        if (!picture.isNull()) {
            look.image = iconOf(picture);
        } else {
            look.image = icon();
            look.style = style;
        }
        return look;
    }
    if (m_bundle && m_bundle->isLegacyPane()) {
        look.image = m_bundle->sizedIcon(style).value_or(QIcon());
    } else {
        look.image = icon();
    }
    if (look.image.isNull() && m_bundle) {
        // Never an empty place: a legacy pane without an icon shows the icon of legacy panes, a
        // personality pane without one its host's.
        const SettingsBundleRef host = m_bundle->personalityHost();
        if (m_bundle->isLegacyPane()) {
            look.isIcon = IconObject { IconObject::Kind::contentType, legacyPaneContentType };
        } else if (const auto hostIcon = host ? host->isIcon().get() : std::nullopt) {
            look.isIcon = IconObject::fromPaneIcon(*hostIcon);
        }
        if (look.isIcon) {
            look.style = style;
            // The identity moves from the row's identifier to the icon's value, so the view is
            // rebuilt when the substitute appears and again when a real image takes its place.
            look.identity = look.isIcon->value;
            look.accessibilityLabel = label();
        }
    }
    return look;
}

// Panes are compared as objects, so rows with equal identifiers but different pane objects differ.
// Icon and badge count are left out: a change of those alone leaves rows equal. Equal rows have
// equal identifiers, which keeps this in step with qHash().
bool PPSiderbarItem::operator==(const PPSiderbarItem& other) const
{
    return isKelvaneID == other.isKelvaneID && label() == other.label() && subLabel() == other.subLabel()
        && id == other.id && searchAnchor == other.searchAnchor && m_bundle == other.m_bundle;
}

} // namespace tessary
