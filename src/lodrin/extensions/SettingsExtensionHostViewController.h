#pragma once
// Hosting an extension's pages in the application's window.
//
// The shared controller hosts the current pane; a new controller hosts a subpane. beginHosting()
// starts the extension when needed, asks it for its pages with the initialization parameters and
// calls the completion once, on the main thread, with the extension's settings object, or with
// nothing when the hosting could not begin (the delegate then also hears didEndHosting with the
// error). While it hosts, the controller keeps the delegate and the extension's process alive,
// mirrors the extension's page stack for its host views, forwards what the user does to the
// extension, and passes the extension's messages to the delegate. A hosting ends when another one
// begins in the same controller, when endHosting() is called, when the controller goes, or when the
// extension crashes, stops answering, breaks the protocol or ends it itself; the delegate hears
// didEndHosting once per hosting and is released afterwards.
//
// Create, use and destroy controllers on the main thread.
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/InitializationParameters.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsHostDelegate.h"
#include "lodrin/extensions/SettingsObject.h"
#include "lodrin/extensions/SettingsPage.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {

class SettingsExtensionHostViewController : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle, // hosting nothing
        Loading, // the extension is starting or preparing its page
        Hosted, // the page is shown
        Failed, // the last hosting ended with an error (see error())
    };

    // The manager is the shared one unless given; it must outlive the controller.
    explicit SettingsExtensionHostViewController(ExtensionProcessManager* manager = nullptr, QObject* parent = nullptr);
    // Ends the hosting (the delegate hears didEndHosting without an error, in a later turn).
    ~SettingsExtensionHostViewController() override;

    // The controller of the current pane.
    static std::shared_ptr<SettingsExtensionHostViewController> shared();

    using Completion = std::function<void(std::shared_ptr<SettingsPrivateProtocol>)>;
    void beginHosting(const SettingsExtension& extension, std::shared_ptr<SettingsHostDelegate> delegate,
        const InitializationParameters& initializationParameters, Completion completion);
    // Ends the current hosting without an error; the extension is told to drop it.
    void endHosting();

    // Time limit from beginHosting() to the extension's first page (10 s by default). A hosting that
    // misses it ends with TimedOut.
    std::chrono::milliseconds hostingTimeout() const { return m_hostingTimeout; }
    void setHostingTimeout(std::chrono::milliseconds timeout) { m_hostingTimeout = timeout; }

    State state() const { return m_state; }
    bool isHosting() const { return m_state == State::Loading || m_state == State::Hosted; }
    // The error that ended the last hosting, while the state is Failed.
    const std::optional<ExtensionError>& error() const { return m_error; }
    const std::optional<SettingsExtension>& extension() const { return m_extension; }
    const std::shared_ptr<SettingsHostDelegate>& delegate() const { return m_delegate; }
    const std::shared_ptr<SettingsPrivateProtocol>& settingsObject() const { return m_settingsObject; }
    const InitializationParameters& initializationParameters() const { return m_parameters; }
    ExtensionProcessManager* processManager() const { return m_manager; }

    // The extension's page stack, root first; the last page is the one shown.
    const QList<SettingsPage>& pageStack() const { return m_stack; }
    const SettingsPage* currentPage() const { return m_stack.isEmpty() ? nullptr : &m_stack.last(); }
    const std::optional<NavigationToken>& navigationToken() const { return m_token; }

    // An object that forwards updateWith to the current hosting (accessory views use it); none while
    // nothing is hosted.
    std::shared_ptr<SettingsAccessoryViewProtocol> makeAccessoryObject() const;

    // What the user did on the shown page (called by the host views).
    void sendAction(const PageAction& action);
    // Goes back one page (the host view's back button); same as the settings object's popNavigationStack.
    void popPage();

    struct Impl;

signals:
    void stateChanged();
    // The page stack changed: a page was pushed or popped, or a page's content changed.
    void pagesChanged();
    // The extension revealed the row of an anchor on the page now shown.
    void anchorRevealed(const QString& pageId, const QString& rowId);

private:
    friend struct Impl;
    ExtensionProcessManager* m_manager;
    std::chrono::milliseconds m_hostingTimeout { 10000 };
    State m_state = State::Idle;
    std::optional<ExtensionError> m_error;
    std::optional<SettingsExtension> m_extension;
    std::shared_ptr<SettingsHostDelegate> m_delegate;
    std::shared_ptr<SettingsPrivateProtocol> m_settingsObject;
    InitializationParameters m_parameters;
    QList<SettingsPage> m_stack;
    std::optional<NavigationToken> m_token;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lodrin::extensions
