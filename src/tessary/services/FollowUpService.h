#pragma once
// FollowUpService: the platform's follow-up service, which owns the items of the follow-up pane, as
// the sidebar's rows and views ask it.
//
// The application installs the platform's service at start-up (Services.h); tests install their own.
//
// Main thread, except where a method says otherwise.
#include "NullService.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tessary {

class FollowUpService {
public:
    virtual ~FollowUpService() = default;
    // Whether the follow-up item of a sidebar identifier runs a single action instead of opening a pane.
    virtual bool isSingleAction(const QString& sidebarIdentifier) const = 0;
    // The extension identifier a follow-up item loads directly; none when it names none.
    virtual std::optional<QString> extensionIdentifierToLoad(const QString& sidebarIdentifier) const = 0;
    // The follow-up identifier held in a sidebar identifier; none when it holds none.
    virtual std::optional<QString> followUpIdentifier(const QString& sidebarIdentifier) const = 0;
    // Runs the single action of the follow-up item with the uuid, over a window; the completion gets
    // whether it succeeded and the error's text, on a thread of the service's choosing. A service that
    // runs no actions fails each at once.
    using ActionCompletion = std::function<void(bool succeeded, const std::optional<QString>& error)>;
    virtual void runSingleAction(const QString& itemUUID, QWidget* window, ActionCompletion completion)
    {
        (void)itemUUID;
        (void)window;
        completion(false, QStringLiteral("No follow-up service runs the item's action"));
    }
};

// A service that knows no follow-up items: what the platform offers where it keeps none.
class NoFollowUpItems : public FollowUpService {
public:
    bool isSingleAction(const QString&) const override { return false; }
    std::optional<QString> extensionIdentifierToLoad(const QString&) const override { return std::nullopt; }
    std::optional<QString> followUpIdentifier(const QString&) const override { return std::nullopt; }
};

// Answers while no service is installed: no follow-up items, as NoFollowUpItems.
class NullFollowUpService final : public NoFollowUpItems, private NullService {
public:
    NullFollowUpService()
        : NullService("FollowUpService")
    {
    }
    bool isSingleAction(const QString& sidebarIdentifier) const override
    {
        reportMissing();
        return NoFollowUpItems::isSingleAction(sidebarIdentifier);
    }
};

} // namespace tessary
