/*
 * Turns pages, groups, rows and user actions into CBOR maps and back, and finds rows within a
 * page. Both directions nest: a page handles its groups and a group its rows, and one entry that
 * fails to decode makes the whole page fail. Encoders leave out several values that equal their
 * defaults; decoders start from a default-constructed struct, so an absent optional field ends up
 * with the default from the header. The name tables serve both directions, which keeps an
 * enumerator and its wire name paired in one place.
 */
#include "lodrin/extensions/SettingsPage.h"

#include "lodrin/extensions/CborFields.h"

#include <QCborArray>
#include <QSet>

#include <cmath>

namespace lodrin::extensions {

namespace {

struct KindName {
    SettingsRow::Kind kind;
    const char* name;
};
// Both row kind lookups walk this table. A new kind needs an entry here: without one it would be
// sent as "text" and arrive as a Text row, with no error on either side.
constexpr KindName rowKinds[] = {
    { SettingsRow::Kind::Text, "text" },
    { SettingsRow::Kind::Toggle, "toggle" },
    { SettingsRow::Kind::Choice, "choice" },
    { SettingsRow::Kind::Slider, "slider" },
    { SettingsRow::Kind::TextField, "textField" },
    { SettingsRow::Kind::Button, "button" },
    { SettingsRow::Kind::Link, "link" },
};

struct ActionName {
    PageAction::Kind kind;
    const char* name;
};
// A new action kind needs an entry too: an unlisted one would be sent as "pressed", which the
// receiver reads as a button press.
constexpr ActionName actionKinds[] = {
    { PageAction::Kind::Toggled, "toggled" },
    { PageAction::Kind::Chose, "chose" },
    { PageAction::Kind::Slid, "slid" },
    { PageAction::Kind::EditedText, "editedText" },
    { PageAction::Kind::Pressed, "pressed" },
    { PageAction::Kind::Followed, "followed" },
};

// Indexed by the numeric value of RowIcon::Kind, so the order must match the enumerators:
// "contentType" stands at 1 because ContentType is 1. A kind added to the enum needs its name at
// the same position, and the loop bound in SettingsRow::fromCbor has to grow with it.
constexpr const char* iconKinds[] = { "none", "contentType", "bundleImage", "themeIcon" };

// Wraps the characters without copying them, so the result is valid only as long as k is.
QLatin1String key(const char* k)
{
    return QLatin1String(k);
}

// Returns false for a wrong type, for text that isBoundedText refuses, and for a required key that
// is absent or null. An optional key that is absent or null returns true and leaves out as it was.
// Required means present; emptiness is not tested here, which is why row and page ids get an
// isEmpty() check of their own. After a false result out may already be overwritten, so the caller
// has to discard it.
bool getString(const QCborMap& map, const char* k, QString& out, bool required)
{
    const QCborValue v = map.value(key(k));
    if (v.isUndefined() || v.isNull()) return !required;
    if (!v.isString()) return false;
    out = v.toString();
    return cbor::isBoundedText(out);
}

// Numbers must be finite: the host turns them into slider positions.
bool getDouble(const QCborMap& map, const char* k, double& out)
{
    const QCborValue v = map.value(key(k));
    // An absent key keeps the value the field already holds, such as 1 for maximum. An explicit
    // null does not count as absent here: it fails the type check below.
    if (v.isUndefined()) return true;
    // A whole number may arrive as a CBOR integer, so 5 and 5.0 both read as 5.0.
    if (v.isInteger()) {
        out = static_cast<double>(v.toInteger());
        return true;
    }
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
    out = v.toDouble();
    return true;
}

} // namespace

const char* rowKindName(SettingsRow::Kind kind)
{
    for (const KindName& k : rowKinds) {
        if (k.kind == kind) return k.name;
    }
    return "text";
}

// The match is exact, case included. An unknown name gives none, and the row decoder then refuses
// the row.
std::optional<SettingsRow::Kind> rowKindFromName(const QString& name)
{
    for (const KindName& k : rowKinds) {
        if (name == QLatin1String(k.name)) return k.kind;
    }
    return std::nullopt;
}

const char* actionKindName(PageAction::Kind kind)
{
    for (const ActionName& k : actionKinds) {
        if (k.kind == kind) return k.name;
    }
    return "pressed";
}

std::optional<PageAction::Kind> actionKindFromName(const QString& name)
{
    for (const ActionName& k : actionKinds) {
        if (name == QLatin1String(k.name)) return k.kind;
    }
    return std::nullopt;
}

// Besides the fields common to all rows, writes only what the kind uses. A field set on another
// kind, such as checked = true on a Text row, is dropped, so that row does not compare equal after
// a round trip.
QCborMap SettingsRow::toCbor() const
{
    QCborMap map;
    map.insert(key("kind"), QString::fromLatin1(rowKindName(kind)));
    map.insert(key("id"), id);
    if (!title.isEmpty()) map.insert(key("title"), title);
    cbor::putOptional(map, "text", text);
    switch (kind) {
    case Kind::Toggle:
        map.insert(key("checked"), checked);
        break;
    case Kind::Choice:
        map.insert(key("choices"), QCborArray::fromStringList(choices));
        map.insert(key("selected"), selectedIndex);
        break;
    case Kind::Slider:
        map.insert(key("number"), number);
        map.insert(key("minimum"), minimum);
        map.insert(key("maximum"), maximum);
        // Zero is the default, so leaving it out loses nothing.
        if (step != 0) map.insert(key("step"), step);
        if (!choices.isEmpty()) map.insert(key("choices"), QCborArray::fromStringList(choices));
        break;
    case Kind::TextField:
        if (!placeholder.isEmpty()) map.insert(key("placeholder"), placeholder);
        break;
    case Kind::Link:
        map.insert(key("destination"), destination);
        break;
    case Kind::Text:
    case Kind::Button:
        break;
    }
    // Only false is written, because an absent key decodes to the default, true.
    if (!enabled) map.insert(key("enabled"), false);
    cbor::putOptional(map, "anchor", anchor);
    // isNull() also holds for an icon that has a kind but no name, so such an icon is dropped and
    // comes back as Kind::None.
    if (!icon.isNull()) {
        QCborMap i;
        i.insert(key("kind"), QString::fromLatin1(iconKinds[static_cast<int>(icon.kind)]));
        i.insert(key("name"), icon.name);
        map.insert(key("icon"), i);
    }
    cbor::putOptional(map, "accessibilityLabel", accessibilityLabel);
    if (confirmation) {
        QCborMap c;
        c.insert(key("question"), confirmation->question);
        cbor::putOptional(c, "message", confirmation->message);
        c.insert(key("action"), confirmation->action);
        map.insert(key("confirm"), c);
    }
    return map;
}

// Checks each known key whatever the row's kind, so even a Text row is refused when its checked is
// not a boolean. Keys it does not know are ignored.
std::optional<SettingsRow> SettingsRow::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    SettingsRow row;
    // A missing or non-string kind reads as an empty string, which matches no table entry, so the
    // row is refused below.
    const std::optional<Kind> kind = rowKindFromName(map.value(key("kind")).toString());
    if (!kind) return std::nullopt;
    row.kind = *kind;
    if (!getString(map, "id", row.id, true) || row.id.isEmpty()) return std::nullopt;
    if (!getString(map, "title", row.title, false)) return std::nullopt;
    if (!cbor::getOptional(map, "text", row.text)) return std::nullopt;
    const QCborValue checked = map.value(key("checked"));
    if (!checked.isUndefined()) {
        if (!checked.isBool()) return std::nullopt;
        row.checked = checked.toBool();
    }
    // Has to be read before selected, whose range check uses the size of this list.
    const QCborValue choices = map.value(key("choices"));
    if (!choices.isUndefined()) {
        std::optional<QStringList> list = cbor::stringList(choices);
        if (!list) return std::nullopt;
        row.choices = *list;
    }
    const QCborValue selected = map.value(key("selected"));
    if (!selected.isUndefined()) {
        if (!selected.isInteger()) return std::nullopt;
        const qint64 index = selected.toInteger();
        // An index outside the list becomes -1, no choice, instead of failing the row: with three
        // choices 2 is kept, while 3 and -5 both turn into -1. The comparison uses the 64-bit
        // value, so the cast to int cannot cut anything off.
        row.selectedIndex = index >= 0 && index < row.choices.size() ? static_cast<int>(index) : -1;
    }
    if (!getDouble(map, "number", row.number) || !getDouble(map, "minimum", row.minimum)
        || !getDouble(map, "maximum", row.maximum) || !getDouble(map, "step", row.step))
        return std::nullopt;
    if (!getString(map, "placeholder", row.placeholder, false)) return std::nullopt;
    // Only a link must carry a destination; for other kinds the key may be absent, but its type is
    // still checked.
    if (!getString(map, "destination", row.destination, row.kind == Kind::Link)) return std::nullopt;
    const QCborValue enabled = map.value(key("enabled"));
    if (!enabled.isUndefined()) {
        if (!enabled.isBool()) return std::nullopt;
        row.enabled = enabled.toBool();
    }
    if (!cbor::getOptional(map, "anchor", row.anchor)) return std::nullopt;
    const QCborValue icon = map.value(key("icon"));
    if (!icon.isUndefined()) {
        if (!icon.isMap()) return std::nullopt;
        const QString kindName = icon.toMap().value(key("kind")).toString();
        // An unknown icon kind leaves Kind::None, so the row survives with a null icon, whereas an
        // unknown row kind refuses the row.
        for (int i = 0; i < 4; ++i) {
            if (kindName == QLatin1String(iconKinds[i])) row.icon.kind = static_cast<RowIcon::Kind>(i);
        }
        row.icon.name = icon.toMap().value(key("name")).toString();
        if (!cbor::isBoundedText(row.icon.name)) return std::nullopt;
    }
    if (!cbor::getOptional(map, "accessibilityLabel", row.accessibilityLabel)) return std::nullopt;
    const QCborValue confirm = map.value(key("confirm"));
    if (!confirm.isUndefined()) {
        if (!confirm.isMap()) return std::nullopt;
        Confirmation c;
        // A confirmation without its question or its button label refuses the row. Dropping just
        // the confirmation would turn the row into a button that acts without asking.
        if (!getString(confirm.toMap(), "question", c.question, true)
            || !cbor::getOptional(confirm.toMap(), "message", c.message)
            || !getString(confirm.toMap(), "action", c.action, true))
            return std::nullopt;
        row.confirmation = std::move(c);
    }
    return row;
}

