#pragma once
// Icons by name, by content type and from image files, drawn by the desktop's icon theme.
//
// Theme names are plain names, never paths: Qt would load a file for a name that holds a folder, so
// such names give no icon. A name the theme has only in its symbolic form ("<name>-symbolic") gives
// that form. When the desktop names no icon theme (a bare X server, the offscreen platform), the
// fallback theme is "Adwaita" (setUpIconTheme()).
//
// Main thread (the theme lookup is Qt's, which is not thread-safe).
#include <QIcon>
#include <QString>

namespace lodrin::ui {

// Makes the fallback icon theme "Adwaita" when the desktop names none. Call once after the
// application object exists.
void setUpIconTheme();
// Loads the image format plug-ins (and the libraries they use), which Qt otherwise loads all at once
// on the first image it reads, so that a later first read on the main thread finds them loaded. Any
// thread, after the application object exists.
void loadImageFormatPlugins();
// Makes the threads of Qt's global thread pool, over which its raster painting splits large fills and
// image conversions, so that the first frame does not make them on the main thread. They stay idle
// and end after the pool's idle limit. Any thread; returns once they run (at most a tenth of a second).
void startPaintingThreads();

// A plain theme icon name: not empty, at most 255 characters, no "/" or "\", not hidden.
bool isPlainIconName(const QString& name);
// The theme icon of a plain name (or its symbolic form); null for other names or when the theme has
// neither.
QIcon themeIcon(const QString& name);

// The theme icon name for a content type identifier ("public.folder" -> "folder",
// "com.kelvane.account" -> "avatar-default"); `fallback` for a type the table does not know.
QString themeIconNameForContentType(const QString& type, const QString& fallback);
// The icon of a content type: the table's theme icon, else the generic settings icon.
QIcon iconForContentType(const QString& type);
// An image file (SVG, PNG, ...) as an icon; null when the file cannot be read as an image.
QIcon iconForFile(const QString& path);

// The generic application icon and the placeholder of an image that is not there (yet).
QIcon genericApplicationIcon();
QIcon missingImageIcon();

// A chevron pointing left or right (Qt::LeftArrow, Qt::RightArrow), as the back and forward buttons
// show it: drawn in the palette's button text colour, and in a faint form when disabled, so that the
// two states are told apart at a glance.
QIcon chevronIcon(Qt::ArrowType direction, const QPalette& palette);

} // namespace lodrin::ui
