#pragma once
// A legacy preference pane as the loader knows it: its bundle, what the manifest says, whether the
// system's maker stands behind it, and its pane object once instantiated.
//
// Queries read the manifest (never the pane's code) and may be asked on any thread. Instantiation
// runs on the main thread: it preflights the library (ELF class and machine, needed libraries), loads
// it with RTLD_NOW, calls its versioned entry point and checks the version before the pane object is
// used. The pane object stays until the bundle object is destroyed, which destroys it and releases the
// library; the library itself stays mapped for the life of the process (see load()).
#include "lodrin/prefpanes/PluginBundle.h"
#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QIcon>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lodrin::prefpanes {

// Errors of instantiation: domain, codes, and a description that begins with the library's (or the
// bundle's) path. Descriptions of the first two codes contain the preflight's markers
// "GC capability mismatch" and "Library not loaded".
inline constexpr char kLoaderErrorDomain[] = "LDPrefPaneLoaderErrorDomain";

enum class LoaderError : int {
    ArchitectureMismatch = 1, // the library or one it needs is built for another machine or class
    LibraryNotLoaded = 2, // a library it needs cannot be found
    NotLoadable = 3, // not a shared library, unreadable, or the dynamic loader refused it
    NoExecutable = 4, // no LDBundleExecutable, or one outside the bundle (refused)
    NoEntryPoint = 5, // the library has no LDPrefPaneCreate
    InterfaceVersionMismatch = 6,
    FactoryFailed = 7, // the entry point made no pane object (it threw or refused)
    NotOnMainThread = 8,
};

class LDPrefPaneBundle {
public:
    // Opens the bundle folder at a real path; null (with the reason) when it is no readable pane bundle.
    // `isKelvane`: found in the folder of the system's own panes.
    static std::shared_ptr<LDPrefPaneBundle> open(const QString& realPath, bool isKelvane, QString* error = nullptr);
    static std::shared_ptr<LDPrefPaneBundle> fromPluginBundle(std::shared_ptr<PluginBundle> bundle, bool isKelvane);

    ~LDPrefPaneBundle();
    LDPrefPaneBundle(const LDPrefPaneBundle&) = delete;
    LDPrefPaneBundle& operator=(const LDPrefPaneBundle&) = delete;

    // The pane's bundle identifier (LDBundleIdentifier).
    std::optional<QString> identifier() const;
    // The canonical real path of the bundle folder.
    std::optional<QString> path() const;
    // LDPrefPaneIconLabel of the localized manifest, else LDBundleName; none when neither is a string.
    std::optional<QString> iconLabel() const;
    // The image named by LDPrefPaneIconFile in "Resources/"; none when absent or unreadable.
    std::optional<QIcon> icon() const;
    std::shared_ptr<const PluginBundle> bundle() const { return m_bundle; }
    // Panes are always shown in process here.
    bool hasRemoteView() const { return false; }
    // The bundle trust check of lodrin::security, asked at every call.
    bool isSignedByKelvane() const;
    bool allowsXKelvanePravellURLScheme() const;
    // LDPrefPaneURLSchemes as given (its elements need not be strings); none when absent or no array.
    std::optional<QVariantList> urlSchemes() const;
    bool isKelvane() const { return m_isKelvane; }

    using Completion = std::function<void(std::optional<LDPrefPaneError>)>;
    // Creates the pane object: on return prefPaneObject() holds it (or stays null on failure). The
    // completion is called exactly once, later, on the main thread, with the error when it failed.
    // Once a pane object exists, later calls keep it and complete without an error. Main thread only.
    void instantiatePrefPaneObjectWithCompletionBlock(Completion completion);
    // The pane object, owned by this bundle; null until an instantiation succeeded.
    LDPreferencePane* prefPaneObject() const;
    // The error of the last failed instantiation.
    std::optional<LDPrefPaneError> lastError() const;

private:
    LDPrefPaneBundle(std::shared_ptr<PluginBundle> bundle, bool isKelvane);
    std::optional<LDPrefPaneError> load();
    void unload();

    std::shared_ptr<PluginBundle> m_bundle;
    bool m_isKelvane = false;

    mutable std::mutex m_mutex;
    mutable std::optional<std::optional<QIcon>> m_icon;
    void* m_handle = nullptr;
    LDPreferencePane* m_pane = nullptr;
    void (*m_destroyPane)(LDPreferencePane*) = nullptr;
    std::optional<LDPrefPaneError> m_lastError;
};

} // namespace lodrin::prefpanes