QCborMap SettingsGroup::toCbor() const
{
    QCborMap map;
    cbor::putOptional(map, "header", header);
    cbor::putOptional(map, "footer", footer);
    QCborArray list;
    for (const SettingsRow& row : rows)
        list.append(row.toCbor());
    map.insert(key("rows"), list);
    return map;
}

std::optional<SettingsGroup> SettingsGroup::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    SettingsGroup group;
    if (!cbor::getOptional(map, "header", group.header) || !cbor::getOptional(map, "footer", group.footer))
        return std::nullopt;
    const QCborValue rows = map.value(key("rows"));
    if (!rows.isUndefined()) {
        // The count is checked before the first row is decoded, so an oversized list costs no row
        // decoding.
        if (!rows.isArray() || rows.toArray().size() > protocol::limits::MaxListCount) return std::nullopt;
        for (const QCborValue& r : rows.toArray()) {
            std::optional<SettingsRow> row = SettingsRow::fromCbor(r);
            // One bad row refuses the group, and through it the page, so no page is decoded with
            // rows silently missing.
            if (!row) return std::nullopt;
            group.rows.append(std::move(*row));
        }
    }
    return group;
}

// The pointer leads into this page's own lists, so it must not be kept once the page is changed,
// replaced or destroyed.
const SettingsRow* SettingsPage::row(const QString& rowId) const
{
    for (const SettingsGroup& group : groups) {
        for (const SettingsRow& r : group.rows) {
            if (r.id == rowId) return &r;
        }
    }
    return nullptr;
}

