#include "lodrin/ui/AccessibilityBus.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/ui/Accessibility.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace lodrin::ui {

namespace {

// The bridge's connection to the accessibility bus is known by this name, and registers the
// application's elements below this path, each by its accessible id.
const QString busConnectionName = QStringLiteral("a11y");
const QString elementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString applicationInterface = QStringLiteral("org.a11y.atspi.Application");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString selectionInterface = QStringLiteral("org.a11y.atspi.Selection");
const QString tableInterface = QStringLiteral("org.a11y.atspi.Table");
const QString tableCellInterface = QStringLiteral("org.a11y.atspi.TableCell");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString objectEventInterface = QStringLiteral("org.a11y.atspi.Event.Object");
const QString applicationPath = elementsPath + QStringLiteral("/root");
// Coordinates relative to the element's window, as a call names them.
constexpr uint windowCoordinates = 1;

const char selectionIntrospection[] = R"xml(  <interface name="org.a11y.atspi.Selection">
    <property name="NSelectedChildren" type="i" access="read"/>
    <method name="GetSelectedChild">
      <arg direction="in" name="selectedChildIndex" type="i"/>
      <arg direction="out" type="(so)"/>
    </method>
    <method name="SelectChild">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectSelectedChild">
      <arg direction="in" name="selectedChildIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="IsChildSelected">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="SelectAll">
      <arg direction="out" type="b"/>
    </method>
    <method name="ClearSelection">
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectChild">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
  </interface>
)xml";

// The element at a path below elementsPath, as the bridge names them: the application at
// applicationPath, every other element by its accessible id.
QAccessibleInterface* elementAt(const QString& path)
{
    QAccessibleInterface* element = nullptr;
    if (path == applicationPath) {
        if (QCoreApplication* application = QCoreApplication::instance())
            element = QAccessible::queryAccessibleInterface(application);
    } else if (path.startsWith(elementsPath + QLatin1Char('/'))) {
        bool isId = false;
        const QAccessible::Id id = path.mid(elementsPath.size() + 1).toUInt(&isId);
        if (isId) element = QAccessible::accessibleInterface(id);
    }
    return element && element->isValid() ? element : nullptr;
}

QString pathOf(QAccessibleInterface* element)
{
    if (!element) return nullPath;
    if (element->role() == QAccessible::Application) return applicationPath;
    return elementsPath + QLatin1Char('/') + QString::number(QAccessible::uniqueId(element));
}

AccessibleSelection* selectionOf(QAccessibleInterface* element)
{
    return dynamic_cast<AccessibleSelection*>(element);
}

// The interfaces that the bridge names for an element, and the Selection interface of an element whose
// interface is an AccessibleSelection.
QStringList interfacesOf(QAccessibleInterface* element)
{
    QStringList names { accessibleInterface };
    const QAccessible::Role role = element->role();
    if (!element->rect().isEmpty() || (element->object() && element->object()->isWidgetType())
        || role == QAccessible::ListItem || role == QAccessible::Cell || role == QAccessible::TreeItem
        || role == QAccessible::Row)
        names << componentInterface;
    if (role == QAccessible::Application) names << applicationInterface;
    if (element->actionInterface() || element->valueInterface()) names << actionInterface;
    if (element->textInterface()) {
        names << textInterface;
        if (element->editableTextInterface() || element->state().editable) names << editableTextInterface;
    }
    if (element->valueInterface()) names << valueInterface;
    if (element->tableInterface()) names << tableInterface;
    if (element->tableCellInterface()) names << tableCellInterface;
    if (selectionOf(element)) names << selectionInterface;
    return names;
}

void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariant& value)
{
    connection.send(message.createReply(value));
}

// An element as the bus refers to it: the connection's name and the element's path.
QDBusArgument reference(const QDBusConnection& connection, const QString& path)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << connection.baseService() << QDBusObjectPath(path);
    reference.endStructure();
    return reference;
}

void replyReference(const QDBusConnection& connection, const QDBusMessage& message, const QString& path)
{
    reply(connection, message, QVariant::fromValue(reference(connection, path)));
}

