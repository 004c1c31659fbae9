#pragma once
// The wire protocol between the install helper ("tessary-install-helper") and its client.
//
// The client starts the helper anew for every request and hands it one end of a Unix stream socket
// pair as its standard input and output (pkexec closes every other inherited descriptor). Both sides
// send frames: a 4-byte big-endian length followed by that many bytes of a JSON object.
//
//   helper -> client  {"ready": true}                     once the helper runs and accepted its caller
//   client -> helper  {"request": "install",   "source": "<real path of the bundle folder>",
//                      "destination": "<optional real path of the all-users folder the client expects>"}
//                     {"request": "uninstall", "path": "<real path of the installed bundle>",
//                      "destination": "<optional real path the removed bundle is handed back to>"}
//   helper -> client  {"status": <int>, "message": "<text>", "path": "<real path of the result>"}
//
// One request per helper process. The helper takes its caller from the socket's peer credentials and
// its destination from its own configuration and the kind of the bundle (kBundleKinds); any other
// field of a request is ignored. An install's "destination" is only compared: a helper whose all-users
// folder for the kind is another one (another system root) refuses the install.
#include <QByteArray>
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <optional>

namespace lodrin::security::installhelper {

// The service and the right it works under (the right maps to the polkit action of the helper).
inline constexpr char kServiceName[] = "com.kelvane.pravell.InstallHelper";
inline constexpr char kInstallRight[] = "pravell.install";

// Replies of the helper. Every non-zero status is an error; its message says more.
enum Status : std::int32_t {
    StatusOK = 0,
    StatusMalformedRequest = 1, // not a frame of a JSON object, or a required field missing or mistyped
    StatusUnknownRequest = 2,
    StatusBadName = 3, // the bundle's name is no plain name of a kind of kBundleKinds
    StatusInvalidBundle = 4, // no folder, a file the helper does not copy, or no valid manifest
    StatusSourceIsDestination = 5, // the source is the installed copy it would replace
    StatusOutsideFolder = 6, // the path is no direct child of the all-users folder
    StatusNotFound = 7,
    StatusCopyFailed = 8,
    StatusRemoveFailed = 9,
    StatusCallerRefused = 10, // the caller's credentials do not allow the request
    StatusConfiguration = 11, // the all-users folder is missing, unsafe, not configured or not the client's
    StatusTooLarge = 12, // a frame or a bundle over the limits
    StatusTimedOut = 13,
};

// Limits of the protocol.
inline constexpr std::uint32_t kMaxFrameSize = 64 * 1024;
inline constexpr std::chrono::seconds kRequestTimeout { 30 };

// Request and reply keys.
inline constexpr char kKeyReady[] = "ready";
inline constexpr char kKeyRequest[] = "request";
inline constexpr char kKeySource[] = "source";
inline constexpr char kKeyPath[] = "path";
inline constexpr char kKeyDestination[] = "destination";
inline constexpr char kKeyStatus[] = "status";
inline constexpr char kKeyMessage[] = "message";
inline constexpr char kRequestInstall[] = "install";
inline constexpr char kRequestUninstall[] = "uninstall";

// The manifest a bundle must hold.
inline constexpr char kManifestName[] = "Info.plist";

// The kinds of bundle the helper installs for all users: the ending of a bundle's name (in any letter
// case) and the kind's all-users folder, a Lodrin path under the helper's system root. They are the
// installable kinds of the application's "ExtensionDict" resource, whose "sharedInstallPath" names
// the same folders.
struct BundleKind {
    const char* suffix;
    const char* allUsersFolder;
};
inline constexpr BundleKind kBundleKinds[] = {
    { ".prefPane", "/Library/PreferencePanes" },
    { ".screenEffect", "/Library/Screen Effects" },
};

// The kind of a plain bundle name: "<name><suffix>" with a non-empty name that does not begin with
// ".", no "/", no control characters, at most 255 bytes. None for any other name.
const BundleKind* bundleKindOf(const QByteArray& name);
// Whether a file name is a plain bundle name of one of the kinds.
bool isPlainBundleName(const QByteArray& name);

enum class FrameError { None, Closed, TimedOut, TooLarge, Io };

// Writes one frame. False when the descriptor failed (the payload is larger than kMaxFrameSize, the
// peer closed, or an I/O error).
bool writeFrame(int fd, const QByteArray& payload);
bool writeFrame(int fd, const QJsonObject& object);
// Reads one frame within the time limit (of the whole frame). Payloads over `maxSize` are refused
// without being read.
std::optional<QByteArray> readFrame(
    int fd, std::chrono::milliseconds timeout, FrameError* error = nullptr, std::uint32_t maxSize = kMaxFrameSize);
// Parses a payload as a JSON object; none for anything else.
std::optional<QJsonObject> parseObject(const QByteArray& payload);

} // namespace lodrin::security::installhelper