const SettingsRow* SettingsPage::rowWithAnchor(const QString& anchor) const
{
    for (const SettingsGroup& group : groups) {
        for (const SettingsRow& r : group.rows) {
            // The id serves as the anchor only for a row without one: a row with id "wifi" and
            // anchor "network" is found by "network" but not by "wifi". Anchors are not checked
            // for uniqueness when a page is decoded, so the first match in page order wins.
            if (r.anchor == anchor || (!r.anchor && r.id == anchor)) return &r;
        }
    }
    return nullptr;
}

int SettingsPage::rowCount() const
{
    int n = 0;
    for (const SettingsGroup& group : groups)
        n += static_cast<int>(group.rows.size());
    return n;
}

QCborMap SettingsPage::toCbor() const
{
    QCborMap map;
    map.insert(key("id"), id);
    map.insert(key("title"), title);
    QCborArray list;
    for (const SettingsGroup& group : groups)
        list.append(group.toCbor());
    map.insert(key("groups"), list);
    return map;
}

std::optional<SettingsPage> SettingsPage::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    SettingsPage page;
    if (!getString(map, "id", page.id, true) || page.id.isEmpty()) return std::nullopt;
    if (!getString(map, "title", page.title, false)) return std::nullopt;
    const QCborValue groups = map.value(key("groups"));
    if (!groups.isUndefined()) {
        if (!groups.isArray() || groups.toArray().size() > protocol::limits::MaxListCount) return std::nullopt;
        for (const QCborValue& g : groups.toArray()) {
            std::optional<SettingsGroup> group = SettingsGroup::fromCbor(g);
            if (!group) return std::nullopt;
            page.groups.append(std::move(*group));
        }
    }
    // Row ids are unique within a page (the host finds a row's widget by its id), and the rows of all
    // groups together stay within the list limit.
    if (page.rowCount() > protocol::limits::MaxListCount) return std::nullopt;
    // One set spans all groups, so an id repeated in two different groups refuses the page as
    // well.
    QSet<QString> ids;
    for (const SettingsGroup& group : std::as_const(page.groups)) {
        for (const SettingsRow& row : group.rows) {
            if (ids.contains(row.id)) return std::nullopt;
            ids.insert(row.id);
        }
    }
    return page;
}