// An element's selection, read only: it has at most one selected element.
bool answerSelection(AccessibleSelection* selection, const QString& member, const QVariantList& arguments,
    const QDBusConnection& connection, const QDBusMessage& message)
{
    QAccessibleInterface* selected = selection->selectedElement();
    if (member == QLatin1String("GetNSelectedChildren")) {
        reply(connection, message, QVariant::fromValue(QDBusVariant(selected ? 1 : 0)));
    } else if (member == QLatin1String("GetSelectedChild") && arguments.size() == 1) {
        replyReference(connection, message, pathOf(arguments.first().toInt() == 0 ? selected : nullptr));
    } else if (member == QLatin1String("IsChildSelected") && arguments.size() == 1) {
        // The selected element by its index among its parent's children (an item in the list of a
        // combo box); an element that its parent does not know has no index (-1) and is told of none.
        QAccessibleInterface* parent = selected ? selected->parent() : nullptr;
        const int index = parent ? parent->indexOfChild(selected) : -1;
        reply(connection, message, index >= 0 && index == arguments.first().toInt());
    } else if (member == QLatin1String("SelectChild") || member == QLatin1String("DeselectSelectedChild")
        || member == QLatin1String("DeselectChild") || member == QLatin1String("SelectAll")
        || member == QLatin1String("ClearSelection")) {
        reply(connection, message, false);
    } else {
        return false;
    }
    return true;
}

// A call's arguments as the bridge reads them: their signature, in which a client sends them, and what
// each number among them is where the bridge loops over it, allocates by it or reads past what the
// element holds with it, one letter for each argument of the signature:
//
//   o  an offset in the element's text, and e the end of a span of it: taken within the text (0 to its
//      length, -1 its end), as a reader may ask past it; the bridge asks the text for every offset of a
//      span, and inserts at an offset past the end by filling the text up to it
//   l  the length of the text before it: no longer than that text (the bridge makes the text as long)
//   r, c  a row, a column of the table, and x an index among its cells (its children): refused when
//      the table has no such one
//   v  a value to set: refused unless it is a finite number, sent as one (not as text or a truth value)
//   .  anything else
struct ReadArguments {
    QString signature;
    QString numbers;
};

// The arguments that the bridge reads of a call, by its interface and method (none for a call it reads
// none of); a property read or written is the call Get<property> or Set<property> of the property's
// interface (with the Properties interface's own arguments). The bridge takes them by their position
// without looking whether they are there: a call with fewer ends the application.
ReadArguments argumentsReadOf(const QString& interface, const QString& member)
{
    static const QHash<QString, ReadArguments> calls = [] {
        const struct {
            const char* interface;
            const char* member;
            const char* signature;
            const char* numbers;
        } table[] = {
            { "Accessible", "GetChildAtIndex", "i", "." },
            { "Action", "DoAction", "i", "." },
            { "Action", "GetDescription", "i", "." },
            { "Action", "GetKeyBinding", "i", "." },
            { "Action", "GetName", "i", "." },
            { "Application", "SetId", "ssv", "..." },
            { "Component", "Contains", "iiu", "..." },
            { "Component", "GetAccessibleAtPoint", "iiu", "..." },
            { "Component", "GetExtents", "u", "." },
            { "Component", "GetPosition", "u", "." },
            { "EditableText", "CopyText", "ii", "oe" },
            { "EditableText", "CutText", "ii", "oe" },
            { "EditableText", "DeleteText", "ii", "oe" },
            { "EditableText", "InsertText", "isi", "o.l" },
            { "EditableText", "PasteText", "i", "o" },
            { "EditableText", "SetTextContents", "s", "." },
            { "Selection", "DeselectChild", "i", "." },
            { "Selection", "DeselectSelectedChild", "i", "." },
            { "Selection", "GetSelectedChild", "i", "." },
            { "Selection", "IsChildSelected", "i", "." },
            { "Selection", "SelectChild", "i", "." },
            { "Table", "AddColumnSelection", "i", "c" },
            { "Table", "AddRowSelection", "i", "r" },
            { "Table", "GetAccessibleAt", "ii", "rc" },
            { "Table", "GetColumnAtIndex", "i", "x" },
            { "Table", "GetColumnDescription", "i", "c" },
            { "Table", "GetColumnExtentAt", "ii", "rc" },
            { "Table", "GetColumnHeader", "i", "c" },
            { "Table", "GetIndexAt", "ii", "rc" },
            { "Table", "GetRowAtIndex", "i", "x" },
            { "Table", "GetRowColumnExtentsAtIndex", "i", "x" },
            { "Table", "GetRowDescription", "i", "r" },
            { "Table", "GetRowExtentAt", "ii", "rc" },
            { "Table", "GetRowHeader", "i", "r" },
            { "Table", "IsColumnSelected", "i", "c" },
            { "Table", "IsRowSelected", "i", "r" },
            { "Table", "IsSelected", "ii", "rc" },
            { "Table", "RemoveColumnSelection", "i", "c" },
            { "Table", "RemoveRowSelection", "i", "r" },
            { "Text", "AddSelection", "ii", "oe" },
            { "Text", "GetAttributeRun", "ib", "o." },
            { "Text", "GetAttributeValue", "is", "o." },
            { "Text", "GetAttributes", "i", "o" },
            { "Text", "GetBoundedRanges", "iiiiuuu", "......." },
            { "Text", "GetCharacterAtOffset", "i", "o" },
            { "Text", "GetCharacterExtents", "iu", "o." },
            { "Text", "GetOffsetAtPoint", "iiu", "..." },
            { "Text", "GetRangeExtents", "iiu", "oe." },
            { "Text", "GetSelection", "i", "." },
            { "Text", "GetText", "ii", "oe" },
            { "Text", "GetTextAfterOffset", "iu", "o." },
            { "Text", "GetTextAtOffset", "iu", "o." },
            { "Text", "GetTextBeforeOffset", "iu", "o." },
            { "Text", "RemoveSelection", "i", "." },
            { "Text", "SetCaretOffset", "i", "o" },
            { "Text", "SetSelection", "iii", ".oe" },
            { "Value", "SetCurrentValue", "ssv", "..v" },
        };
        QHash<QString, ReadArguments> read;
        for (const auto& call : table) {
            Q_ASSERT(qstrlen(call.signature) == qstrlen(call.numbers));
            read.insert(
                QStringLiteral("org.a11y.atspi.%1.%2").arg(QLatin1String(call.interface), QLatin1String(call.member)),
                { QLatin1String(call.signature), QLatin1String(call.numbers) });
        }
        return read;
    }();
    return calls.value(interface + QLatin1Char('.') + member);
}

