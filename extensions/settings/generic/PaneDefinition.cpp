/*
 * Parses the JSON text of a settings pane, refuses it unless it is consistent, and answers
 * questions about its pages, rows and search terms. load() hands a file's bytes to fromJson(),
 * which stores the parsed object and runs check(); the caller gets a definition when check() lists
 * no problems, and a reason otherwise. The JSON object is the only state: the query methods walk
 * it anew on each call and return values of their own. They read keys without testing types,
 * because Qt's conversions turn a missing or mistyped value into an empty one.
 */
#include "PaneDefinition.h"

#include "lodrin/extensions/Protocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tessary::settingspanes {

namespace {

// check() reports a row whose kind is not in this list, so a new kind has to be entered here
// before a definition that uses it can load.
const QStringList rowKinds { QStringLiteral("text"), QStringLiteral("toggle"), QStringLiteral("choice"),
    QStringLiteral("slider"), QStringLiteral("textField"), QStringLiteral("button"), QStringLiteral("link") };

// Whether a localized value has a text in every language (a plain string has).
bool hasEveryLanguage(const QJsonValue& value)
{
    // A plain string stands for every language at once, but an empty one counts as no text. A
    // missing value, a number or a list is neither string nor object and fails on the next line.
    if (value.isString()) return !value.toString().isEmpty();
    if (!value.isObject()) return false;
    const QJsonObject texts = value.toObject();
    // With the languages en and de, an object holding just "en" fails here. Further languages in
    // the object are ignored.
    for (const QString& language : paneLanguages()) {
        if (texts.value(language).toString().isEmpty()) return false;
    }
    return true;
}

// The longest text of a localized value (a string, or an object from language to string), or of a
// list of them.
qsizetype longestText(const QJsonValue& value)
{
    // The size is counted in UTF-16 units, as QString stores them, so a character outside the
    // basic plane counts as two.
    if (value.isString()) return value.toString().size();
    qsizetype longest = 0;
    // toObject() and toArray() give an empty container for a value of another type, so at most one
    // of the two loops finds anything, and a number or a missing value leaves 0. The recursion
    // reaches nested texts: for the choices "One" and { "en": "Two", "de": "Zwei" } the lengths
    // are 3 and 4, and the answer is 4.
    for (const QJsonValue& element : value.toObject())
        longest = std::max(longest, longestText(element));
    for (const QJsonValue& element : value.toArray())
        longest = std::max(longest, longestText(element));
    return longest;
}

// What the application takes in one page (the bounds of the extension protocol): a definition beyond
// them builds a pane whose pages the application refuses, so that it never opens.
void checkPageLimits(const QJsonObject& page, const QString& pageId, QStringList& problems)
{
    using lodrin::extensions::protocol::limits::MaxListCount;
    using lodrin::extensions::protocol::limits::MaxTextLength;
    // Adds one problem for each key whose longest text, in whichever language, exceeds the limit.
    // A text of exactly MaxTextLength passes, and so does an absent key, whose length is 0.
    const auto checkTexts
        = [&](const QJsonObject& object, std::initializer_list<const char*> keys, const QString& where) {
              for (const char* key : keys) {
                  if (longestText(object.value(QLatin1String(key))) > MaxTextLength)
                      problems << QStringLiteral("%1: \"%2\" is longer than %3 characters")
                                      .arg(where, QLatin1String(key))
                                      .arg(MaxTextLength);
              }
          };
    // Ids are cut to 64 characters in the messages, since the id itself may be the text that is
    // too long.
    const QString where = QStringLiteral("page %1").arg(pageId.left(64));
    checkTexts(page, { "id", "title" }, where);
    const QJsonArray groups = page.value(QLatin1String("groups")).toArray();
    if (groups.size() > MaxListCount)
        problems << QStringLiteral("%1: %2 groups, more than %3").arg(where).arg(groups.size()).arg(MaxListCount);
    // Rows are summed over all groups, because the limit holds for the page: two groups that each
    // stay below MaxListCount can still exceed it together.
    qsizetype rows = 0;
    for (const QJsonValue& groupValue : groups) {
        const QJsonObject group = groupValue.toObject();
        checkTexts(group, { "header", "footer" }, where + QStringLiteral(", a group"));
        for (const QJsonValue& rowValue : group.value(QLatin1String("rows")).toArray()) {
            const QJsonObject row = rowValue.toObject();
            const QString rowWhere
                = QStringLiteral("%1, row %2").arg(where, row.value(QLatin1String("id")).toString().left(64));
            // "choices" is a list and "confirm" an object of localized values; longestText()
            // descends into both, so a single overlong choice or question is reported under the
            // name of its key.
            checkTexts(row,
                { "id", "title", "value", "placeholder", "destination", "anchor", "icon", "choices", "confirm" },
                rowWhere);
            const qsizetype choices = row.value(QLatin1String("choices")).toArray().size();
            if (choices > MaxListCount)
                problems << QStringLiteral("%1: %2 choices, more than %3").arg(rowWhere).arg(choices).arg(MaxListCount);
            ++rows;
        }
    }
    if (rows > MaxListCount)
        problems
            << QStringLiteral("%1: %2 rows, more than the %3 a page may hold").arg(where).arg(rows).arg(MaxListCount);
}

void addTitle(QVariantMap& terms, const QString& anchor, const QJsonObject& element, const QString& language)
{
    // The keywords go under "index". An element without keywords gets an empty index, as
    // localized() gives an empty text for a missing value.
    QVariantMap title;
    title.insert(QStringLiteral("title"), localized(element.value(QLatin1String("title")), language));
    title.insert(QStringLiteral("index"), localized(element.value(QLatin1String("keywords")), language));
    // A flag is written only when it is true, so a reader of the terms has to take an absent flag
    // as false.
    for (const char* flag : { "portableOnly", "desktopOnly" }) {
        if (element.value(QLatin1String(flag)).toBool()) title.insert(QLatin1String(flag), true);
    }
    // The map hands out copies, so the entry and its list are taken out, extended and put back.
    // Titles therefore gather under one anchor in the order of the calls, where a plain insert
    // would keep just the last one.
    QVariantMap entry = terms.value(anchor).toMap();
    QVariantList titles = entry.value(QStringLiteral("localizableStrings")).toList();
    titles << title;
    entry.insert(QStringLiteral("localizableStrings"), titles);
    terms.insert(anchor, entry);
}

// The texts a choice row keeps ("values"), in the order of its choices; a value that is no text is empty.
QStringList choiceTexts(const QJsonObject& row)
{
    // The list keeps its length even when an element is no string, so that position i still
    // belongs to choice i; check() then rejects the empty text.
    QStringList texts;
    for (const QJsonValue& text : row.value(QLatin1String("values")).toArray())
        texts << text.toString();
    return texts;
}

} // namespace

