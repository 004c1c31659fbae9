/*
 * Works out how large a settings icon is laid out and paints it, without rendering icon objects
 * inside a paint event. The view hands its look to paintIcon, which asks a shared image store for
 * a pixmap. On a miss the store queues the request, a placeholder is drawn, and a zero-delay timer
 * renders the queue in a later turn of the event loop. The store then signals, views repaint, and
 * the same request finds its pixmap. Layout and painting read the same side and insets, so the two
 * must change together.
 */
#include "IconView.h"

#include "tessary/center/PPCenter.h"

#include "lodrin/ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tessary {

using lodrin::ui::SidebarRowSize;

int iconViewSide(IconStyle style, SidebarRowSize rowSize)
{
    if (style != IconStyle::sidebarAdaptive) return iconSide(style);
    switch (rowSize) {
    case SidebarRowSize::small:
        return 16;
    case SidebarRowSize::medium:
        return 24;
    case SidebarRowSize::large:
        return 32;
    }
    return 24;
}

// Values are zero or negative: they shrink the layout size and shift the square up and left.
// Adaptive medium at high resolution gives left -2, top -2, right -5, bottom -2, so a square of 24
// is laid out as 17 by 20 and painted from (-2, -2).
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

// No value means the pane center does not know the pane now, so asking again later can succeed; a
// null icon means there is no image. A pane's own descriptor is resolved by a second call.
std::optional<QIcon> iconForObject(const IconObject& object)
{
    switch (object.kind) {
    case IconObject::Kind::file:
        return lodrin::ui::iconForFile(object.value);
    case IconObject::Kind::contentType:
        return lodrin::ui::iconForContentType(object.value);
    case IconObject::Kind::bundleIdentifier: {
        const SettingsBundleRef pane = PPCenter::shared().ppBundleMap().value(object.value);
        if (!pane) return std::nullopt;
        const std::optional<QString> descriptor = pane->isIcon().get();
        if (!descriptor) return lodrin::ui::genericApplicationIcon();
        return iconForObject(IconObject::fromPaneIcon(*descriptor));
    }
    }
    return std::nullopt;
}

// Resolves at once, past the image store, and falls back to the look's image when the pane is
// unknown.
QIcon iconOf(const IconLook& look)
{
    if (look.isIcon) {
        if (const std::optional<QIcon> icon = iconForObject(*look.isIcon)) return *icon;
    }
    return look.image;
}

IconImages& IconImages::shared()
{
    // Never deleted, so its pixmaps are not destroyed at exit after the application object is
    // gone.
    static auto* instance = new IconImages;
    return *instance;
}

std::optional<QPixmap> IconImages::pixmap(const IconObject& object, int side, qreal pixelRatio)
{
    // Side and pixel ratio belong to the key because the pixmap is rendered for both: side 24 at
    // ratio 2 ends in @24x2.
    const QString key = QString::number(int(object.kind)) + QLatin1Char(':') + object.value + QLatin1Char('@')
        + QString::number(side) + QLatin1Char('x') + QString::number(pixelRatio);
    const auto found = m_images.constFind(key);
    // A stored null pixmap is a hit too, so an object that gave no image is not rendered again.
    if (found != m_images.constEnd()) return *found;
    if (!m_pending.contains(key)) m_pending.insert(key, { object, side, pixelRatio });
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &IconImages::renderPending);
    }
    return std::nullopt;
}

void IconImages::renderPending()
{
    // Flag and queue are reset before rendering, so a request made meanwhile gets a fresh queue
    // and timer and leaves this loop's map alone.
    m_scheduled = false;
    const QHash<QString, Pending> pending = std::exchange(m_pending, {});
    bool any = false;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        const std::optional<QIcon> icon = iconForObject(it->object);
        // A pane not known yet is asked for again at the next drawing.
        if (!icon) continue;
        m_images.insert(it.key(), icon->isNull() ? QPixmap() : icon->pixmap(QSize(it->side, it->side), it->pixelRatio));
        any = true;
    }
    // Signalling with nothing rendered would make views repaint, ask for the same unknown pane and
    // restart the timer endlessly.
    if (any) emit rendered();
}

bool paintIcon(QPainter& painter, const QRect& square, const IconLook& look, qreal pixelRatio)
{
    QPixmap pixmap;
    if (look.isIcon) {
        const std::optional<QPixmap> rendered = IconImages::shared().pixmap(*look.isIcon, square.width(), pixelRatio);
        if (!rendered || rendered->isNull()) {
            // Still being rendered, or the icon object gave no image.
            lodrin::ui::missingImageIcon().paint(&painter, square.marginsRemoved(QMargins(7, 7, 7, 7)));
            return false;
        }
        pixmap = *rendered;
    } else if (!look.image.isNull()) {
        pixmap = look.image.pixmap(square.size(), pixelRatio);
    }
    if (pixmap.isNull()) return false;

    // A fixed-size look keeps the pixmap's own size at the top left. Otherwise it can also be
    // enlarged: 12 by 6 in a square of 24 becomes 24 by 12.
    QRect target;
    if (look.fixedSize) {
        target = QRect(square.topLeft(), pixmap.deviceIndependentSize().toSize());
    } else {
        // Fitted into the square with its aspect ratio kept.
        target = QRect(QPoint(), pixmap.deviceIndependentSize().toSize().scaled(square.size(), Qt::KeepAspectRatio));
        target.moveCenter(square.center());
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.circular) {
        QPainterPath circle;
        circle.addEllipse(target);
        painter.setClipPath(circle);
    }
    painter.drawPixmap(target, pixmap);
    painter.restore();
    return true;
}

IconView::IconView(IconStyle style, QWidget* parent)
    : QWidget(parent)
{
    m_look.style = style;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The signal does not say which image arrived, so the view repaints after every batch.
    connect(&IconImages::shared(), &IconImages::rendered, this, qOverload<>(&QWidget::update));
}

void IconView::setLook(const IconLook& look)
{
    m_look = look;
    updateGeometry();
    update();
}

void IconView::setIconDescriptor(const std::optional<QString>& descriptor)
{
    // Starting from a fresh look drops the previous image, circular and fixed-size settings; the
    // style alone carries over.
    IconLook look;
    look.style = m_look.style;
    if (descriptor) look.isIcon = IconObject::fromPaneIcon(*descriptor);
    setLook(look);
}

int IconView::side() const
{
    return iconViewSide(m_look.style, lodrin::ui::sidebarRowSize());
}

QSize IconView::sizeHint() const
{
    const QSize square(side(), side());
    if (m_look.fixedSize) return square;
    const QMargins insets
        = iconViewInsets(m_look.style, lodrin::ui::sidebarRowSize(), lodrin::ui::isHighResolutionScreen());
    // Negative insets make the view's layout size smaller than the square, which reaches past it.
    return square.grownBy(insets).expandedTo(QSize(1, 1));
}

void IconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect square(QPoint(0, 0), QSize(side(), side()));
    if (!m_look.fixedSize) {
        const QMargins insets
            = iconViewInsets(m_look.style, lodrin::ui::sidebarRowSize(), lodrin::ui::isHighResolutionScreen());
        square.moveTopLeft(QPoint(insets.left(), insets.top()));
    }
    // False while the placeholder stands in, until a repaint finds the rendered pixmap.
    m_showsIcon = paintIcon(painter, square, m_look, devicePixelRatioF());
}

} // namespace tessary
