#pragma once
// The interface between a legacy preference pane and the application that hosts it.
//
// A legacy pane is an in-process plug-in: a bundle folder "<Name>.prefPane" holding
//
//   Info.plist                    the manifest, a property list (XML or binary) with these keys:
//       LDBundleIdentifier        string, required: reverse-DNS identifier of the pane
//       LDBundleExecutable        string, required: the shared library, relative to the bundle
//                                 (for example "Name.so"); it must stay inside the bundle
//       LDBundleName              string: the pane's name
//       LDBundleVersion           string: the pane's version ("1.2.3")
//       LDPrefPaneIconLabel       string: the label under the pane's icon (LDBundleName when absent)
//       LDPrefPaneIconFile        string: the icon, a file name in "Resources/"
//       LDPrefPaneMinimumWidth    number: the width the pane needs, in points
//       LDSupportsSuddenTermination  boolean
//       LDMinimumSystemVersion    string: the oldest system version the pane runs on
//       LDPrefPaneURLSchemes      array of strings: URL schemes the pane handles
//       LDPrefPaneAllowsXKelvanePravellURLScheme  boolean: the pane takes URLs of the application's
//                                 own scheme
//   Resources/                    the icon and the localizations: "<lang>.lproj/InfoPlist.strings",
//                                 a property-list dictionary whose entries replace those of Info.plist
//                                 (LDBundleName, LDPrefPaneIconLabel, ...) in that language
//   Name.so                       the shared library
//
// Writing a pane:
//
//   #include "lodrin/sdk/prefpane/PrefPane.h"
//
//   class ClockPane : public LDPreferencePane {
//   protected:
//       QWidget* loadMainView() override { return new ClockPage; }   // called on the main thread
//   public:
//       int shouldUnselect() override { return hasUnsavedChanges() ? LDUnselectLater : LDUnselectNow; }
//       // ... after asking the user: replyToShouldUnselect(true or false);
//   };
//   LD_PREFPANE_EXPORT(ClockPane)
//
// and build it as a MODULE library that links Qt6::Widgets and the interface target
// lodrin_prefpane_sdk (this header only; the pane links no other library of the system).
//
// The host calls LD_PREFPANE_EXPORT's entry point once per bundle, on the main thread, after it
// checked the library (ELF class and machine, its needed libraries) and loaded it with RTLD_NOW. The
// pane object and every widget it makes live on the main thread; every member below is called there.
// The host destroys the pane object (through the destroy function the entry point returned) when it
// lets the pane go; the library itself stays loaded for the life of the process. The pane's destructor deletes its main view, wherever the host put it.
//
// Unselecting: the host asks shouldUnselect(). LDUnselectNow lets the user leave, LDUnselectCancel
// keeps the pane shown, LDUnselectLater means the pane decides afterwards: it then calls
// replyToShouldUnselect(), which posts LDPreferencePaneDoUnselectNotification (true) or
// LDPreferencePaneCancelUnselectNotification (false) in the host process with the pane object as the
// notification's sender.
//
// No exception may leave the entry point: LD_PREFPANE_EXPORT catches them and reports the failure.
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The version of this interface. The host passes its own to the entry point; the pane reports the one
// it was built with, and the host uses the pane only when the two are equal.
#define LD_PREFPANE_INTERFACE_VERSION 1u
// The name of the entry point that LD_PREFPANE_EXPORT defines.
#define LD_PREFPANE_ENTRY_POINT "LDPrefPaneCreate"

// Names of the notifications a pane posts after it answered LDUnselectLater. (Not `inline`: an inline
// variable is a unique symbol, and a library that defines one can never be unloaded. Nothing in this
// header may define one.)
constexpr char LDPreferencePaneDoUnselectNotification[] = "LDPreferencePaneDoUnselectNotification";
constexpr char LDPreferencePaneCancelUnselectNotification[] = "LDPreferencePaneCancelUnselectNotification";

// A label of the pane's views that heads its page or a group of its settings: a QLabel with this
// property set to true is read as a heading by assistive technology. Set it when the label is made,
// before its text (Qt reads a label first when its text is set).
constexpr char LDPrefPaneHeadingProperty[] = "LDPrefPaneHeading";

// Answers of LDPreferencePane::shouldUnselect().
enum LDPreferencePaneUnselectReply : int {
    LDUnselectCancel = 0,
    LDUnselectNow = 1,
    LDUnselectLater = 2,
};

// An error reported by a pane or by the loader.
struct LDPrefPaneError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

class LDPreferencePane {
public:
    using ErrorCompletion = std::function<void(std::optional<LDPrefPaneError>)>;
    // Set by the host right after the entry point returned: delivers the unselect notifications.
    using NotificationPoster = std::function<void(const char* name, LDPreferencePane* sender)>;