QString conditionKey(const QString& condition)
{
    // Only one leading mark is removed: "!wifi" gives "wifi", and "wifi" stays as it is.
    return condition.startsWith(QLatin1Char('!')) ? condition.mid(1) : condition;
}

QStringList paneLanguages()
{
    // A language added here is demanded by check() in every localized object. The order matters to
    // callers that take the first entry as the default, while localized() names "en" itself, so
    // the two have to be kept in step.
    return { QStringLiteral("en"), QStringLiteral("de") };
}

QString localized(const QJsonValue& value, const QString& language)
{
    // A plain string is returned for any language. A value that is neither string nor object
    // becomes an empty object below and ends as an empty text.
    if (value.isString()) return value.toString();
    const QJsonObject texts = value.toObject();
    const QString text = texts.value(language).toString();
    // An empty translation is treated like a missing one and also falls back to English.
    return text.isEmpty() ? texts.value(QLatin1String("en")).toString() : text;
}

QString environmentLanguage(const QStringList& available)
{
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is passed over as if it were unset, so the next one can
        // still decide.
        if (!value || !*value) continue;
        // LANGUAGE may hold a list in order of preference. With en and de available,
        // "fr:de_AT.UTF-8" skips fr, cuts the second entry to "de" at the dot and the underscore,
        // and returns "de".
        for (const QString& entry : QString::fromLocal8Bit(value).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QString language = entry.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0);
            if (available.contains(language)) return language;
        }
        // The first variable that is set decides, as for message catalogues.
        break;
    }
    // Reached when no variable is set or the deciding one names no available language: LANGUAGE=fr
    // together with LANG=de_DE gives the first available language, not "de". An empty list gives
    // an empty string.
    return available.value(0);
}

