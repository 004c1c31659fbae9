#pragma once
// Pages as data: what an extension shows in the application's detail area.
//
// A page has a title and groups of rows; a group has an optional header and footer. The extension
// owns its pages and their state; it sends them to the host whenever they change, and the host draws
// them with its own widgets and sends back what the user does (a PageAction). Values are QtCore only,
// so the extension SDK uses them too.
#include <QCborMap>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lodrin::extensions {

// The icon of a row: a content type identifier ("public.folder"), an image in the extension's
// bundle (a file name under its Resources folder, with or without extension), or a theme icon name.
struct RowIcon {
    enum class Kind { None, ContentType, BundleImage, ThemeIcon };
    Kind kind = Kind::None;
    QString name;

    bool operator==(const RowIcon&) const = default;
    bool isNull() const { return kind == Kind::None || name.isEmpty(); }
};

// The question a host asks before it sends a button's press: the press is sent only when the user
// answers with the action (the host adds a Cancel button of its own).
struct Confirmation {
    QString question;
    std::optional<QString> message;
    // The label of the button that confirms.
    QString action;

    bool operator==(const Confirmation&) const = default;
};

struct SettingsRow {
    enum class Kind {
        Text, // title and an optional value text
        Toggle, // on or off (`checked`)
        Choice, // a pop-up of `choices`, `selectedIndex` chosen (-1: none)
        Slider, // `number` between `minimum` and `maximum` in steps of `step`; `choices` may name the steps
        TextField, // editable `text` with a `placeholder`
        Button, // runs an action of the extension
        Link, // opens the sub-page `destination`
    };

    Kind kind = Kind::Text;
    // Unique within its page; the extension's name for the row (the SDK binds it to a preference key).
    QString id;
    QString title;
    // Text: the value shown at the trailing edge. TextField: the text.
    std::optional<QString> text;
    bool checked = false;
    QStringList choices;
    int selectedIndex = -1;
    double number = 0;
    double minimum = 0;
    double maximum = 1;
    double step = 0; // 0: continuous
    QString placeholder;
    // Link: the page id pushed when the row is activated.
    QString destination;
    bool enabled = true;
    // The key under which the row can be revealed.
    std::optional<QString> anchor;
    RowIcon icon;
    // Read by assistive technology; the title when absent.
    std::optional<QString> accessibilityLabel;
    // Button: asked before the press is sent.
    std::optional<Confirmation> confirmation;

    bool operator==(const SettingsRow&) const = default;

    QString accessibleName() const { return accessibilityLabel.value_or(title); }

    QCborMap toCbor() const;
    static std::optional<SettingsRow> fromCbor(const QCborValue& value);
};

struct SettingsGroup {
    std::optional<QString> header;
    std::optional<QString> footer;
    QList<SettingsRow> rows;

    bool operator==(const SettingsGroup&) const = default;

    QCborMap toCbor() const;
    static std::optional<SettingsGroup> fromCbor(const QCborValue& value);
};

struct SettingsPage {
    // The page's identifier; a navigation path lists the ids of the pages on the stack.
    QString id;
    QString title;
    QList<SettingsGroup> groups;

    bool operator==(const SettingsPage&) const = default;

    // The row with the id, or the row carrying the anchor; null when none.
    const SettingsRow* row(const QString& rowId) const;
    const SettingsRow* rowWithAnchor(const QString& anchor) const;
    int rowCount() const;

    QCborMap toCbor() const;
    static std::optional<SettingsPage> fromCbor(const QCborValue& value);
};

// What the user did on a page.
struct PageAction {
    enum class Kind {
        Toggled, // value: bool
        Chose, // value: index (integer)
        Slid, // value: number (double)
        EditedText, // value: text (committed on return or when the field loses focus)
        Pressed, // a button; no value
        Followed, // a link; no value (the extension pushes the destination)
    };
    Kind kind = Kind::Pressed;
    QString pageId;
    QString rowId;
    QCborValue value;

    bool operator==(const PageAction&) const = default;

    QCborMap toCbor() const;
    static std::optional<PageAction> fromCbor(const QCborValue& value);
};

const char* rowKindName(SettingsRow::Kind kind);
std::optional<SettingsRow::Kind> rowKindFromName(const QString& name);
const char* actionKindName(PageAction::Kind kind);
std::optional<PageAction::Kind> actionKindFromName(const QString& name);

} // namespace lodrin::extensions
