#pragma once
// Localized text of the application bundle: string tables "<language>.lproj/<table>.strings" (property
// lists of key to text) in its resources, looked up in the user's preferred languages, then English.
// A key without text answers the key itself.
//
// Texts take arguments by placeholder: "%@", "%d", "%ld" in order, or "%1$@", "%2$@" by position.
// Arguments are inserted as they are; they never become keys.
#include <QString>
#include <QStringList>

namespace tessary {

QString localizedString(const QString& key, const QStringList& arguments = {}, const QString& table = "Localizable");

// Inserts the arguments into a text with placeholders (see above).
QString formatLocalized(const QString& format, const QStringList& arguments);

// Forgets the tables read so far (after the languages or the resources changed).
void resetLocalizationCache();

} // namespace tessary
