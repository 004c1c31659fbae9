#pragma once
// IconView: a pane's icon drawn as a square whose side follows its IconStyle (and, for the adaptive
// sidebar style, the desktop's sidebar row size), with the small zero or negative edge insets of its
// style around it.
//
// What to draw is an IconLook (PPSiderbarItem.h): an icon object - an image file, the icon of a
// content type, or the icon of a pane by identifier - or a ready image; an icon object wins. Icon
// objects are rendered at the square's size in a later turn of the event loop (IconImages) and kept;
// until then the "image-missing" symbol stands in, inset by 7 points. At its natural size (fixedSize)
// an icon has neither the square's frame nor insets. The account picture is clipped to a circle.
//
// The sidebar's rows draw through paintIcon() (their delegate); IconView is the same as a widget.
//
// Main thread.
#include "tessary/sidebar/model/PPSiderbarItem.h"

#include "tessary/panes/IconStyle.h"

#include "lodrin/ui/Metrics.h"

#include <QHash>
#include <QIcon>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace tessary {

// The side of a style's square in points: adaptive 16, 24 or 32 by row size; the other styles the
// sides of iconSide() (PPSiderbarItem.h).
int iconViewSide(IconStyle style, lodrin::ui::SidebarRowSize rowSize);
// The insets around the square (left is the leading edge). They differ on screens of exactly two
// device pixels per point.
QMargins iconViewInsets(IconStyle style, lodrin::ui::SidebarRowSize rowSize, bool highResolution);

// The icon of an icon object: an image file, a content type's theme icon, or the icon the pane of an
// identifier publishes (none while no such pane is known). Null for a file that is no image.
std::optional<QIcon> iconForObject(const IconObject& object);
// A look as one icon (a menu's or a history row's): its icon object's icon, else its image.
QIcon iconOf(const IconLook& look);

// Icons rendered at a size, in a later turn, and kept for the process.
class IconImages : public QObject {
    Q_OBJECT
public:
    static IconImages& shared();

    // The rendered image of an icon object at `side` points and the pixel ratio; none while it is
    // being rendered (or its pane is not known yet). rendered() follows when images are ready.
    std::optional<QPixmap> pixmap(const IconObject& object, int side, qreal pixelRatio);

signals:
    // Images asked for earlier are ready: draw again.
    void rendered();

private:
    void renderPending();

    struct Pending {
        IconObject object;
        int side = 0;
        qreal pixelRatio = 1;
    };
    QHash<QString, QPixmap> m_images;
    QHash<QString, Pending> m_pending;
    bool m_scheduled = false;
};

// Draws the look into `square` (the style's square, insets already applied), or the placeholder while
// its icon is rendered. Answers whether the icon itself was drawn.
bool paintIcon(QPainter& painter, const QRect& square, const IconLook& look, qreal pixelRatio);

class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(IconStyle style, QWidget* parent = nullptr);

    void setLook(const IconLook& look);
    // A pane's published icon (SettingsBundle::isIcon).
    void setIconDescriptor(const std::optional<QString>& descriptor);

    const IconLook& look() const { return m_look; }
    // The side of the square now (it follows the row size).
    int side() const;
    // Whether the icon itself is shown (not the placeholder, not nothing).
    bool showsIcon() const { return m_showsIcon; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconLook m_look;
    bool m_showsIcon = false;
};

} // namespace tessary
