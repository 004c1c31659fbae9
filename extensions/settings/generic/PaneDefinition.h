#pragma once
// The declarative definition of one settings pane of the default system root (see ../README.md).
//
// A definition is a JSON object. The generic extension executable reads it from its bundle
// ("Resources/Pane.json") and serves it; the pane assembler turns it into the rest of the bundle
// (manifest, string tables, search-terms files, images). Texts that the user reads are localized
// values: either one string for every language, or an object from language ("en", "de") to string.
// QtCore only: the extension process has no GUI library.
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tessary::settingspanes {

// The languages every pane is localized in; the first is the development language.
QStringList paneLanguages();

// The text of a localized value in the language, else in English, else empty.
QString localized(const QJsonValue& value, const QString& language);

// The first of the available languages that the process environment asks for (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, compared by their language part), else the first available one.
QString environmentLanguage(const QStringList& available);

// The row id a group's condition ("when") names: "<row id>", or "!<row id>" for its opposite.
QString conditionKey(const QString& condition);

// A JSON value as a property-list value: whole numbers become qint64, other numbers double.
QVariant toPlistValue(const QJsonValue& value);

class PaneDefinition {
public:
    // None, with the reason, when the text is not a JSON object or the definition is not consistent
    // (see check()).
    static std::optional<PaneDefinition> fromJson(const QByteArray& text, QString* error = nullptr);
    static std::optional<PaneDefinition> load(const QString& path, QString* error = nullptr);

    const QJsonObject& json() const { return m_json; }
    QString identifier() const { return m_json.value(QLatin1String("identifier")).toString(); }
    // The bundle's name: the folder is "<bundleName>.extension", the executable "<bundleName>".
    QString bundleName() const { return m_json.value(QLatin1String("bundle")).toString(); }
    QString iconName() const { return m_json.value(QLatin1String("icon")).toString(); }
    QJsonObject attributes() const { return m_json.value(QLatin1String("attributes")).toObject(); }
    QString searchTermsFileName() const { return attributes().value(QLatin1String("searchTermsFileName")).toString(); }

    // The page with the id; none when the definition has no such page.
    std::optional<QJsonObject> page(const QString& id) const;
    QStringList pageIds() const;
    // Every row of every page, in page order.
    QList<QJsonObject> rows() const;
    // The ids of the rows marked "desktop": their values are desktop-wide settings, kept in the
    // global preferences.
    QSet<QString> desktopKeys() const;
    // The choices that keep a text: row id -> its "values".
    QHash<QString, QStringList> choiceValues() const;

    // The search-terms file of one language: anchor -> { "localizableStrings": [ { "title", "index",
    // "portableOnly"?, "desktopOnly"? } ] }, from the rows with an anchor and the "searchTerms" entries.
    QVariantMap searchTerms(const QString& language) const;

    // Problems of a definition, empty when there are none: required keys, unknown row kinds, page
    // and row ids that repeat, links and buttons to missing pages, choice values that do not pair up
    // with the choices, conditions on rows that do not exist (also those of texts that show a row's
    // value, buttons that clear one and sidebar items named by one), texts without every language.
    QStringList check() const;

private:
    QJsonObject m_json;
};

} // namespace tessary::settingspanes