// The length of the element's text, as the bridge reads it: its text, else its value's.
int textLength(QAccessibleInterface* element)
{
    if (QAccessibleTextInterface* text = element->textInterface()) return text->characterCount();
    return int(element->text(QAccessible::Value).size());
}

// The boundary types by which a reader names a unit of text.
enum TextBoundary : uint { CharBoundary, WordStart, WordEnd, SentenceStart, SentenceEnd, LineStart, LineEnd };

// Where the units of a boundary type begin (characters and the types of starts) or end (the types of
// ends) in a text, in order: characters, words and sentences as the toolkit finds them, a sentence
// without the white space around it; lines at their line feeds.
QList<int> boundariesOf(const QString& text, uint type)
{
    QList<int> at;
    if (type == LineStart || type == LineEnd) {
        if (type == LineStart) at << 0;
        for (int i = 0; i < int(text.size()); ++i) {
            if (text.at(i) == QChar::LineFeed) at << (type == LineStart ? i + 1 : i);
        }
        return at;
    }
    const bool words = type == WordStart || type == WordEnd;
    const bool sentences = type == SentenceStart || type == SentenceEnd;
    const bool ends = type == WordEnd || type == SentenceEnd;
    QTextBoundaryFinder finder(words ? QTextBoundaryFinder::Word
            : sentences              ? QTextBoundaryFinder::Sentence
                                     : QTextBoundaryFinder::Grapheme,
        text);
    // Every boundary of characters; of words and sentences, those where one begins or ends.
    const QTextBoundaryFinder::BoundaryReason item
        = ends ? QTextBoundaryFinder::EndOfItem : QTextBoundaryFinder::StartOfItem;
    for (qsizetype position = 0; position >= 0; position = finder.toNextBoundary()) {
        if ((words || sentences) && !(finder.boundaryReasons() & item)) continue;
        int boundary = int(position);
        while (sentences && !ends && boundary < int(text.size()) && text.at(boundary).isSpace())
            ++boundary;
        while (sentences && ends && boundary > 0 && text.at(boundary - 1).isSpace())
            --boundary;
        at << boundary;
    }
    return at;
}

