#pragma once
// IconView: a pane's icon drawn as a square whose side follows its IconStyle (and, for the adaptive
// sidebar style, the desktop's sidebar row size), with the small zero or negative edge insets of its
// style around it.
//
// An icon is given as an icon object - the descriptor a pane publishes (SettingsBundle::isIcon: an
// image file by real path, anything else a content type) - or as a ready image. An icon object wins
// over an image. It is rendered at the square's size in a later turn of the event loop (IconImages)
// and kept; until then the view shows the "image-missing" symbol, inset by 7 points.
//
// Main thread.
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

namespace tessary {

// The side of a style's square in points: adaptive 16, 24 or 32 by row size (24 for any other);
// large 32, medium 24, small 16, alert 64, form large 32, form medium 24, form small 16.
int iconViewSide(IconStyle style, lodrin::ui::SidebarRowSize rowSize);
// The insets around the square (left is the leading edge). They differ on screens of exactly two
// device pixels per point.
QMargins iconViewInsets(IconStyle style, lodrin::ui::SidebarRowSize rowSize, bool highResolution);

// The icon of a descriptor: a real path (it begins with "/") is an image file, anything else a content
// type. Null for an empty descriptor or a file that is no image.
QIcon iconForDescriptor(const QString& descriptor);

// Icons rendered at a size, in a later turn, and kept for the process.
class IconImages : public QObject {
    Q_OBJECT
public:
    static IconImages& shared();

    // The rendered image of `key` at `side` points and the pixel ratio; none while it is being
    // rendered (`resolve` makes the icon then; a null icon renders as nothing). rendered() follows.
    std::optional<QPixmap> pixmap(const QString& key, int side, qreal pixelRatio, std::function<QIcon()> resolve);

signals:
    // Images asked for earlier are ready: draw again.
    void rendered();

private:
    void renderPending();

    struct Pending {
        QString cacheKey;
        int side = 0;
        qreal pixelRatio = 1;
        std::function<QIcon()> resolve;
    };
    QHash<QString, QPixmap> m_images;
    QHash<QString, Pending> m_pending;
    bool m_scheduled = false;
};

class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(IconStyle style, QWidget* parent = nullptr);

    void setIconDescriptor(const std::optional<QString>& descriptor);
    void setImage(const QIcon& image);
    // True: drawn at its natural size, without the square's frame and insets.
    void setFixedSize(bool fixed);

    IconStyle style() const { return m_style; }
    // The side of the square now (it follows the row size).
    int side() const;
    // Whether the icon itself is shown (not the placeholder, not nothing).
    bool showsIcon() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect squareRect() const;
    std::optional<QPixmap> iconPixmap() const;

    IconStyle m_style;
    std::optional<QString> m_descriptor;
    QIcon m_image;
    bool m_fixedSize = false;
};

} // namespace tessary