QVariant toPlistValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has one number type, so whole numbers are told apart by value: 3.0 becomes the
        // integer 3 and 2.5 stays a double. The bound lies below 2^53, up to which a double holds
        // each whole number exactly, so the conversion loses nothing; 1e16 stays a double.
        if (std::floor(d) == d && std::abs(d) < 9.0e15) return qint64(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : value.toArray())
            list << toPlistValue(element);
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), toPlistValue(it.value()));
        return map;
    }
    default:
        // Null and undefined become an invalid QVariant. Inside a list or map the element is kept
        // with that invalid value, so positions and keys are not lost.
        return {};
    }
}

std::optional<PaneDefinition> PaneDefinition::fromJson(const QByteArray& text, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // A parse error leaves a null document, which is no object either, so this one test covers
    // broken text as well as valid JSON whose top level is a list. The parse error then tells
    // which reason to report.
    if (!document.isObject()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError
                ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
                : QStringLiteral("not a JSON object");
        }
        return std::nullopt;
    }
    PaneDefinition definition;
    definition.m_json = document.object();
    // check() needs the object in place, so the definition is filled first and thrown away if
    // problems turn up. All problems are joined into one message, which lets an author mend them
    // in one go.
    const QStringList problems = definition.check();
    if (!problems.isEmpty()) {
        if (error) *error = problems.join(QStringLiteral("; "));
        return std::nullopt;
    }
    return definition;
}

std::optional<PaneDefinition> PaneDefinition::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The reason goes to a local string, so that the path can be put before it, and so that
    // fromJson() can report even when the caller passed no error pointer. On success the caller's
    // string is left untouched.
    QString reason;
    auto definition = fromJson(file.readAll(), &reason);
    if (!definition && error) *error = QStringLiteral("%1: %2").arg(path, reason);
    return definition;
}

std::optional<QJsonObject> PaneDefinition::page(const QString& id) const
{
    // The first page with the id is returned; check() refuses definitions in which a page id
    // repeats, so there is no second one to miss.
    for (const QJsonValue& page : m_json.value(QLatin1String("pages")).toArray()) {
        if (page.toObject().value(QLatin1String("id")).toString() == id) return page.toObject();
    }
    return std::nullopt;
}

QStringList PaneDefinition::pageIds() const
{
    // Repeated and empty ids are kept. check() relies on this when it compares the length of the
    // list with the size of a set made from it.
    QStringList ids;
    for (const QJsonValue& page : m_json.value(QLatin1String("pages")).toArray())
        ids << page.toObject().value(QLatin1String("id")).toString();
    return ids;
}

QList<QJsonObject> PaneDefinition::rows() const
{
    QList<QJsonObject> rows;
    for (const QJsonValue& page : m_json.value(QLatin1String("pages")).toArray()) {
        for (const QJsonValue& group : page.toObject().value(QLatin1String("groups")).toArray()) {
            for (const QJsonValue& row : group.toObject().value(QLatin1String("rows")).toArray())
                rows << row.toObject();
        }
    }
    return rows;
}

QSet<QString> PaneDefinition::desktopKeys() const
{
    QSet<QString> keys;
    for (const QJsonObject& row : rows()) {
        // toBool() is true for a JSON true alone; a string such as "true" or the number 1 does not
        // mark the row.
        if (row.value(QLatin1String("desktop")).toBool()) keys << row.value(QLatin1String("id")).toString();
    }
    return keys;
}

QHash<QString, QStringList> PaneDefinition::choiceValues() const
{
    QHash<QString, QStringList> values;
    for (const QJsonObject& row : rows()) {
        // Rows without "values" get no entry, so a caller can tell them from rows that keep texts.
        // If rows on two pages share an id, the later one in page order replaces the earlier.
        if (row.contains(QLatin1String("values")))
            values.insert(row.value(QLatin1String("id")).toString(), choiceTexts(row));
    }
    return values;
}

QVariantMap PaneDefinition::searchTerms(const QString& language) const
{
    QVariantMap terms;
    for (const QJsonValue& page : m_json.value(QLatin1String("pages")).toArray()) {
        for (const QJsonValue& group : page.toObject().value(QLatin1String("groups")).toArray()) {
            for (const QJsonValue& rowValue : group.toObject().value(QLatin1String("rows")).toArray()) {
                const QJsonObject row = rowValue.toObject();
                const QString anchor = row.value(QLatin1String("anchor")).toString();
                // A row needs both an anchor and keywords to be found by search; an anchor alone
                // still serves as a target for the entries of "searchTerms" below.
                if (!anchor.isEmpty() && row.contains(QLatin1String("keywords")))
                    addTitle(terms, anchor, row, language);
            }
        }
    }
    // These entries come after the rows, so under a shared anchor the row's own title stands first
    // and the extra titles follow it.
    const QJsonObject extra = m_json.value(QLatin1String("searchTerms")).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        for (const QJsonValue& element : it.value().toArray())
            addTitle(terms, it.key(), element.toObject(), language);
    }
    return terms;
}

