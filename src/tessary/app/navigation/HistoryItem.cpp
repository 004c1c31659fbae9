/*
 * Works out the icons, log descriptions and equality of history entries. For an icon,
 * navigationIcon() looks at the sidebar row first and then sends the token's icon text to the file
 * or the asset lookup, both of which go through the bundle of the extension behind the pane.
 * navigationISIcon() starts from the bytes in the token instead and passes them to
 * decodeIconData(). Failures end in a null icon, so callers have to test for one.
 */
#include "HistoryItem.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/extensions/ExtensionBundle.h"

#include <QBuffer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QUrl>
#include <QUrlQuery>

namespace tessary {

namespace {

using lodrin::extensions::ExtensionBundle;

// The array also holds the literal's closing zero byte, which the comparison in decodeIconData()
// leaves out with its "- 1".
constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
// Decoded images are at most this many megabytes.
constexpr int iconAllocationLimitMB = 1;
// SVG is drawn at this side, which is enough for the menus at any scale the screen asks for.
constexpr int svgSide = HistoryItem::iconSize * 4;

QIcon fixedSizeIcon(const QPixmap& pixmap)
{
    QIcon icon;
    icon.addPixmap(pixmap);
    return icon;
}

// The bundle of the extension behind a pane (a personality pane's host's); none for other kinds.
std::shared_ptr<const ExtensionBundle> resourceBundle(const SettingsBundleRef& pane)
{
    // Callers may pass the result of a failed pane lookup; null simply leads to no bundle.
    if (!pane) return nullptr;
    const lodrin::extensions::SettingsExtension* extension = pane->searchItemsExtension();
    return extension ? extension->bundle() : nullptr;
}

// Whether a canonical path is the bundle's folder or lies inside it.
bool isInside(const QString& canonicalPath, const ExtensionBundle& bundle)
{
    // The added "/" keeps out a neighbour whose name merely begins the same: for the bundle
    // "/x/A", "/x/A/i.png" passes and "/x/AB/i.png" does not. The comparison is purely textual, so
    // the bundle's own path has to be canonical too.
    return canonicalPath == bundle.path() || canonicalPath.startsWith(bundle.path() + QLatin1Char('/'));
}

QIcon imageIcon(const QString& path)
{
    QPixmap pixmap(path);
    if (pixmap.isNull()) return {};
    return fixedSizeIcon(pixmap);
}

// A "file:" icon text: the named image of the bundle at the path ("?image_asset=<name>"), or the file's
// icon. Only paths inside the entry's own extension bundle are taken.
QIcon fileURLIcon(const QString& text, const SettingsBundleRef& pane)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) return {};
    const auto bundle = resourceBundle(pane);
    // Resolves symbolic links and ".." before the containment test, which would otherwise judge
    // the path as written. The result is empty for a file that does not exist, so that case is
    // refused below as well.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (!bundle || path.isEmpty() || !isInside(path, *bundle)) {
        AppLog::shared().error(QStringLiteral("Refusing an icon outside the extension's bundle: ") + text);
        return {};
    }
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("image_asset"))) {
        const QString name = query.queryItemValue(QStringLiteral("image_asset"), QUrl::FullyDecoded);
        // An empty asset name is treated like none at all, and the file's own icon is used.
        if (!name.isEmpty()) {
            std::shared_ptr<const ExtensionBundle> named = bundle;
            // The path may also name another bundle lying inside the extension's; the image is
            // then looked up in that one.
            if (path != bundle->path()) named = ExtensionBundle::open(path);
            if (!named) return {};
            const std::optional<QString> image = named->imagePath(name);
            return image ? imageIcon(*image) : QIcon();
        }
    }
    return QFileIconProvider().icon(QFileInfo(path));
}

// "…image_asset:<name>": the image of that name in the bundle of the pane's extension.
QIcon assetIcon(const QString& text, const QString& key, const PPCenter& center)
{
    static const QString marker = QStringLiteral("image_asset:");
    // The name is everything after the marker: "x/image_asset:Gear" gives "Gear". The caller must
    // have checked that the marker is there, because indexOf() would otherwise return -1 and the
    // cut would fall at 11.
    const QString name = text.mid(text.indexOf(marker) + marker.size());
    const auto bundle = resourceBundle(center.ppBundleMap().value(key));
    const std::optional<QString> image = bundle ? bundle->imagePath(name) : std::nullopt;
    const QIcon icon = image ? imageIcon(*image) : QIcon();
    // One message covers all the failures above: no bundle, no image of that name, or an image
    // that does not load.
    if (icon.isNull())
        AppLog::shared().error(QStringLiteral("Could not load ") + text + QStringLiteral(" from ") + key);
    return icon;
}

} // namespace

// Parameters share the members' names; inside the initializers the moved names mean the
// parameters. The members are const, so this is the only place that sets them.
HistoryItem::HistoryItem(std::optional<lodrin::extensions::NavigationToken> token, QString bundleID, bool isFollowUp,
    QString navigationTitle, QString bundleNavigationTitle, std::optional<QString> navigationTitlePrimary)
    : token(std::move(token))
    , bundleID(std::move(bundleID))
    , isFollowUp(isFollowUp)
    , navigationTitle(std::move(navigationTitle))
    , bundleNavigationTitle(std::move(bundleNavigationTitle))
    , navigationTitlePrimary(std::move(navigationTitlePrimary))
{
}

