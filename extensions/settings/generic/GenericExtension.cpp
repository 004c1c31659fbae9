// The generic settings extension: serves the pane that its bundle's "Resources/Pane.json" defines.
//
// It publishes the definition's pages (the SDK keeps the values of toggles, choices, sliders and text
// fields in the pane's preference domain, those of rows marked "desktop" in the global preferences),
// with the groups whose condition holds and the rows that need another row's value usable only with
// it, and answers, when the definition declares them, the questions for sidebar items
// ("sidebarItems"), availability ("availability": "always" or "hasBattery") and URLs (those whose
// scheme the pane's "urlSchemes" attribute lists, and the application's own scheme when
// "allowsXKelvanePravellURLScheme" is true). A row listed under "transactions" opens a transaction with
// the application when it changes and closes it shortly after, the way a pane keeps the application
// from quitting while it writes a setting. A row with a "notification" posts it to the session once its
// value changed (by the user or an undo), so that the programs that follow a desktop setting read it
// again. A text row may show another row's value ("valueOf"), a button may ask first ("confirm") and
// remove a row's value ("clears"), and a sidebar item may stand for a row's value while it holds one
// ("namedBy"): the item is sent to the application again whenever that value changes.
#include "PaneDefinition.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/system/System.h"
#include "lodrin/sdk/extension/SettingsExtensionMain.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

using lodrin::extensions::RowIcon;
using lodrin::sdk::ExtensionContext;
using lodrin::sdk::HostingContext;
using lodrin::sdk::SettingsGroup;
using lodrin::sdk::SettingsPage;
using lodrin::sdk::SettingsRow;
using lodrin::sdk::SidebarItem;
using namespace tessary::settingspanes;
using namespace std::chrono_literals;

