/*
 * Draws an icon in a square whose side follows from a style and the sidebar row size. For a
 * descriptor, the view asks a shared image cache; a miss queues the rendering for a later turn of
 * the event loop, a placeholder is drawn meanwhile, and the cache's signal repaints the views,
 * which then find the image. A view given a QIcon instead bypasses the cache.
 */
#include "IconView.h"

#include "lodrin/ui/Icons.h"

#include <QPainter>
#include <QTimer>

namespace tessary {

using lodrin::ui::SidebarRowSize;

int iconViewSide(IconStyle style, SidebarRowSize rowSize)
{
    switch (style) {
    case IconStyle::sidebarAdaptive:
        switch (rowSize) {
        case SidebarRowSize::small:
            return 16;
        case SidebarRowSize::medium:
            return 24;
        case SidebarRowSize::large:
            return 32;
        }
        // Reached only by a value outside the listed sizes, which gets the medium side.
        return 24;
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
    return 24;
}

QMargins iconViewInsets(IconStyle style, SidebarRowSize rowSize, bool highResolution)
{
    // Given as top, leading, bottom, trailing; QMargins takes left, top, right, bottom.
    const auto edges
        = [](int top, int leading, int bottom, int trailing) { return QMargins(leading, top, trailing, bottom); };
    switch (style) {
    case IconStyle::formLarge:
    case IconStyle::formMedium:
    case IconStyle::formSmall:
        return highResolution ? edges(-1, -2, -1, -2) : edges(0, -1, 0, -1);
    case IconStyle::sidebarAdaptive:
        switch (rowSize) {
        case SidebarRowSize::small:
            // The high-resolution case becomes left -1, top -1, right -3, bottom -1, so the
            // 16-pixel square takes up 12 by 14 in the layout.
            return highResolution ? edges(-1, -1, -1, -3) : edges(0, 0, 0, -2);
        case SidebarRowSize::medium:
            return highResolution ? edges(-2, -2, -2, -5) : edges(-1, -1, -1, -4);
        case SidebarRowSize::large:
            return highResolution ? edges(-3, -3, -3, -5) : edges(-1, -1, -1, -3);
        }
        return {};
    case IconStyle::sidebarLarge:
    case IconStyle::sidebarMedium:
    case IconStyle::sidebarSmall:
    case IconStyle::alert:
        return {};
    }
    return {};
}

QIcon iconForDescriptor(const QString& descriptor)
{
    if (descriptor.isEmpty()) return {};
    if (descriptor.startsWith(QLatin1Char('/'))) return lodrin::ui::iconForFile(descriptor);
    return lodrin::ui::iconForContentType(descriptor);
}

IconImages& IconImages::shared()
{
    // Never deleted, so its pixmaps are not destroyed during static destruction, after the
    // application object is gone.
    static auto* instance = new IconImages;
    return *instance;
}

std::optional<QPixmap> IconImages::pixmap(
    const QString& key, int side, qreal pixelRatio, std::function<QIcon()> resolve)
{
    // Key "/a/b" at side 24 and ratio 2 gives "/a/b@24x2", so each size and screen ratio has its
    // own image.
    const QString cacheKey
        = key + QLatin1Char('@') + QString::number(side) + QLatin1Char('x') + QString::number(pixelRatio);
    const auto found = m_images.constFind(cacheKey);
    // May be a null pixmap, meaning rendered without a result; nullopt means not rendered yet.
    if (found != m_images.constEnd()) return *found;
    // Requests for the same key share one entry and the first resolver is kept, so a resolver must
    // depend on the key alone.
    if (!m_pending.contains(cacheKey)) m_pending.insert(cacheKey, { cacheKey, side, pixelRatio, std::move(resolve) });
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &IconImages::renderPending);
    }
    return std::nullopt;
}

void IconImages::renderPending()
{
    m_scheduled = false;
    // Emptied before any resolver runs, so a request made meanwhile starts a new batch instead of
    // changing the hash being iterated.
    const QHash<QString, Pending> pending = std::exchange(m_pending, {});
    for (const Pending& item : pending) {
        const QIcon icon = item.resolve ? item.resolve() : QIcon();
        // Failures are stored too. Otherwise each repaint would queue the key again and the signal
        // would cause the next repaint, without end.
        m_images.insert(
            item.cacheKey, icon.isNull() ? QPixmap() : icon.pixmap(QSize(item.side, item.side), item.pixelRatio));
    }
    if (!pending.isEmpty()) emit rendered();
}

