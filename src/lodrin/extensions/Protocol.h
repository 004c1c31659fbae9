#pragma once
// The protocol between the application and an extension process.
//
// Transport: one connected AF_UNIX stream socket of a socket pair. The application keeps one end; the
// extension process inherits the other, whose descriptor number is in the environment variable
// LODRIN_EXTENSION_SOCKET_FD. The extension also finds its bundle identifier in
// LODRIN_EXTENSION_IDENTIFIER and its bundle folder in LODRIN_EXTENSION_BUNDLE.
//
// Framing: each message is a 4-byte big-endian payload length followed by the payload, one CBOR map.
// A length of 0 or above the size limit breaks the protocol; the reader stops at the header and never
// buffers an oversized payload.
//
// Message map: "t" type (text), "i" request id (integer, requests and their answers), "n" name (text,
// the method of a request or the name of an event), "b" body (map).
//
// Handshake: the extension speaks first with "hello" {protocol, identifier, capabilities}; the
// application answers "welcome" {protocol, capabilities} or closes the connection. Both sides ignore
// capabilities they do not know, so later versions can add message names without a new protocol number.
// After the handshake:
//   application -> extension: "request" (id, name, body), "bye" (end now, no answer)
//   extension -> application: "reply" (id, body), "error" (id, body {code, message}), "event" (name, body),
//                             "request" (id, name, body; the application answers "reply" or "error")
// Every request is answered exactly once. An event or request name that the receiver does not know is
// answered with an "error" (requests) or ignored (events).
#include <QByteArray>
#include <QCborMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace lodrin::extensions::protocol {

inline constexpr int Version = 1;
inline constexpr std::uint32_t DefaultMaxMessageSize = 1024 * 1024;

inline constexpr const char* SocketFdVariable = "LODRIN_EXTENSION_SOCKET_FD";
inline constexpr const char* IdentifierVariable = "LODRIN_EXTENSION_IDENTIFIER";
inline constexpr const char* BundleVariable = "LODRIN_EXTENSION_BUNDLE";

// Bounds of what the application takes from an extension, beside the message size: a value beyond
// them makes the message malformed. They keep one message from tying up the main thread (a page of
// many thousand rows, a pop-up of many thousand choices, a label of a megabyte).
namespace limits {
// Characters of one text field (titles, values, labels, identifiers).
inline constexpr qsizetype MaxTextLength = 16 * 1024;
// Elements of one list: the rows of a page (all groups together), its groups, the choices of a row,
// sidebar items, the components of a navigation path.
inline constexpr qsizetype MaxListCount = 1000;
// Pages on the stack of one hosting, and pages in one message.
inline constexpr qsizetype MaxPageDepth = 64;
} // namespace limits

namespace type {
inline constexpr const char* Hello = "hello";
inline constexpr const char* Welcome = "welcome";
inline constexpr const char* Request = "request";
inline constexpr const char* Reply = "reply";
inline constexpr const char* Error = "error";
inline constexpr const char* Event = "event";
inline constexpr const char* Bye = "bye";
} // namespace type

// Requests of the application.
namespace method {
inline constexpr const char* GetSidebarItems = "getSidebarItems"; // -> {items: [SidebarItem]}
inline constexpr const char* IsAvailable = "isAvailable"; // -> {availability: int}
inline constexpr const char* GetSidebarSections = "getSidebarSections"; // -> {sections: [SidebarSection]}
inline constexpr const char* OpenURL = "openURL"; // {url} -> {handled: bool}

// Hosting. Every body of a hosting request carries "hosting", the application's number for the
// hosting (an integer), so one extension can be hosted by several controllers at once.
// {hosting, parameters: InitializationParameters} -> {stack: [page id], pages: [SettingsPage]}
inline constexpr const char* BeginHosting = "beginHosting";
inline constexpr const char* EndHosting = "endHosting"; // {hosting} -> {}
inline constexpr const char* PageAction = "pageAction"; // {hosting, action: PageAction} -> {}
// The settings object's messages: {hosting, ...} -> {}
inline constexpr const char* RevealElementForKey = "revealElementForKey:"; // {key}
inline constexpr const char* HandleOpenParameterWithKeDesc = "handleOpenParameterWithKeDesc:"; // {keDesc}
inline constexpr const char* OpenDocumentWithUrl = "openDocumentWithUrl:"; // {url}
inline constexpr const char* SetNavigationWithPath = "setNavigationWithPath:"; // {path}
inline constexpr const char* PopNavigationStack = "popNavigationStack"; // {}
inline constexpr const char* UndoLast = "undoLast"; // {}
inline constexpr const char* DidUnselect = "didUnselect"; // {}
// The accessory object's message: {hosting, data?} -> {}
inline constexpr const char* UpdateWith = "updateWith:";
} // namespace method