namespace {

// The bundle folder: as the application names it, else the folder of the executable.
QString bundleFolder()
{
    const char* bundle = std::getenv("LODRIN_EXTENSION_BUNDLE");
    if (bundle && *bundle) return QString::fromLocal8Bit(bundle);
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
}

RowIcon rowIcon(const QString& text)
{
    const QString name = text.section(QLatin1Char(':'), 1);
    if (text.startsWith(QLatin1String("type:"))) return { RowIcon::Kind::ContentType, name };
    if (text.startsWith(QLatin1String("image:"))) return { RowIcon::Kind::BundleImage, name };
    if (text.startsWith(QLatin1String("theme:"))) return { RowIcon::Kind::ThemeIcon, name };
    return {};
}

// Whether a stored value is set: a text with more than blanks, or on.
bool isSet(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) return !value.toString().trimmed().isEmpty();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool isSet(const QString& rowId, const HostingContext& c)
{
    return isSet(c.value(rowId));
}

SettingsRow makeRow(const QJsonObject& row, const QString& language, const HostingContext& c)
{
    const QString kind = row.value(QLatin1String("kind")).toString();
    const QString id = row.value(QLatin1String("id")).toString();
    const QString title = localized(row.value(QLatin1String("title")), language);
    const QJsonValue fallback = row.value(QLatin1String("default"));
    SettingsRow result;
    if (kind == QLatin1String("toggle")) {
        result = c.toggle(id, title, fallback.toBool());
    } else if (kind == QLatin1String("choice")) {
        QStringList choices;
        for (const QJsonValue& choice : row.value(QLatin1String("choices")).toArray())
            choices << localized(choice, language);
        result = c.choice(id, title, choices, fallback.toInt());
    } else if (kind == QLatin1String("slider")) {
        result = c.slider(id, title, row.value(QLatin1String("min")).toDouble(0),
            row.value(QLatin1String("max")).toDouble(1), fallback.toDouble(),
            row.value(QLatin1String("step")).toDouble());
        for (const QJsonValue& stop : row.value(QLatin1String("choices")).toArray())
            result.choices << localized(stop, language);
    } else if (kind == QLatin1String("textField")) {
        result = c.textField(id, title, localized(row.value(QLatin1String("placeholder")), language));
    } else if (kind == QLatin1String("button")) {
        result = HostingContext::button(id, title);
    } else if (kind == QLatin1String("link")) {
        result = HostingContext::link(id, title, row.value(QLatin1String("destination")).toString());
    } else if (row.contains(QLatin1String("valueOf"))) {
        const QVariant shown = c.value(row.value(QLatin1String("valueOf")).toString());
        result = HostingContext::text(
            id, title, shown.typeId() == QMetaType::QString ? std::optional<QString>(shown.toString()) : std::nullopt);
    } else {
        const QJsonValue value = row.value(QLatin1String("value"));
        result = HostingContext::text(
            id, title, value.isUndefined() ? std::nullopt : std::optional<QString>(localized(value, language)));
    }
    if (row.contains(QLatin1String("confirm"))) {
        const QJsonObject confirm = row.value(QLatin1String("confirm")).toObject();
        const QJsonValue message = confirm.value(QLatin1String("message"));
        result.confirmation
            = lodrin::extensions::Confirmation { localized(confirm.value(QLatin1String("question")), language),
                  message.isUndefined() ? std::nullopt : std::optional<QString>(localized(message, language)),
                  localized(confirm.value(QLatin1String("action")), language) };
    }
    if (row.contains(QLatin1String("anchor"))) result.anchor = row.value(QLatin1String("anchor")).toString();
    if (row.contains(QLatin1String("icon"))) result.icon = rowIcon(row.value(QLatin1String("icon")).toString());
    if (row.contains(QLatin1String("enabled"))) result.enabled = row.value(QLatin1String("enabled")).toBool(true);
    if (row.contains(QLatin1String("needs")) && !isSet(row.value(QLatin1String("needs")).toString(), c)) {
        result.enabled = false;
        result.checked = false;
    }
    return result;
}

// Whether a group's condition holds: "when" names a row that holds a value, "!" before the name one
// that does not. A group without a condition is shown.
bool holds(const QJsonObject& group, const HostingContext& c)
{
    if (!group.contains(QLatin1String("when"))) return true;
    const QString condition = group.value(QLatin1String("when")).toString();
    return isSet(conditionKey(condition), c) != condition.startsWith(QLatin1Char('!'));
}

std::optional<SettingsPage> makePage(
    const PaneDefinition& definition, const QString& id, const QString& language, const HostingContext& c)
{
    const auto page = definition.page(id);
    if (!page) return std::nullopt;
    SettingsPage result { id, localized(page->value(QLatin1String("title")), language), {} };
    for (const QJsonValue& groupValue : page->value(QLatin1String("groups")).toArray()) {
        const QJsonObject group = groupValue.toObject();
        if (!holds(group, c)) continue;
        SettingsGroup shown;
        if (group.contains(QLatin1String("header")))
            shown.header = localized(group.value(QLatin1String("header")), language);
        if (group.contains(QLatin1String("footer")))
            shown.footer = localized(group.value(QLatin1String("footer")), language);
        for (const QJsonValue& row : group.value(QLatin1String("rows")).toArray())
            shown.rows << makeRow(row.toObject(), language, c);
        result.groups << shown;
    }
    return result;
}

// The first row with the id on any page, or an empty object.
QJsonObject findRow(const PaneDefinition& definition, const QString& rowId)
{
    for (const QJsonObject& row : definition.rows()) {
        if (row.value(QLatin1String("id")).toString() == rowId) return row;
    }
    return {};
}

// A round picture of the first letter of a name, as SVG: what stands for an account that has no picture
// of its own.
QByteArray monogram(const QString& name)
{
    const QString trimmed = name.trimmed();
    const QString letter = trimmed.left(trimmed.size() > 1 && trimmed.at(0).isHighSurrogate() ? 2 : 1).toUpper();
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"76\" height=\"76\" viewBox=\"0 0 76 76\">"
                          "<circle cx=\"38\" cy=\"38\" r=\"38\" fill=\"#6f7f91\"/>"
                          "<text x=\"38\" y=\"51\" text-anchor=\"middle\" font-family=\"sans-serif\" "
                          "font-size=\"36\" fill=\"#ffffff\">%1</text></svg>")
        .arg(letter.toHtmlEscaped())
        .toUtf8();
}

// The sidebar items of the definition. An item "namedBy" a row stands, while that row holds a value,
// for the value: named by it, with the item's subtext for that case and the value's monogram in place
// of its icon.
QList<SidebarItem> sidebarItems(const QJsonArray& definitions, const QString& language, const ExtensionContext& c)
{
    QList<SidebarItem> items;
    for (const QJsonValue& value : definitions) {
        const QJsonObject item = value.toObject();
        SidebarItem shown;
        shown.uuid = item.value(QLatin1String("uuid")).toString();
        shown.name = localized(item.value(QLatin1String("name")), language);
        if (item.contains(QLatin1String("subtext")))
            shown.subtext = localized(item.value(QLatin1String("subtext")), language);
        if (item.contains(QLatin1String("iconTypeIdentifier")))
            shown.iconTypeIdentifier = item.value(QLatin1String("iconTypeIdentifier")).toString();
        if (item.contains(QLatin1String("badge"))) shown.badgeCount = item.value(QLatin1String("badge")).toInteger();
        const QJsonObject namedBy = item.value(QLatin1String("namedBy")).toObject();
        if (const QVariant name = c.value(namedBy.value(QLatin1String("row")).toString());
            !namedBy.isEmpty() && isSet(name)) {
            shown.name = name.toString().trimmed();
            shown.subtext = localized(namedBy.value(QLatin1String("subtext")), language);
            shown.iconTypeIdentifier.reset();
            shown.icon = monogram(*shown.name);
        }
        items << shown;
    }
    return items;
}