// The unit of text of a boundary type at, before or after an offset (relation '=', '<' or '>'), as the
// bus carries it (the unit, where it begins, where it ends) and as a GTK 3 entry gives it: the unit at an
// offset runs from the last boundary at or before it to the first after it (the start and the end of the
// text where there is none), the unit before it ends where that one begins, the unit after it begins where
// that one ends. A type the bus does not name is taken for characters, as the bridge takes it.
QVariantList textUnit(const QString& text, int offset, uint type, char relation)
{
    const QList<int> boundaries = boundariesOf(text, type);
    const auto lastAtOrBefore = [&](int at) {
        const auto next = std::upper_bound(boundaries.begin(), boundaries.end(), at);
        return next == boundaries.begin() ? 0 : *std::prev(next);
    };
    const auto firstAfter = [&](int at) {
        const auto next = std::upper_bound(boundaries.begin(), boundaries.end(), at);
        return next == boundaries.end() ? int(text.size()) : *next;
    };
    int start = lastAtOrBefore(offset);
    int end = firstAfter(offset);
    if (relation == '<') {
        end = start;
        start = end > 0 ? lastAtOrBefore(end - 1) : 0;
    } else if (relation == '>') {
        start = end;
        end = firstAfter(start);
    }
    return { text.mid(start, end - start), start, end };
}

// The arguments of a call with its numbers within what the element holds (ReadArguments::numbers), or
// none when one names what the element does not have.
std::optional<QVariantList> withinElement(
    QAccessibleInterface* element, const QString& numbers, const QVariantList& arguments)
{
    QVariantList within = arguments;
    QAccessibleTableInterface* table = element->tableInterface();
    const auto below = [](int number, int count) { return number >= 0 && number < count; };
    for (qsizetype i = 0; i < numbers.size() && i < within.size(); ++i) {
        const char kind = numbers.at(i).toLatin1();
        if (kind == '.') continue;
        if (kind == 'v') {
            // The numbers of the bus's own types.
            static const QSet<int> numberTypes { QMetaType::UChar, QMetaType::Short, QMetaType::UShort, QMetaType::Int,
                QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong, QMetaType::Double };
            const QVariant value = within.at(i).value<QDBusVariant>().variant();
            if (!numberTypes.contains(value.typeId()) || !std::isfinite(value.toDouble())) return std::nullopt;
            continue;
        }
        const int number = within.at(i).toInt();
        if (kind == 'o' || kind == 'e') {
            const int length = textLength(element);
            within[i] = number == -1 ? length : std::clamp(number, 0, length);
        } else if (kind == 'l') {
            within[i] = std::clamp(number, 0, int(within.at(i - 1).toString().size()));
        } else if (!table
            || !below(number,
                kind == 'r'       ? table->rowCount()
                    : kind == 'c' ? table->columnCount()
                                  : element->childCount())) {
            return std::nullopt;
        }
    }
    return within;
}

// The calls that change what an element holds or shows, as the user's keys and clicks do, and the copy
// of its text to the clipboard: each answers a boolean, but for the value, which is a property.
bool changes(const QString& interface, const QString& member)
{
    static const QSet<QString> calls = [] {
        QSet<QString> names;
        for (const char* call : { "Action.DoAction", "Component.GrabFocus", "EditableText.CopyText",
                 "EditableText.CutText", "EditableText.DeleteText", "EditableText.InsertText", "EditableText.PasteText",
                 "EditableText.SetTextContents", "Selection.ClearSelection", "Selection.DeselectChild",
                 "Selection.DeselectSelectedChild", "Selection.SelectAll", "Selection.SelectChild",
                 "Table.AddColumnSelection", "Table.AddRowSelection", "Table.RemoveColumnSelection",
                 "Table.RemoveRowSelection", "Text.AddSelection", "Text.RemoveSelection", "Text.SetCaretOffset",
                 "Text.SetSelection", "Value.SetCurrentValue" })
            names.insert(QStringLiteral("org.a11y.atspi.") + QLatin1String(call));
        return names;
    }();
    return calls.contains(interface + QLatin1Char('.') + member);
}

