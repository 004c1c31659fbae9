#pragma once
// The extension's settings object, as the application holds it: an object that forwards messages to
// the hosted extension. Every message is optional; which of them the extension answers it declared
// when it connected, and respondsTo() tells before sending. A message the object does not answer is
// dropped. Messages return at once; the extension acts on them later.
//
// The accessory object of an accessory view works the same way with its one message, updateWith.
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace lodrin::extensions {

// The optional messages of the settings object.
enum class SettingsMessage {
    revealElementForKey,
    handleOpenParameterWithKeDesc,
    openDocumentWithUrl,
    setNavigationWithPath,
    popNavigationStack,
    undoLast,
    didUnselect,
};

// The message's name as the extension declares it ("revealElementForKey:", "undoLast").
const char* settingsMessageName(SettingsMessage message);

class SettingsPrivateProtocol {
public:
    virtual ~SettingsPrivateProtocol() = default;

    // Whether the object answers the message. Asked again at every call; the answer may change when
    // the extension restarts.
    virtual bool respondsTo(SettingsMessage message) const = 0;

    virtual void revealElementForKey(const QString& key) { (void)key; }
    virtual void handleOpenParameterWithKeDesc(const KEDescCodable& descriptor) { (void)descriptor; }
    virtual void openDocumentWithUrl(const QUrl& url) { (void)url; }
    virtual void setNavigationWithPath(const SettingsNavigationPath& path) { (void)path; }
    virtual void popNavigationStack() { }
    virtual void undoLast() { }
    virtual void didUnselect() { }

    // "SettingsObject(<extension identifier>)"
    virtual QString description() const = 0;
};

class SettingsAccessoryViewProtocol {
public:
    virtual ~SettingsAccessoryViewProtocol() = default;

    virtual bool respondsToUpdateWith() const = 0;
    // Hands opaque data (or none) to the accessory's extension.
    virtual void updateWith(const std::optional<QByteArray>& data) { (void)data; }

    virtual QString description() const = 0;
};

} // namespace lodrin::extensions