// Whether an item of the definition stands for the value of the row.
bool namesAnItem(const QJsonArray& definitions, const QString& rowId)
{
    return std::any_of(definitions.begin(), definitions.end(), [&](const QJsonValue& item) {
        return item.toObject().value(QLatin1String("namedBy")).toObject().value(QLatin1String("row")).toString()
            == rowId;
    });
}

} // namespace

int main()
{
    QString error;
    const QString path = bundleFolder() + QStringLiteral("/Resources/Pane.json");
    const std::optional<PaneDefinition> loaded = PaneDefinition::load(path, &error);
    if (!loaded) {
        // The error holds the bundle's path and what the file says: quoted as the log quotes outside text.
        std::fprintf(
            stderr, "Cannot read the pane definition: %s\n", lodrin::log::printable(error.toStdString()).c_str());
        return 2;
    }
    const PaneDefinition definition = *loaded;
    const QString language = environmentLanguage(paneLanguages());
    const QJsonObject json = definition.json();
    const QJsonObject attributes = definition.attributes();

    lodrin::sdk::SettingsExtensionDefinition served;
    served.identifier = definition.identifier();
    served.desktopKeys = definition.desktopKeys();
    served.choiceValues = definition.choiceValues();
    served.page = [definition, language](
                      const QString& id, HostingContext& c) { return makePage(definition, id, language, c); };
    const QJsonArray items = json.value(QLatin1String("sidebarItems")).toArray();
    // The items that show a row's value follow it.
    const auto valueChanged = [items, language](const QString& key, HostingContext& c) {
        if (namesAnItem(items, key)) c.extension().updateSidebarWithItems(sidebarItems(items, language, c.extension()));
    };
    served.onAction = [definition, valueChanged](const lodrin::extensions::PageAction& action, HostingContext& c) {
        const QJsonObject transaction
            = definition.json().value(QLatin1String("transactions")).toObject().value(action.rowId).toObject();
        if (!transaction.isEmpty()) {
            auto& extension = c.extension();
            const QJsonValue description = transaction.value(QLatin1String("description"));
            extension.openTransactionWithReason(transaction.value(QLatin1String("reason")).toString(),
                description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
            extension.after(300ms, [&extension] { extension.closeTransaction(); });
        }
        if (action.kind == lodrin::extensions::PageAction::Kind::Pressed) {
            const QJsonObject row = findRow(definition, action.rowId);
            const QString target = row.value(QLatin1String("switchTo")).toString();
            if (!target.isEmpty()) c.switchTo(target);
            const QString destination = row.value(QLatin1String("destination")).toString();
            if (!destination.isEmpty()) c.push(destination);
            const QString cleared = row.value(QLatin1String("clears")).toString();
            if (!cleared.isEmpty() && c.value(cleared).isValid()) {
                c.setValue(cleared, QVariant());
                valueChanged(cleared, c);
            }
        }
    };
    served.didChangeValue = [definition, valueChanged](const QString& key, HostingContext& c) {
        const QString notification = findRow(definition, key).value(QLatin1String("notification")).toString();
        if (!notification.isEmpty()) lodrin::notify::postToSession(notification);
        valueChanged(key, c);
    };

    if (json.contains(QLatin1String("sidebarItems"))) {
        served.sidebarItems
            = [items, language](lodrin::sdk::ExtensionContext& c) { return sidebarItems(items, language, c); };
    }
    if (json.contains(QLatin1String("availability"))) {
        const bool needsBattery = json.value(QLatin1String("availability")).toString() == QLatin1String("hasBattery");
        served.availability = [needsBattery](lodrin::sdk::ExtensionContext&) {
            return !needsBattery || lodrin::system::hasBattery() ? lodrin::sdk::AvailabilityType::available
                                                                 : lodrin::sdk::AvailabilityType::unavailable;
        };
    }
    QStringList schemes;
    for (const QJsonValue& scheme : attributes.value(QLatin1String("urlSchemes")).toArray())
        schemes << scheme.toString().toLower();
    if (attributes.value(QLatin1String("allowsXKelvanePravellURLScheme")).toBool())
        schemes << QStringLiteral("x-kelvane.pravell");
    if (!schemes.isEmpty()) {
        served.openURL = [schemes](const QUrl& url, lodrin::sdk::ExtensionContext&) {
            return schemes.contains(url.scheme().toLower());
        };
    }
    return lodrin::sdk::runSettingsExtension(served);
}