// Whether the user could change the element now (acceptsUserChange()): the widget it is, or for an
// element of no widget of its own (an item of a list, a menu's entry) the widget it belongs to. What a
// closed pop-up holds (a menu's entries, a combo box's list) is the user's to reach through what opens
// it, and judged by that. Text is changed only where it is editable; it is copied (to the clipboard)
// where the user could select it.
bool withinReach(QAccessibleInterface* element, const QString& interface, const QString& member)
{
    const QAccessible::State state = element->state();
    if (state.disabled) return false;
    if (interface == editableTextInterface && member != QLatin1String("CopyText")
        && (state.readOnly || !element->editableTextInterface()))
        return false;
    for (QAccessibleInterface* up = element; up && up->isValid(); up = up->parent()) {
        QObject* object = up->object();
        if (!object || !object->isWidgetType()) continue;
        const auto* widget = static_cast<QWidget*>(object);
        if (widget->window()->windowType() == Qt::Popup && !widget->window()->isVisible()) continue;
        return acceptsUserChange(widget);
    }
    return false;
}

// Whether the cell that a call of the Table interface names is there: the bridge reads the cell it asks
// the table for without looking whether it got one.
bool namesACell(QAccessibleInterface* element, const QString& member, const QVariantList& arguments)
{
    QAccessibleTableInterface* table = element->tableInterface();
    int row = 0;
    int column = 0;
    if (member == QLatin1String("GetRowExtentAt") || member == QLatin1String("GetColumnExtentAt")
        || member == QLatin1String("IsSelected")) {
        row = arguments.at(0).toInt();
        column = arguments.at(1).toInt();
    } else if (member == QLatin1String("GetRowHeader")) {
        row = arguments.at(0).toInt();
    } else if (member == QLatin1String("GetRowColumnExtentsAtIndex")) {
        const int columns = table->columnCount();
        if (columns <= 0) return true;
        row = arguments.at(0).toInt() / columns;
        column = arguments.at(0).toInt() % columns;
    } else {
        return true;
    }
    QAccessibleInterface* cell = row >= 0 && column >= 0 ? table->cellAt(row, column) : nullptr;
    return cell && cell->tableCellInterface();
}

// The properties of an element's interface as the bridge gives them one by one, or of all its
// interfaces for none. (The application's Id, which the registry gives it, is the bridge's alone.)
QVariantMap propertiesOf(QAccessibleInterface* element, const QString& interface, const QDBusConnection& connection)
{
    QVariantMap properties;
    const QStringList interfaces = interfacesOf(element);
    const auto has
        = [&](const QString& name) { return (interface.isEmpty() || interface == name) && interfaces.contains(name); };
    if (has(accessibleInterface)) {
        properties.insert(QStringLiteral("Name"), element->text(QAccessible::Name));
        properties.insert(QStringLiteral("Description"), element->text(QAccessible::Description));
        properties.insert(
            QStringLiteral("Parent"), QVariant::fromValue(reference(connection, pathOf(element->parent()))));
        properties.insert(QStringLiteral("ChildCount"), element->childCount());
    }
    if (has(applicationInterface)) {
        properties.insert(QStringLiteral("ToolkitName"), QStringLiteral("Qt"));
        properties.insert(QStringLiteral("Version"), QString::fromLatin1(qVersion()));
    }
    if (has(actionInterface)) {
        // The bridge adds the actions that step a value to those of an element with a value.
        QStringList actions = element->actionInterface() ? element->actionInterface()->actionNames() : QStringList();
        if (element->valueInterface()) {
            for (const QString& step :
                { QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction() }) {
                if (!actions.contains(step)) actions << step;
            }
        }
        properties.insert(QStringLiteral("NActions"), int(actions.size()));
    }
    if (has(textInterface)) {
        properties.insert(QStringLiteral("CharacterCount"), element->textInterface()->characterCount());
        properties.insert(QStringLiteral("CaretOffset"), element->textInterface()->cursorPosition());
    }
    if (has(valueInterface)) {
        QAccessibleValueInterface* value = element->valueInterface();
        properties.insert(QStringLiteral("MinimumValue"), value->minimumValue().toDouble());
        properties.insert(QStringLiteral("MaximumValue"), value->maximumValue().toDouble());
        properties.insert(QStringLiteral("MinimumIncrement"), value->minimumStepSize().toDouble());
        properties.insert(QStringLiteral("CurrentValue"), value->currentValue().toDouble());
    }
    if (has(tableInterface)) {
        QAccessibleTableInterface* table = element->tableInterface();
        properties.insert(QStringLiteral("NRows"), table->rowCount());
        properties.insert(QStringLiteral("NColumns"), table->columnCount());
        properties.insert(QStringLiteral("NSelectedRows"), table->selectedRowCount());
        properties.insert(QStringLiteral("NSelectedColumns"), table->selectedColumnCount());
        properties.insert(
            QStringLiteral("Caption"), QVariant::fromValue(reference(connection, pathOf(table->caption()))));
        properties.insert(
            QStringLiteral("Summary"), QVariant::fromValue(reference(connection, pathOf(table->summary()))));
    }
    if (has(tableCellInterface)) {
        properties.insert(QStringLiteral("RowSpan"), element->tableCellInterface()->rowExtent());
        properties.insert(QStringLiteral("ColumnSpan"), element->tableCellInterface()->columnExtent());
    }
    if (has(selectionInterface)) {
        properties.insert(QStringLiteral("NSelectedChildren"), selectionOf(element)->selectedElement() ? 1 : 0);
    }
    return properties;
}

