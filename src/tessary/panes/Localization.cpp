/*
 * Finds the text of a key in the string tables of the user's languages and fills in its arguments.
 * A lookup goes through the preferred languages in order, loads each table on first use into a
 * shared cache, and stops at the first one that has the key; public callers get the key itself
 * when none has it. Texts with forms by number are narrowed down by the language's plural rules.
 * The same lookup also serves tr(), through a translator installed in the application.
 */
#include "Localization.h"

#include "AppResources.h"

#include "lodrin/core/plist/Plist.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTranslator>
#include <QVariantMap>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <memory>
#include <optional>
#include <string>

namespace tessary {

namespace {

// Guards g_tables. It is held for a whole lookup, because table() returns a reference into the
// hash that a later insertion could invalidate.
QMutex g_mutex;
QHash<QString, QVariantMap> g_tables; // "<language>/<table>" -> table

// From most to least wanted, without duplicates: "pt-BR" gives "pt_BR" and then "pt". English
// closes the list as the last resort if it is not there already.
QStringList preferredLanguages()
{
    QStringList languages;
    for (const QString& tag : QLocale().uiLanguages()) {
        QString name = tag;
        name.replace(u'-', u'_');
        if (!languages.contains(name)) languages << name;
        const QString base = name.section(u'_', 0, 0);
        if (!languages.contains(base)) languages << base;
    }
    if (!languages.contains("en")) languages << "en";
    return languages;
}

// The caller must hold g_mutex. A table that cannot be read is cached as empty, so the file is not
// tried again until the cache is reset.
const QVariantMap& table(const QString& language, const QString& name)
{
    const QString cacheKey = language + u'/' + name;
    auto it = g_tables.find(cacheKey);
    if (it == g_tables.end()) {
        QVariantMap strings;
        const QString path = appResourcePath(language + ".lproj/" + name, "strings");
        if (const auto value = lodrin::plist::readFile(path)) strings = value->toMap();
        it = g_tables.insert(cacheKey, strings);
    }
    return *it;
}

// The plural category of a number in a language ("other" when its rules cannot be had).
QString pluralCategory(const QString& language, qint64 count)
{
    // In English, 1 gives "one" and 5 gives "other".
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(language.toUtf8().constData()), status));
    if (U_FAILURE(status) || !rules) return QStringLiteral("other");
    std::string category;
    rules->select(static_cast<double>(count)).toUTF8String(category);
    return QString::fromStdString(category);
}

// The text of a key in the first preferred language whose table has it; for a key with forms by
// number, the form for `count` (the "other" form without a count).
std::optional<QString> lookUp(const QString& key, std::optional<qint64> count, const QString& tableName)
{
    QMutexLocker lock(&g_mutex);
    for (const QString& language : preferredLanguages()) {
        const QVariantMap& strings = table(language, tableName);
        const auto found = strings.constFind(key);
        if (found == strings.constEnd()) continue;
        // A plain text has no forms, so the count does not matter for it.
        if (found->typeId() != QMetaType::QVariantMap) return found->toString();
        const QVariantMap forms = found->toMap();
        const QString category = count ? pluralCategory(language, *count) : QStringLiteral("other");
        // A category the table leaves out falls back to "other".
        return forms.value(category, forms.value(QStringLiteral("other"))).toString();
    }
    return std::nullopt;
}

// The texts written with tr() that the table "Localizable" has.
class StringTableTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char*, const char* sourceText, const char*, int n) const override
    {
        // A negative n means that tr() was called without a number. The context and the
        // disambiguation are ignored: the source text alone is the key.
        if (!sourceText || !*sourceText) return {};
        const QString key = QString::fromUtf8(sourceText);
        const QString table = QStringLiteral("Localizable");
        // No text: the next translator is asked, and at last the source is shown as written.
        return (n >= 0 ? lookUp(key, qint64(n), table) : lookUp(key, std::nullopt, table)).value_or(QString());
    }
    // A QTranslator with no file loaded reports itself empty; this one takes its texts from the
    // tables, so it says otherwise.
    bool isEmpty() const override { return false; }
};

} // namespace

// Builds the result in one pass, so a percent sign inside an argument is not taken for a
// placeholder. With the arguments "a" and "b", "%2$@ of %1$@" becomes "b of a".
QString formatLocalized(const QString& format, const QStringList& arguments)
{
    static const QRegularExpression placeholder(QStringLiteral("%(?:(\\d+)\\$)?(?:@|l?l?d|s)|%%"));
    QString out;
    qsizetype last = 0;
    int next = 0;
    auto it = placeholder.globalMatch(format);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(format).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        if (m.captured() == "%%") {
            out += u'%';
            continue;
        }
        // Written positions count from 1 and do not move `next`, which counts the unnumbered
        // placeholders. A placeholder without a matching argument is left out.
        const int index = m.captured(1).isEmpty() ? next++ : m.captured(1).toInt() - 1;
        if (index >= 0 && index < arguments.size()) out += arguments.at(index);
    }
    out += QStringView(format).mid(last);
    return out;
}

QString localizedString(const QString& key, const QStringList& arguments, const QString& tableName)
{
    const QString text = lookUp(key, std::nullopt, tableName).value_or(key);
    // Without arguments the text is returned untouched, so a "%%" in it stays doubled.
    return arguments.isEmpty() ? text : formatLocalized(text, arguments);
}

QString localizedPluralString(const QString& key, qint64 count, const QStringList& arguments, const QString& tableName)
{
    // The count only picks the form. To appear in the text, the number must also be among the
    // arguments.
    const QString text = lookUp(key, count, tableName).value_or(key);
    return arguments.isEmpty() ? text : formatLocalized(text, arguments);
}

void installTranslations(QObject* owner)
{
    // Both translators belong to `owner`. If Qt has no texts for the locale, its translator is not
    // installed.
    auto* qt = new QTranslator(owner);
    if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    // Asked first: installed last.
    QCoreApplication::installTranslator(new StringTableTranslator(owner));
}

void resetLocalizationCache()
{
    // The next lookup reads the files again, including those that could not be read before.
    QMutexLocker lock(&g_mutex);
    g_tables.clear();
}

} // namespace tessary
