/*
 * Gives each settings message the selector name that the protocol constants hold, in one switch
 * without a default, so a compiler that warns about unhandled enumerators can point at a message
 * added without a name.
 */
#include "lodrin/extensions/SettingsObject.h"

#include "lodrin/extensions/Protocol.h"

namespace lodrin::extensions {

const char* settingsMessageName(SettingsMessage message)
{
    switch (message) {
    case SettingsMessage::revealElementForKey:
        return protocol::method::RevealElementForKey;
    case SettingsMessage::handleOpenParameterWithKeDesc:
        return protocol::method::HandleOpenParameterWithKeDesc;
    case SettingsMessage::openDocumentWithUrl:
        return protocol::method::OpenDocumentWithUrl;
    case SettingsMessage::setNavigationWithPath:
        return protocol::method::SetNavigationWithPath;
    case SettingsMessage::popNavigationStack:
        return protocol::method::PopNavigationStack;
    case SettingsMessage::undoLast:
        return protocol::method::UndoLast;
    case SettingsMessage::didUnselect:
        return protocol::method::DidUnselect;
    }
    // Reached only with a value that is no enumerator, since each case above returns.
    return "";
}

} // namespace lodrin::extensions