// The bridge's object with the answers above in front of it, and a check of every call before the
// bridge sees it: one that would end the application (arguments missing or of another type than the
// bridge reads, a cell that is not there) is answered with an error, and one that changes what the user
// cannot change now is refused (acceptsUserChange()).
class BusExtension final : public QDBusVirtualObject {
public:
    explicit BusExtension(QDBusVirtualObject* bridge)
        : QDBusVirtualObject(bridge)
        , m_bridge(bridge)
    {
    }

    QString introspect(const QString& path) const override
    {
        const QString bridges = m_bridge->introspect(path);
        QAccessibleInterface* element = elementAt(path);
        if (element && selectionOf(element)) return bridges + QLatin1String(selectionIntrospection);
        return bridges;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QString interface = message.interface();
        QString member = message.member();
        QVariantList arguments = message.arguments();
        const bool property = interface == propertiesInterface;
        // A property is read and written as the bridge does: as the call Get<property> or Set<property>.
        if (property) {
            const QString signature = member == QLatin1String("Get") ? QStringLiteral("ss")
                : member == QLatin1String("Set")                     ? QStringLiteral("ssv")
                : member == QLatin1String("GetAll")                  ? QStringLiteral("s")
                                                                     : QString();
            if (signature.isEmpty()) return fail(message, connection, QDBusError::UnknownMethod);
            if (message.signature() != signature) return fail(message, connection, QDBusError::InvalidArgs);
            if (member == QLatin1String("GetAll")) {
                QAccessibleInterface* element = elementAt(message.path());
                if (!element) return fail(message, connection, QDBusError::UnknownObject);
                reply(connection, message, propertiesOf(element, arguments.at(0).toString(), connection));
                return true;
            }
            interface = arguments.at(0).toString();
            member = member + arguments.at(1).toString();
            arguments = arguments.mid(2);
        }
        const ReadArguments read = argumentsReadOf(interface, member);
        if (!read.signature.isNull() && message.signature() != read.signature)
            return fail(message, connection, QDBusError::InvalidArgs);

        QAccessibleInterface* element = elementAt(message.path());
        // The bridge answers that there is no such element.
        if (!element) return m_bridge->handleMessage(message, connection);
        if (interface == tableInterface && !element->tableInterface())
            return fail(message, connection, QDBusError::NotSupported);
        // The bridge reads the numbers it is given of the message itself.
        QDBusMessage call = message;
        if (!read.numbers.isNull()) {
            const std::optional<QVariantList> within = withinElement(element, read.numbers, message.arguments());
            if (!within) return fail(message, connection, QDBusError::InvalidArgs);
            call.setArguments(*within);
            if (!property) arguments = *within;
        }
        if (interface == tableInterface && !namesACell(element, member, arguments))
            return fail(message, connection, QDBusError::InvalidArgs);
        if (changes(interface, member) && !withinReach(element, interface, member)) {
            if (property) return fail(message, connection, QDBusError::AccessDenied);
            reply(connection, message, false);
            return true;
        }
        // Two calls that the bridge takes without an answer, which leave their caller waiting: the
        // application's Id set (taken as a number, never answered), and the ranges of text in an area
        // (its answer is of a type the bridge cannot send).
        if (interface == applicationInterface && member == QLatin1String("SetId")) {
            if (arguments.at(0).value<QDBusVariant>().variant().typeId() != QMetaType::Int)
                return fail(message, connection, QDBusError::InvalidArgs);
            m_bridge->handleMessage(call, connection);
            if (message.isReplyRequired()) connection.send(message.createReply());
            return true;
        }
        if (interface == textInterface && member == QLatin1String("GetBoundedRanges"))
            return fail(message, connection, QDBusError::NotSupported, "Text ranges by area are not given.");
        if (property) arguments.clear();
        return answer(element, interface, member, arguments, message, connection)
            || m_bridge->handleMessage(call, connection);
    }

private:
    static bool fail(const QDBusMessage& message, const QDBusConnection& connection, QDBusError::ErrorType error,
        const char* told = nullptr)
    {
        const char* why = told                   ? told
            : error == QDBusError::AccessDenied  ? "The element cannot be changed now."
            : error == QDBusError::UnknownObject ? "No element at this path."
            : error == QDBusError::NotSupported  ? "The element does not have this interface."
            : error == QDBusError::UnknownMethod ? "No such method."
                                                 : "Missing or wrong arguments.";
        connection.send(message.createErrorReply(error, QLatin1String(why)));
        return true;
    }