    LDPreferencePane() = default;
    virtual ~LDPreferencePane() { delete m_mainView.data(); }
    LDPreferencePane(const LDPreferencePane&) = delete;
    LDPreferencePane& operator=(const LDPreferencePane&) = delete;

    // The pane's root view, made by loadMainView() on first use and again after it was deleted.
    QWidget* mainView()
    {
        if (!m_mainView) {
            m_mainView = loadMainView();
        }
        return m_mainView.data();
    }

    // The pane is now shown.
    virtual void didSelect() { }
    virtual void willResignActive() { }
    virtual void willUnselect() { }
    virtual void didUnselect() { }
    // The pane is shown again: refresh mainView(). The completion may be called later, once.
    virtual void reloadMainViewWithCompletionBlock(ErrorCompletion completion) { completion(std::nullopt); }
    // The pane is about to be shown: call exactly one of the two, now or later, once.
    virtual void willSelectWithReply(std::function<void(bool)> reply, ErrorCompletion errorHandler)
    {
        (void)errorHandler;
        reply(true);
    }
    // May the user leave the pane? One of LDPreferencePaneUnselectReply.
    virtual int shouldUnselect() { return LDUnselectNow; }
    // Show the element that a search result or a link names.
    virtual void revealElementForKey(const QString& key) { (void)key; }
    // Parameters of an open request, the raw event descriptor the application received.
    virtual void handleOpenParameter(const QVariant& descriptor) { (void)descriptor; }
    virtual void openDocumentAtPath(const QString& path) { (void)path; }

    // For the host only.
    void setNotificationPoster(NotificationPoster poster) { m_poster = std::move(poster); }

protected:
    // Makes the root view; called on the main thread. The pane keeps ownership.
    virtual QWidget* loadMainView() = 0;

    // The decision after answering LDUnselectLater: true lets the user leave, false keeps the pane.
    void replyToShouldUnselect(bool shouldUnselect)
    {
        if (m_poster) {
            m_poster(
                shouldUnselect ? LDPreferencePaneDoUnselectNotification : LDPreferencePaneCancelUnselectNotification,
                this);
        }
    }

private:
    QPointer<QWidget> m_mainView;
    NotificationPoster m_poster;
};

extern "C" {

// What the entry point gives back. The host zero-fills it and sets structSize.
struct LDPrefPaneFactoryResult {
    std::uint32_t structSize;
    // The interface version the pane was built with.
    std::uint32_t interfaceVersion;
    // The new pane object, or null on failure (then `error` says why).
    LDPreferencePane* pane;
    // Destroys `pane` inside the plug-in.
    void (*destroyPane)(LDPreferencePane* pane);
    char error[512];
};

typedef void (*LDPrefPaneCreateFunction)(std::uint32_t hostInterfaceVersion, LDPrefPaneFactoryResult* result);

} // extern "C"

namespace ld_prefpane_detail {

template <typename Pane> void destroyPane(LDPreferencePane* pane)
{
    delete pane;
}

template <typename Pane> void create(std::uint32_t hostInterfaceVersion, LDPrefPaneFactoryResult* result)
{
    if (!result || result->structSize < sizeof(LDPrefPaneFactoryResult)) {
        return;
    }
    result->interfaceVersion = LD_PREFPANE_INTERFACE_VERSION;
    result->pane = nullptr;
    result->destroyPane = &destroyPane<Pane>;
    if (hostInterfaceVersion < LD_PREFPANE_INTERFACE_VERSION) {
        std::snprintf(result->error, sizeof result->error, "the host's interface version %u is older than %u",
            static_cast<unsigned>(hostInterfaceVersion), static_cast<unsigned>(LD_PREFPANE_INTERFACE_VERSION));
        return;
    }
    try {
        result->pane = new Pane();
    } catch (const std::exception& e) {
        std::snprintf(result->error, sizeof result->error, "%s", e.what());
    } catch (...) {
        std::snprintf(result->error, sizeof result->error, "unknown exception");
    }
}

} // namespace ld_prefpane_detail

// Defines the entry point of a pane library whose pane class is PaneClass (default-constructible).
#define LD_PREFPANE_EXPORT(PaneClass)                                                                                  \
    extern "C" __attribute__((visibility("default"))) void LDPrefPaneCreate(                                           \
        std::uint32_t hostInterfaceVersion, LDPrefPaneFactoryResult* result)                                           \
    {                                                                                                                  \
        ld_prefpane_detail::create<PaneClass>(hostInterfaceVersion, result);                                           \
    }