IconView::IconView(IconStyle style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&IconImages::shared(), &IconImages::rendered, this, qOverload<>(&QWidget::update));
}

void IconView::setIconDescriptor(const std::optional<QString>& descriptor)
{
    if (m_descriptor == descriptor) return;
    m_descriptor = descriptor;
    // The icon does not affect the size, so no updateGeometry() is needed.
    update();
}

void IconView::setImage(const QIcon& image)
{
    // Shown only while no descriptor is set, as iconPixmap() looks at the descriptor first.
    m_image = image;
    update();
}

void IconView::setFixedSize(bool fixed)
{
    if (m_fixedSize == fixed) return;
    m_fixedSize = fixed;
    // The size policy is Fixed, so the layout takes sizeHint() as it is and must be told that it
    // changed.
    updateGeometry();
    update();
}

int IconView::side() const
{
    return iconViewSide(m_style, lodrin::ui::sidebarRowSize());
}

QSize IconView::sizeHint() const
{
    const QSize square(side(), side());
    if (m_fixedSize) return square;
    const QMargins insets = iconViewInsets(m_style, lodrin::ui::sidebarRowSize(), lodrin::ui::isHighResolutionScreen());
    // Negative insets make the view's layout size smaller than the square, which reaches past it.
    return square.grownBy(insets).expandedTo(QSize(1, 1));
}

QRect IconView::squareRect() const
{
    if (m_fixedSize) return QRect(QPoint(0, 0), QSize(side(), side()));
    const QMargins insets = iconViewInsets(m_style, lodrin::ui::sidebarRowSize(), lodrin::ui::isHighResolutionScreen());
    // For a medium adaptive row in high resolution the square starts at (-2, -2) in a view of 17
    // by 20.
    return QRect(QPoint(insets.left(), insets.top()), QSize(side(), side()));
}

std::optional<QPixmap> IconView::iconPixmap() const
{
    if (m_descriptor) {
        // Copied for the lambda, which runs later, when this view may have changed or gone.
        const QString descriptor = *m_descriptor;
        return IconImages::shared().pixmap(
            descriptor, side(), devicePixelRatioF(), [descriptor] { return iconForDescriptor(descriptor); });
    }
    // A null pixmap rather than nullopt, so paintEvent() leaves the view blank instead of drawing
    // the placeholder.
    if (m_image.isNull()) return QPixmap();
    return m_image.pixmap(QSize(side(), side()), devicePixelRatioF());
}

bool IconView::showsIcon() const
{
    // Asking can itself queue the rendering; the answer is false until that is done.
    const std::optional<QPixmap> pixmap = iconPixmap();
    return pixmap && !pixmap->isNull();
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect square = squareRect();
    const std::optional<QPixmap> pixmap = iconPixmap();
    if (!pixmap || (pixmap->isNull() && m_descriptor)) {
        // Still being rendered, or the icon object gave no image.
        lodrin::ui::missingImageIcon().paint(&painter, square.marginsRemoved(QMargins(7, 7, 7, 7)));
        return;
    }
    if (pixmap->isNull()) return;
    // In widget coordinates: 48 by 48 pixels at ratio 2 count as 24 by 24.
    const QSize natural = pixmap->deviceIndependentSize().toSize();
    QRect target = square;
    if (!m_fixedSize) {
        // Fitted into the square with its aspect ratio kept.
        target = QRect(QPoint(), natural.scaled(square.size(), Qt::KeepAspectRatio));
        // An image of 32 by 16 in a 24-pixel square becomes 24 by 12, centred vertically.
        target.moveCenter(square.center());
    } else {
        // A fixed-size view does not scale: the image keeps its own size, from the top left
        // corner.
        target.setSize(natural);
    }
    painter.drawPixmap(target, *pixmap);
}

} // namespace tessary