    static bool answer(QAccessibleInterface* element, const QString& interface, const QString& member,
        const QVariantList& arguments, const QDBusMessage& message, const QDBusConnection& connection)
    {
        // A point in the window of an element that is in none now (a pane's control taken out of the
        // window) is at no offset of its text: the bridge would read the window it does not get.
        if (interface == textInterface && member == QLatin1String("GetOffsetAtPoint")
            && arguments.at(2).toUInt() == windowCoordinates && !element->window()) {
            reply(connection, message, -1);
            return true;
        }
        // A child past the last is none: the bridge would make a path of the element it does not get.
        if (interface == accessibleInterface && member == QLatin1String("GetChildAtIndex")) {
            const int index = arguments.at(0).toInt();
            if (index >= 0 && index < element->childCount() && element->child(index)) return false;
            replyReference(connection, message, nullPath);
            return true;
        }
        if (AccessibleSelection* selection = selectionOf(element)) {
            if (interface == accessibleInterface && member == QLatin1String("GetInterfaces")) {
                reply(connection, message, interfacesOf(element));
                return true;
            }
            if (interface == selectionInterface)
                return answerSelection(selection, member, arguments, connection, message);
        }
        if (element->role() == QAccessible::Slider && interface == accessibleInterface
            && member == QLatin1String("GetAttributes")) {
            const QString valueText = element->text(QAccessible::Value);
            if (valueText.isEmpty()) return false;
            reply(
                connection, message, QVariant::fromValue(attributeMap({ { QStringLiteral("valuetext"), valueText } })));
            return true;
        }
        // A unit of text at, before or after an offset (within the text: withinElement()), in the text as
        // the element gives it to readers (none of a password).
        if (interface == textInterface && element->textInterface()) {
            const char relation = member == QLatin1String("GetTextAtOffset") ? '='
                : member == QLatin1String("GetTextBeforeOffset")             ? '<'
                : member == QLatin1String("GetTextAfterOffset")              ? '>'
                                                                             : 0;
            if (relation) {
                QAccessibleTextInterface* text = element->textInterface();
                const QString shown = text->text(0, text->characterCount());
                connection.send(message.createReply(textUnit(
                    shown, std::min(arguments.at(0).toInt(), int(shown.size())), arguments.at(1).toUInt(), relation)));
                return true;
            }
        }
        if (interface == textInterface
            && (member == QLatin1String("GetAttributeRun") || member == QLatin1String("GetAttributes"))) {
            const auto run = plainRunAround(element->textInterface(), arguments.at(0).toInt());
            if (!run) return false;
            connection.send(
                message.createReply(QVariantList { QVariant::fromValue(attributeMap({})), run->first, run->second }));
            return true;
        }
        return false;
    }

    // Text attributes as the bus carries them.
    static QDBusArgument attributeMap(const QList<std::pair<QString, QString>>& entries)
    {
        QDBusArgument attributes;
        attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        for (const auto& [name, value] : entries) {
            attributes.beginMapEntry();
            attributes << name << value;
            attributes.endMapEntry();
        }
        attributes.endMap();
        return attributes;
    }

    // The run of text without attributes around `offset`, where the element gives the offset an empty
    // run of its own: a text field has no attributes, and Qt's gives every offset such a run, which a
    // reader joins into a text one character short (a selection "general" said as "genera"). None where
    // the element gives a run.
    static std::optional<std::pair<int, int>> plainRunAround(QAccessibleTextInterface* text, int offset)
    {
        const auto plainAt = [text](int at) {
            int start = 0;
            int end = 0;
            return text->attributes(at, &start, &end).isEmpty() && start == end;
        };
        if (!text || offset < 0 || offset > text->characterCount() || !plainAt(offset)) return std::nullopt;
        int start = offset;
        while (start > 0 && plainAt(start - 1))
            --start;
        int end = offset;
        while (end < text->characterCount() && plainAt(end))
            ++end;
        return std::pair { start, end };
    }