QStringList PaneDefinition::check() const
{
    // Problems are collected and checking goes on, so each test below has to cope with values that
    // an earlier test has already reported.
    QStringList problems;
    for (const char* key : { "identifier", "bundle", "icon" }) {
        if (m_json.value(QLatin1String(key)).toString().isEmpty())
            problems << QStringLiteral("\"%1\" is missing").arg(QLatin1String(key));
    }
    if (!hasEveryLanguage(m_json.value(QLatin1String("displayName"))))
        problems << QStringLiteral("\"displayName\" lacks a language");
    if (searchTermsFileName().isEmpty()) problems << QStringLiteral("no search-terms file name");
    const QJsonValue availability = m_json.value(QLatin1String("availability"));
    // A definition may leave the rule out. If it is present, it has to equal one of the two
    // strings, so a null or a boolean is reported too.
    if (!availability.isUndefined() && availability != QJsonValue(QStringLiteral("always"))
        && availability != QJsonValue(QStringLiteral("hasBattery")))
        problems << QStringLiteral("unknown availability rule");

    const QStringList pages = pageIds();
    if (pages.isEmpty()) problems << QStringLiteral("no pages");
    // A set drops repeats, so three pages with the ids root, more, more give a set of 2 against a
    // list of 3.
    if (QSet<QString>(pages.begin(), pages.end()).size() != pages.size())
        problems << QStringLiteral("a page id repeats");
    // Anchors are gathered across all pages, since search terms are keyed by anchor alone. The
    // search-terms test at the end reads this set and so has to run after the page loop.
    QSet<QString> anchors;
    QSet<QString> paneRowIds;
    // The row ids of the whole pane are collected before any row is checked, because a condition
    // may name a row that stands further down or on another page.
    for (const QJsonObject& row : rows())
        paneRowIds << row.value(QLatin1String("id")).toString();
    for (const QJsonValue& pageValue : m_json.value(QLatin1String("pages")).toArray()) {
        const QJsonObject page = pageValue.toObject();
        const QString pageId = page.value(QLatin1String("id")).toString();
        if (!hasEveryLanguage(page.value(QLatin1String("title"))))
            problems << QStringLiteral("page %1: title lacks a language").arg(pageId);
        checkPageLimits(page, pageId, problems);
        // Started afresh for each page: an id may not repeat within a page, but rows on different
        // pages may share one.
        QSet<QString> rowIds;
        for (const QJsonValue& group : page.value(QLatin1String("groups")).toArray()) {
            const QJsonValue when = group.toObject().value(QLatin1String("when"));
            // A condition that is no string becomes an empty id and is looked up like any other.
            // conditionKey() strips the "!" first, so both forms lead to the same row.
            if (!when.isUndefined() && !paneRowIds.contains(conditionKey(when.toString())))
                problems << QStringLiteral("page %1: a group's condition names no row").arg(pageId);
            for (const QJsonValue& rowValue : group.toObject().value(QLatin1String("rows")).toArray()) {
                const QJsonObject row = rowValue.toObject();
                const QString id = row.value(QLatin1String("id")).toString();
                const QString where = QStringLiteral("page %1, row %2").arg(pageId, id);
                if (id.isEmpty() || rowIds.contains(id)) problems << where + QStringLiteral(": missing or repeated id");
                rowIds << id;
                if (!rowKinds.contains(row.value(QLatin1String("kind")).toString()))
                    problems << where + QStringLiteral(": unknown kind");
                if (!hasEveryLanguage(row.value(QLatin1String("title"))))
                    problems << where + QStringLiteral(": title lacks a language");
                const QString kind = row.value(QLatin1String("kind")).toString();
                // A link must have a destination; a row of another kind may have one, and then it
                // is held to the same rule.
                if ((kind == QLatin1String("link") || row.contains(QLatin1String("destination")))
                    && !pages.contains(row.value(QLatin1String("destination")).toString()))
                    problems << where + QStringLiteral(": links to a missing page");
                // The id is looked up as written, so unlike a group's "when" this key takes no
                // leading "!".
                if (row.contains(QLatin1String("needs"))
                    && !paneRowIds.contains(row.value(QLatin1String("needs")).toString()))
                    problems << where + QStringLiteral(": needs a row that does not exist");
                // A text shows another row's value, a button clears one.
                for (const auto& [key, ownKind] :
                    { std::pair { "valueOf", "text" }, std::pair { "clears", "button" } }) {
                    // Each key belongs to one kind of row and has to name a row somewhere in the
                    // pane: "clears" on a toggle is reported even when the row it names exists.
                    if (row.contains(QLatin1String(key))
                        && (kind != QLatin1String(ownKind)
                            || !paneRowIds.contains(row.value(QLatin1String(key)).toString())))
                        problems << where
                                + QStringLiteral(": \"%1\" on a row that is no %2, or naming no row")
                                      .arg(QLatin1String(key), QLatin1String(ownKind));
                }
                if (row.contains(QLatin1String("confirm"))) {
                    const QJsonObject confirm = row.value(QLatin1String("confirm")).toObject();
                    // The question and the action are required, while the message may be left out
                    // but must be complete when present.
                    if (kind != QLatin1String("button") || !hasEveryLanguage(confirm.value(QLatin1String("question")))
                        || !hasEveryLanguage(confirm.value(QLatin1String("action")))
                        || (confirm.contains(QLatin1String("message"))
                            && !hasEveryLanguage(confirm.value(QLatin1String("message")))))
                        problems << where
                                + QStringLiteral(": a confirmation is a button's, with a question and an action in "
                                                 "every language");
                }
                if (row.contains(QLatin1String("values"))) {
                    QStringList values = choiceTexts(row);
                    // The sizes are compared before removeDuplicates(), which shortens the local
                    // copy and returns how many it took out. For three choices, the values "a",
                    // "b" fail by size and "a", "b", "a" fail because one is removed; a repeated
                    // text could not be traced back to a single choice.
                    if (kind != QLatin1String("choice")
                        || values.size() != row.value(QLatin1String("choices")).toArray().size()
                        || values.contains(QString()) || values.removeDuplicates() > 0)
                        problems << where + QStringLiteral(": values do not pair up with the choices");
                }
                const QString anchor = row.value(QLatin1String("anchor")).toString();
                if (!anchor.isEmpty()) {
                    if (anchors.contains(anchor)) problems << where + QStringLiteral(": anchor repeats");
                    anchors << anchor;
                    // Keywords are tested only on a row with an anchor, since searchTerms()
                    // ignores them on other rows.
                    if (row.contains(QLatin1String("keywords"))
                        && !hasEveryLanguage(row.value(QLatin1String("keywords"))))
                        problems << where + QStringLiteral(": keywords lack a language");
                }
            }
        }
    }
    for (const QJsonValue& item : m_json.value(QLatin1String("sidebarItems")).toArray()) {
        const QJsonValue namedBy = item.toObject().value(QLatin1String("namedBy"));
        // An item without "namedBy" is fine. With it, the item needs both an existing row and a
        // subtext in every language.
        if (!namedBy.isUndefined()
            && (!paneRowIds.contains(namedBy.toObject().value(QLatin1String("row")).toString())
                || !hasEveryLanguage(namedBy.toObject().value(QLatin1String("subtext")))))
            problems << QStringLiteral("a sidebar item is named by no row, or its subtext lacks a language");
    }
    const QJsonObject extra = m_json.value(QLatin1String("searchTerms")).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // An anchor that no row carries would give a search result with no row to lead to.
        if (!anchors.contains(it.key()))
            problems << QStringLiteral("search terms for %1, which no row carries").arg(it.key());
        for (const QJsonValue& element : it.value().toArray()) {
            if (!hasEveryLanguage(element.toObject().value(QLatin1String("title")))
                || !hasEveryLanguage(element.toObject().value(QLatin1String("keywords"))))
                problems << QStringLiteral("search terms for %1 lack a language").arg(it.key());
        }
    }
    const QJsonObject strings = m_json.value(QLatin1String("strings")).toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        if (!hasEveryLanguage(it.value())) problems << QStringLiteral("string %1 lacks a language").arg(it.key());
    }
    return problems;
}

} // namespace tessary::settingspanes
