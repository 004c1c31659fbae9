/*
 * Turns icon names, content types and image files into icons, and does ahead of time some loading
 * that the first painting would otherwise wait for. The theme lookups here all end in themeIcon(),
 * so its check of the name covers the content types and the generic icons too. They read the theme
 * names that Qt keeps for the whole application, so setUpIconTheme() has to run before them.
 * Chevrons use no theme: an icon engine of their own draws them as vectors at whatever size is
 * asked for.
 */
#include "lodrin/ui/Icons.h"

#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace lodrin::ui {

void setUpIconTheme()
{
    // "hicolor" counts as no theme: it is the base that icon themes fall back on, and is what Qt
    // names when the desktop chose none.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

void loadImageFormatPlugins()
{
    // Listing the formats a reader can read asks every plug-in.
    QImageReader::supportedImageFormats();
}

void startPaintingThreads()
{
    // Each task waits until all have started, so that the pool makes a thread for each instead of
    // running them one after another on the first.
    QThreadPool* pool = QThreadPool::globalInstance();
    // With 4 threads, 4 tasks each add one to `arrived` and then block on `go`; the wait below
    // ends at the fourth, and 4 permits let them all finish.
    const int count = pool->maxThreadCount();
    // Shared with the tasks, since one that starts late, in a busy pool, can run after this
    // function gave up waiting and returned.
    auto arrived = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    // Bounds both waits: when other work holds some of the threads, not all tasks can start, and
    // neither side may block for good.
    constexpr int limitMs = 100;
    for (int i = 0; i < count; ++i) {
        pool->start([arrived, go] {
            arrived->release();
            go->tryAcquire(1, limitMs);
        });
    }
    arrived->tryAcquire(count, limitMs);
    go->release(count);
}

bool isPlainIconName(const QString& name)
{
    // The leading dot also rules out "." and "..". The backslash is refused on every platform, not
    // only where it separates folders.
    return !name.isEmpty() && name.size() <= 255 && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QIcon themeIcon(const QString& name)
{
    if (!isPlainIconName(name)) return {};
    QIcon icon = QIcon::fromTheme(name);
    // A name that already ends in the suffix is not tried again with a second one.
    if (icon.isNull() && !name.endsWith(QLatin1String("-symbolic")))
        icon = QIcon::fromTheme(name + QLatin1String("-symbolic"));
    return icon;
}

QString themeIconNameForContentType(const QString& type, const QString& fallback)
{
    static const QHash<QString, QString> map {
        { QStringLiteral("public.folder"), QStringLiteral("folder") },
        { QStringLiteral("public.directory"), QStringLiteral("folder") },
        { QStringLiteral("public.image"), QStringLiteral("image-x-generic") },
        { QStringLiteral("public.audio"), QStringLiteral("audio-x-generic") },
        { QStringLiteral("public.movie"), QStringLiteral("video-x-generic") },
        { QStringLiteral("public.text"), QStringLiteral("text-x-generic") },
        { QStringLiteral("public.plain-text"), QStringLiteral("text-x-generic") },
        { QStringLiteral("public.executable"), QStringLiteral("application-x-executable") },
        { QStringLiteral("public.volume"), QStringLiteral("drive-harddisk") },
        { QStringLiteral("com.kelvane.account"), QStringLiteral("avatar-default") },
        { QStringLiteral("com.kelvane.family"), QStringLiteral("system-users") },
        { QStringLiteral("com.kelvane.headphones"), QStringLiteral("audio-headphones") },
        { QStringLiteral("com.kelvane.bluetooth-keyboard"), QStringLiteral("input-keyboard") },
        { QStringLiteral("com.kelvane.dactrin"), QStringLiteral("phone") },
        { QStringLiteral("com.kelvane.night-light"), QStringLiteral("weather-clear-night") },
        { QStringLiteral("com.kelvane.login-items-and-extensions"), QStringLiteral("application-x-addon") },
        { QStringLiteral("com.kelvane.pravell.prefpane"), QStringLiteral("preferences-system") },
    };
    // Types match exactly, with no notion of one type being a kind of another: "public.png" gets
    // the fallback, not the icon of "public.image".
    return map.value(type, fallback);
}

QIcon iconForContentType(const QString& type)
{
    return themeIcon(themeIconNameForContentType(type, QStringLiteral("preferences-system")));
}

QIcon iconForFile(const QString& path)
{
    // Folders are refused here, while a link to a file passes, as isFile() follows it.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
    // QIcon(path) reads nothing until drawn; ask the reader first so a file that is no image gives none.
    if (!QImageReader(path).canRead()) return {};
    return QIcon(path);
}

QIcon genericApplicationIcon()
{
    return themeIcon(QStringLiteral("application-x-executable"));
}

QIcon missingImageIcon()
{
    return themeIcon(QStringLiteral("image-missing"));
}

namespace {

// Draws the chevron at the size and in the mode it is asked for, when it is first drawn.
class ChevronIconEngine : public QIconEngine {
public:
    ChevronIconEngine(bool right, const QColor& normal)
        : m_right(right)
        , m_normal(normal)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor colour = m_normal;
        // Sets the opacity outright, whatever alpha the palette's colour had. The other modes all
        // draw in the plain colour, and the on and off states look alike.
        if (mode == QIcon::Disabled) colour.setAlphaF(0.28);
        const qreal side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Centres a square in the rectangle: for 24 by 16 the side is 16 and the origin moves 4 to
        // the right. The pen is then 2 wide, and a right chevron runs from (6.08, 4) over its tip
        // at (9.92, 8) to (6.08, 12).
        painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->setPen(QPen(colour, side / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A chevron a third of the side wide and half of it tall, in the middle.
        const qreal tip = m_right ? side * 0.62 : side * 0.38;
        const qreal tail = m_right ? side * 0.38 : side * 0.62;
        QPainterPath path;
        path.moveTo(tail, side * 0.25);
        path.lineTo(tip, side * 0.5);
        path.lineTo(tail, side * 0.75);
        painter->drawPath(path);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's pixels are undefined, and the chevron covers only a few of them.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // The caller owns the copy, which needs nothing but the direction and the colour.
    QIconEngine* clone() const override { return new ChevronIconEngine(m_right, m_normal); }
    QString key() const override { return QStringLiteral("lodrin.chevron"); }

private:
    bool m_right;
    QColor m_normal;
};

} // namespace

QIcon chevronIcon(Qt::ArrowType direction, const QPalette& palette)
{
    // The icon owns the engine. The colour is taken now, so a later change of palette needs a new
    // icon. A direction other than Qt::RightArrow gives the left chevron.
    return QIcon(
        new ChevronIconEngine(direction == Qt::RightArrow, palette.color(QPalette::Active, QPalette::ButtonText)));
}

} // namespace lodrin::ui
