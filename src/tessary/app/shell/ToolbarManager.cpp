/*
 * Hands all callers one shared sheet state.
 */
#include "ToolbarManager.h"

namespace tessary {

ToolbarManager& ToolbarManager::shared()
{
    // Held by pointer, so exit runs no destructor.
    static auto* instance = new ToolbarManager;
    return *instance;
}

} // namespace tessary
