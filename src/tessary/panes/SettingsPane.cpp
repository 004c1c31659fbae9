/*
 * Forwards pane operations to the settings object of a hosted extension, sending each one only
 * after that object has said it answers the message. The operations without argument share a
 * helper that writes a trace entry and then sends; the others check and send in place. The
 * unselect question is answered here without involving the extension.
 */
#include "SettingsPane.h"

#include "tessary/panes/shared/AppLog.h"

namespace tessary {

using lodrin::extensions::SettingsMessage;

SettingsPane::SettingsPane(std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> object)
    : settingsObject(std::move(object))
{
}

namespace {

// Whether the object answers the message; a missing object answers nothing.
bool answers(const std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol>& object, SettingsMessage message)
{
    return object && object->respondsTo(message);
}

// The trace entry of a message without argument (written in the caller's location form), then the
// message when the object answers it.
void traceAndSend(const std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol>& object, SettingsMessage message,
    const AppLog::Location& where)
{
    // The entry comes before the check, so a call the object does not answer still leaves a trace.
    AppLog::shared().log(QString(), where);
    if (!answers(object, message)) return;
    switch (message) {
    case SettingsMessage::popNavigationStack:
        object->popNavigationStack();
        break;
    case SettingsMessage::undoLast:
        object->undoLast();
        break;
    // An answered message without a case here is traced and then dropped, so another message
    // without argument needs its own case.
    default:
        break;
    }
}

} // namespace

void SettingsPane::popNavigationStack()
{
    // The location is taken here so that the entry names this method; taken inside the helper, it
    // would name the helper.
    traceAndSend(settingsObject, SettingsMessage::popNavigationStack, AppLog::Location::current());
}

void SettingsPane::setNavigation(const lodrin::extensions::SettingsNavigationPath& path)
{
    AppLog::shared().log(path.description());
    if (answers(settingsObject, SettingsMessage::setNavigationWithPath)) settingsObject->setNavigationWithPath(path);
}

void SettingsPane::undoLast()
{
    traceAndSend(settingsObject, SettingsMessage::undoLast, AppLog::Location::current());
}

void SettingsPane::shouldUnselect(std::function<void(bool)> reply)
{
    // An empty function is skipped, because calling one throws std::bad_function_call.
    if (reply) reply(true);
}

void SettingsPane::revealElement(const QString& key)
{
    if (answers(settingsObject, SettingsMessage::revealElementForKey)) settingsObject->revealElementForKey(key);
}

void SettingsPane::handleOpenParameter(const lodrin::extensions::KEDescCodable& parameter)
{
    if (answers(settingsObject, SettingsMessage::handleOpenParameterWithKeDesc))
        settingsObject->handleOpenParameterWithKeDesc(parameter);
}

void SettingsPane::openDocument(const QUrl& url)
{
    if (answers(settingsObject, SettingsMessage::openDocumentWithUrl)) settingsObject->openDocumentWithUrl(url);
}

} // namespace tessary
