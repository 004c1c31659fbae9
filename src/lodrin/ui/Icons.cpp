#include "lodrin/ui/Icons.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace lodrin::ui {

void setUpIconTheme()
{
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

bool isPlainIconName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 255 && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QIcon themeIcon(const QString& name)
{
    if (!isPlainIconName(name)) return {};
    QIcon icon = QIcon::fromTheme(name);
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
        { QStringLiteral("com.kelvane.night-light"), QStringLiteral("weather-clear-night") },
        { QStringLiteral("com.kelvane.login-items-and-extensions"), QStringLiteral("application-x-addon") },
        { QStringLiteral("com.kelvane.pravell.prefpane"), QStringLiteral("preferences-system") },
    };
    return map.value(type, fallback);
}

QIcon iconForContentType(const QString& type)
{
    return themeIcon(themeIconNameForContentType(type, QStringLiteral("preferences-system")));
}

QIcon iconForFile(const QString& path)
{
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

QIcon chevronIcon(Qt::ArrowType direction, const QPalette& palette)
{
    QIcon icon;
    const bool right = direction == Qt::RightArrow;
    const QColor normal = palette.color(QPalette::Active, QPalette::ButtonText);
    QColor faint = normal;
    faint.setAlphaF(0.28);
    for (const int side : { 16, 24, 32 }) {
        for (const qreal ratio : { 1.0, 2.0 }) {
            for (const auto& [mode, colour] :
                { std::pair { QIcon::Normal, normal }, std::pair { QIcon::Disabled, faint } }) {
                QPixmap pixmap(QSize(side, side) * ratio);
                pixmap.setDevicePixelRatio(ratio);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(colour, side / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // A chevron a third of the side wide and half of it tall, in the middle.
                const qreal tip = right ? side * 0.62 : side * 0.38;
                const qreal tail = right ? side * 0.38 : side * 0.62;
                QPainterPath path;
                path.moveTo(tail, side * 0.25);
                path.lineTo(tip, side * 0.5);
                path.lineTo(tail, side * 0.75);
                painter.drawPath(path);
                painter.end();
                icon.addPixmap(pixmap, mode);
            }
        }
    }
    return icon;
}

} // namespace lodrin::ui
