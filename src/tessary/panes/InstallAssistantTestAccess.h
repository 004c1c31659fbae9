#pragma once
// InstallAssistantTestAccess: the steps of the install assistant's dialog state that its tests take
// directly, where the application goes through an open file or an authorization. The application
// never includes this header.
#include "InstallAssistant.h"

namespace tessary {

class InstallAssistantTestAccess {
public:
    explicit InstallAssistantTestAccess(InstallAssistant& assistant)
        : m_assistant(assistant)
    {
    }

    // A replace dialog is up (or no longer).
    void setReplaceDialogShown(bool shown) { m_assistant.m_showReplaceDialog = shown; }
    // The right for an all-users install was obtained: the installing sheet shows.
    void showInstallingSheet() { m_assistant.m_showInstallingDialog = true; }

private:
    InstallAssistant& m_assistant;
};

} // namespace tessary