QCborMap PageAction::toCbor() const
{
    QCborMap map;
    map.insert(key("kind"), QString::fromLatin1(actionKindName(kind)));
    map.insert(key("page"), pageId);
    map.insert(key("row"), rowId);
    // An undefined value means the action has none, so the key is left out; reading the absent key
    // back gives undefined again.
    if (!value.isUndefined()) map.insert(key("value"), value);
    return map;
}

std::optional<PageAction> PageAction::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    const std::optional<Kind> kind = actionKindFromName(map.value(key("kind")).toString());
    if (!kind) return std::nullopt;
    PageAction action;
    action.kind = *kind;
    if (!getString(map, "page", action.pageId, true) || !getString(map, "row", action.rowId, true)) return std::nullopt;
    action.value = map.value(key("value"));
    // The kind decides which type the value must have. An absent value is undefined and fails each
    // of the type checks below.
    switch (action.kind) {
    case Kind::Toggled:
        if (!action.value.isBool()) return std::nullopt;
        break;
    case Kind::Chose:
        // Only the type is checked. The action does not carry the row's choices, so whoever
        // applies it has to compare the index with the list.
        if (!action.value.isInteger()) return std::nullopt;
        break;
    case Kind::Slid:
        // The value is stored as it arrived, so a reader of a Slid action has to accept an integer
        // as well as a double.
        if (!action.value.isDouble() && !action.value.isInteger()) return std::nullopt;
        break;
    case Kind::EditedText:
        if (!action.value.isString()) return std::nullopt;
        break;
    // These need no value; one that was sent anyway is kept in the action and not checked.
    case Kind::Pressed:
    case Kind::Followed:
        break;
    }
    return action;
}

} // namespace lodrin::extensions