    QDBusVirtualObject* m_bridge; // the extension's parent
};

// Puts the extension in front of the bridge's object, once the bridge has registered it. The bridge of
// another Qt version than the one this was made for (6.4) may keep its object elsewhere: that is said
// once, as combo boxes and sliders then lose what a reader says of them, and calls go unchecked.
void wrapBridge()
{
    QDBusConnection bus(busConnectionName);
    QObject* registered = bus.isConnected() ? bus.objectRegisteredAt(elementsPath) : nullptr;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(registered);
    if (!bridge) {
        static bool told = false;
        if (!told) {
            told = true;
            static const log::Logger logger("com.lodrin.ui", "accessibility");
            logger.write(log::Level::Error,
                "Accessibility is active, but the bridge to assistive technology has no object at %{public}s on "
                "its bus connection \"%{public}s\" (made for Qt 6.4; this is Qt %{public}s): combo boxes' "
                "selections and sliders' value texts are not told to readers, and calls on the bus are not "
                "checked.",
                { elementsPath.toStdString(), busConnectionName.toStdString(), std::string(qVersion()) });
        }
        return;
    }
    if (dynamic_cast<BusExtension*>(bridge)) return;
    bus.unregisterObject(elementsPath);
    auto* extension = new BusExtension(bridge);
    if (bus.registerVirtualObject(elementsPath, extension, QDBusConnection::SubPath)) return;
    delete extension;
    bus.registerVirtualObject(elementsPath, bridge, QDBusConnection::SubPath);
}

// The bridge registers its object right after it told that accessibility became active.
class BridgeWatch final : public QObject, public QAccessible::ActivationObserver {
public:
    explicit BridgeWatch(QObject* application)
        : QObject(application)
    {
        QAccessible::installActivationObserver(this);
        if (QAccessible::isActive()) accessibilityActiveChanged(true);
    }
    ~BridgeWatch() override { QAccessible::removeActivationObserver(this); }

    void accessibilityActiveChanged(bool active) override
    {
        if (active) QMetaObject::invokeMethod(this, &wrapBridge, Qt::QueuedConnection);
    }
};

// Tells readers the new value of an element's property, as the bridge tells its own changes: what
// changed, two numbers, the new value, the application.
void tellPropertyChanged(
    QObject* object, const QString& property, const std::function<QVariant(QAccessibleInterface*)>& value)
{
    QDBusConnection bus(busConnectionName);
    if (!QAccessible::isActive() || !bus.isConnected()) return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(object);
    if (!element || !element->isValid()) return;
    QDBusMessage event
        = QDBusMessage::createSignal(pathOf(element), objectEventInterface, QStringLiteral("PropertyChange"));
    event << property << 0 << 0 << QVariant::fromValue(QDBusVariant(value(element)))
          << QVariant::fromValue(reference(bus, applicationPath));
    bus.send(event);
}

} // namespace

void tellParentChanged(QObject* moved)
{
    tellPropertyChanged(moved, QStringLiteral("accessible-parent"), [](QAccessibleInterface* element) {
        return QVariant::fromValue(reference(QDBusConnection(busConnectionName), pathOf(element->parent())));
    });
}

void tellNameChanged(QObject* renamed)
{
    tellPropertyChanged(renamed, QStringLiteral("accessible-name"),
        [](QAccessibleInterface* element) { return QVariant(element->text(QAccessible::Name)); });
}

void tellDescriptionChanged(QObject* described)
{
    tellPropertyChanged(described, QStringLiteral("accessible-description"),
        [](QAccessibleInterface* element) { return QVariant(element->text(QAccessible::Description)); });
}

void extendAccessibilityBus()
{
    // With every application object, from its construction on: a call before the first one exists
    // takes effect then.
    static const bool added = [] {
        qAddPreRoutine([] {
            static QPointer<BridgeWatch> watch;
            QCoreApplication* application = QCoreApplication::instance();
            if (application && !watch) watch = new BridgeWatch(application);
        });
        return true;
    }();
    (void)added;
}

} // namespace lodrin::ui