// Requests of a hosted extension to the application ({hosting, ...}).
namespace hostMethod {
// {scene, extension, title?} -> {shown: bool}
inline constexpr const char* DisplayScene = "displayScene:fromExtension:title:completion:";
// {} -> {paths: [path]}
inline constexpr const char* RequestNavigationPathsFromHistory = "requestNavigationPathsFromHistory:";
} // namespace hostMethod

// Events of the extension.
namespace event {
inline constexpr const char* UpdateSidebarWithItems = "updateSidebarWithItems"; // {items}
inline constexpr const char* UpdateAvailabilityWithAvailable = "updateAvailabilityWithAvailable"; // {available}
inline constexpr const char* OpenTransactionWithReason
    = "openTransactionWithReason:description:"; // {reason, description?}
inline constexpr const char* CloseTransaction = "closeTransaction"; // {}

// Events of a hosted extension; every body carries "hosting".
// The page stack and the pages that changed since the last report: {stack: [id], pages: [SettingsPage]}
inline constexpr const char* Pages = "pages";
inline constexpr const char* RevealAnchor = "revealAnchor"; // {page, row}
inline constexpr const char* HostingFailed = "hostingFailed"; // {message}: the extension ends the hosting
inline constexpr const char* NavigationStackDidChange = "navigationStackDidChange:"; // {token}
inline constexpr const char* NavigationTitleDidChange = "navigationTitleDidChange:"; // {title?}
inline constexpr const char* NavigationSubtitleDidChange = "navigationSubtitleDidChange:"; // {subtitle?}
inline constexpr const char* UpdateTitlebarWithConfig = "updateTitlebarWithConfig:"; // {config}
inline constexpr const char* SignalWithMilestone = "signalWithMilestone:"; // {milestone}
inline constexpr const char* SignalWithExtensionID = "signalWithExtensionID:milestone:"; // {extensionID, milestone}
inline constexpr const char* SwitchTo = "switchTo:arguments:"; // {target, arguments?}
// {extensionIdentifier, sceneName, data?}
inline constexpr const char* UpdateAccessoryView = "updateAccessoryViewForExtensionIdentifier:sceneName:with:";
inline constexpr const char* RegisterUndoAction
    = "registerUndoActionWithLabel:uuid:urlString:"; // {label, uuid, urlString}
inline constexpr const char* RemoveAllUndoActions = "removeAllUndoActions"; // {}
inline constexpr const char* RemoveNavigationWithPaths = "removeNavigationWithPaths:"; // {paths}
} // namespace event

// Capabilities an extension declares in its greeting; a request whose capability is missing fails at
// once with Unsupported.
namespace capability {
inline constexpr const char* SidebarItems = "sidebarItems";
inline constexpr const char* Availability = "availability";
inline constexpr const char* SidebarSections = "sidebarSections";
inline constexpr const char* OpenURL = "openURL";
inline constexpr const char* Events = "events";
// beginHosting, endHosting and pageAction.
inline constexpr const char* Hosting = "hosting";
// The settings object's messages and the accessory's updateWith: are their own capabilities, under
// the method's name (method::RevealElementForKey ... method::UpdateWith).
} // namespace capability

// The capability a request needs, or empty when none.
QString capabilityForMethod(const QString& method);

struct Message {
    QString type;
    std::optional<qint64> id;
    QString name;
    QCborMap body;
};

// The payload of one message, without the length header.
QByteArray encodePayload(const Message& message);
// The whole frame: header and payload.
QByteArray encodeFrame(const Message& message);
// A frame around an arbitrary payload (tests of the readers use it to send what no writer would).
QByteArray frameWithPayload(const QByteArray& payload);
// None, with the reason, when the payload is not a CBOR map with a text "t" and well-typed fields.
std::optional<Message> decodePayload(const QByteArray& payload, QString* error = nullptr);

// Incremental reader of frames from a byte stream.
class FrameReader {
public:
    explicit FrameReader(std::uint32_t maxMessageSize = DefaultMaxMessageSize)
        : m_maxMessageSize(maxMessageSize)
    {
    }

    void append(const char* data, qsizetype size);

    enum class Status { NeedMore, Frame, Error };
    // Takes the next complete frame's payload. Error (with the reason) on a bad length; the reader is
    // then broken and answers Error from then on.
    Status next(QByteArray* payload, QString* error = nullptr);

    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }

private:
    std::uint32_t m_maxMessageSize;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_broken = false;
    QString m_error;
};

} // namespace lodrin::extensions::protocol