HistoryItem::~HistoryItem() = default;

QString HistoryItem::description() const
{
    return bundleID + QStringLiteral(": ") + (token ? token->description() : QStringLiteral("no token"));
}

bool HistoryItem::isRootPage() const
{
    // Reads the token's pushed-content flag, whereas operator== asks the token's isRoot(); a
    // change to one does not carry over to the other.
    return !token || !token->hasPushedContent;
}

QIcon HistoryItem::navigationISIcon() const
{
    // An entry without icon data is ordinary and returns silently; only data that was refused or
    // failed to decode is logged.
    if (!token || !token->iconData) return {};
    QString error;
    const QIcon icon = decodeIconData(*token->iconData, &error);
    if (icon.isNull()) AppLog::shared().error(QStringLiteral("Decoding error '") + error + QLatin1Char('\''));
    return icon;
}

QIcon HistoryItem::navigationIcon(const PPCenter& center, const HistorySidebar& sidebar) const
{
    // A row that is neither a follow-up nor a scene pane with a usable icon does not end the
    // search; the token's icon text is tried next.
    if (const std::optional<HistorySidebar::Row> row = sidebar.row(bundleID)) {
        // A follow-up row has no icon of its own: an empty square keeps the menu's titles aligned.
        if (row->id.startsWith(followUpPrefix)) {
            QPixmap empty(iconSize, iconSize);
            empty.fill(Qt::transparent);
            return fixedSizeIcon(empty);
        }
        // A scene pane that names an image asset of its extension shows that image.
        if (row->bundle && row->bundle->extensionBundlePath() && !row->bundle->icon().isNull())
            return row->bundle->icon();
    }
    if (!token || !token->icon) return {};
    const QString& text = *token->icon;
    AppLog::shared().info(text);
    // Tested first, so a file URL that happens to contain "image_asset:" still goes through the
    // check of its path.
    if (text.startsWith(QLatin1String("file:"))) return fileURLIcon(text, center.pane(bundleID));
    if (text.contains(QLatin1String("image_asset:"))) return assetIcon(text, bundleID, center);
    return {};
}

// The title serves as both navigation and bundle title, so it is copied rather than moved: moving
// it for one could leave the other empty.
HistorySubpaneItem::HistorySubpaneItem(QString bundleID, QString title, QString parentIdentifier, QString sceneID)
    : HistoryItem(std::nullopt, std::move(bundleID), false, title, title, std::nullopt)
    , parentIdentifier(std::move(parentIdentifier))
    , sceneID(std::move(sceneID))
{
}

QString HistorySubpaneItem::description() const
{
    return bundleID + QStringLiteral(" scene: ") + sceneID + QStringLiteral(" parent: ") + parentIdentifier;
}

bool operator==(const HistoryItem& left, const HistoryItem& right)
{
    // Subpane entries have no token, so two scenes with the same key compare equal here; telling
    // them apart takes id() or the data from subpane().
    if (left.bundleID != right.bundleID) return false;
    if (left.token && right.token) return left.token->hasSamePath(*right.token);
    // A whole-pane entry thus equals the entry of the pane's root page, but not that of a page
    // further in.
    if (left.token) return left.token->isRoot();
    if (right.token) return right.token->isRoot();
    return true;
}

QIcon decodeIconData(const QByteArray& data, QString* error)
{
    // Every refusal leaves through here, which makes the error pointer optional in a single place.
    auto fail = [error](const QString& reason) {
        if (error) *error = reason;
        return QIcon();
    };
    // Checked before the bytes are looked at: 262144 bytes are still accepted, 262145 are refused.
    if (data.size() > HistoryItem::maxIconDataSize)
        return fail(QStringLiteral("icon data of %1 bytes is over the limit of %2")
                        .arg(data.size())
                        .arg(HistoryItem::maxIconDataSize));
    QByteArray format;
    if (data.startsWith(QByteArray(pngSignature, sizeof pngSignature - 1))) {
        format = "png";
    } else {
        // Only the first 1024 bytes are searched, after dropping blanks at their ends. An XML
        // declaration alone is not enough; "<svg" must also occur within that stretch.
        const QByteArray head = data.left(1024).trimmed();
        if ((head.startsWith("<?xml") || head.startsWith("<svg")) && head.contains("<svg")) format = "svg";
    }
    if (format.isEmpty()) return fail(QStringLiteral("icon data is neither PNG nor SVG"));

    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after the
    // reader.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Makes the reader start from the format settled above instead of choosing one from the
    // content.
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(iconAllocationLimitMB);
    if (format == "svg") {
        QSize size = reader.size();
        // The longer side becomes 24 * 4 = 96 and the proportions stay: 48 by 24 turns into 96 by
        // 48. A drawing without a usable size gets the full square.
        size = size.isValid() && !size.isEmpty() ? size.scaled(svgSide, svgSide, Qt::KeepAspectRatio)
                                                 : QSize(svgSide, svgSide);
        // Has to be set before read(), which draws at this size; PNG data keeps its own.
        reader.setScaledSize(size);
    }
    const QImage image = reader.read();
    if (image.isNull()) return fail(reader.errorString());
    return fixedSizeIcon(QPixmap::fromImage(image));
}

} // namespace tessary
