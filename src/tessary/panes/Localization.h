#pragma once
// Localized text of the application bundle: string tables "<language>.lproj/<table>.strings" (property
// lists of key to text) in its resources, looked up in the user's preferred languages, then English.
// A key without text answers the key itself.
//
// Texts take arguments by placeholder: "%@", "%d", "%ld" in order, or "%1$@", "%2$@" by position.
// Arguments are inserted as they are; they never become keys.
#include <QString>
#include <QStringList>

class QObject;

namespace tessary {

QString localizedString(const QString& key, const QStringList& arguments = {}, const QString& table = "Localizable");

// The text of a key in agreement with a number, `count`: a key's text may be a dictionary of forms by
// the plural category of the table's language ("zero", "one", "two", "few", "many", "other", as the
// Unicode plural rules have them), of which the one for `count` is taken, else "other". A key with one
// text has it for every number; localizedString() takes the "other" form.
QString localizedPluralString(
    const QString& key, qint64 count, const QStringList& arguments = {}, const QString& table = "Localizable");

// Inserts the arguments into a text with placeholders (see above).
QString formatLocalized(const QString& format, const QStringList& arguments);

// Forgets the tables read so far (after the languages or the resources changed).
void resetLocalizationCache();

// Installs in the application object the translations of the texts written with tr(), by the platform
// layer's widgets and by Qt: first those that the table "Localizable" has, by their English text as
// written there (with Qt's placeholders, "%1"), then Qt's own translations of its texts (a text field's
// menu, the names of keys), where they are installed; any other text is shown as written. They go with
// `owner`.
void installTranslations(QObject* owner);

} // namespace tessary
