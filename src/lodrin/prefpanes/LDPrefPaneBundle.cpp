/*
 * Answers questions about a pane from its manifest and, on request, loads its library and has it
 * make the pane object. Instantiation goes through load(), which passes the preflight, the dynamic
 * loader, the entry point and the version check in that order, and stores the handle, pane and
 * destroy function together only when all have passed. One mutex guards these, the cached icon and
 * the last error; it is not recursive, so it is never held while load() or the pane's code runs.
 * The destructor takes the same three values out and releases them on the main thread.
 */
#include "lodrin/prefpanes/LDPrefPaneBundle.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/prefpanes/Preflight.h"
#include "lodrin/security/Trust.h"

#include <QFile>
#include <QImageReader>

#include <dlfcn.h>
#include <exception>

namespace lodrin::prefpanes {

namespace {

const log::Logger& logger()
{
    static const log::Logger instance("com.lodrin.prefpanes", "loader");
    return instance;
}

LDPrefPaneError makeError(LoaderError code, const QString& description)
{
    return LDPrefPaneError { kLoaderErrorDomain, static_cast<qint64>(code), description };
}

QString prefixed(const QString& path, const QString& text)
{
    // The loader often begins its message with the library's path; this keeps the path from
    // appearing twice.
    return text.startsWith(path) ? text : path + ": " + text;
}

// Classifies an error of the dynamic loader itself (the preflight passed, but the loader disagreed).
LDPrefPaneError dlopenError(const QString& path, const QString& text)
{
    if (text.contains("wrong ELF class") || text.contains("ELF file OS ABI invalid")
        || text.contains("invalid ELF header")) {
        return makeError(
            LoaderError::ArchitectureMismatch, prefixed(path, QString(kArchitectureMismatchText) + ": " + text));
    }
    // The loader names the library it could not find, which need not be the pane's own.
    // "libfoo.so.1: cannot open shared object file" does not begin with the pane's path, so the
    // result reads: path, the marker text, then that message.
    if (text.contains("cannot open shared object file")) {
        return makeError(LoaderError::LibraryNotLoaded, prefixed(path, QString(kLibraryNotLoadedText) + ": " + text));
    }
    return makeError(LoaderError::NotLoadable, prefixed(path, text));
}

QString lastDlError()
{
    // dlerror() clears the error as it returns it, so it is called once and its text copied at
    // once; a second call would give null.
    const char* text = ::dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error of the dynamic loader");
}

} // namespace

LDPrefPaneBundle::LDPrefPaneBundle(std::shared_ptr<PluginBundle> bundle, bool isKelvane)
    : m_bundle(std::move(bundle))
    , m_isKelvane(isKelvane)
{
}

LDPrefPaneBundle::~LDPrefPaneBundle()
{
    unload();
}

std::shared_ptr<LDPrefPaneBundle> LDPrefPaneBundle::open(const QString& realPath, bool isKelvane, QString* error)
{
    auto bundle = PluginBundle::open(realPath, error);
    return bundle ? fromPluginBundle(std::move(bundle), isKelvane) : nullptr;
}

std::shared_ptr<LDPrefPaneBundle> LDPrefPaneBundle::fromPluginBundle(
    std::shared_ptr<PluginBundle> bundle, bool isKelvane)
{
    if (!bundle) {
        return nullptr;
    }
    return std::shared_ptr<LDPrefPaneBundle>(new LDPrefPaneBundle(std::move(bundle), isKelvane));
}

std::optional<QString> LDPrefPaneBundle::identifier() const
{
    return m_bundle->bundleIdentifier();
}

std::optional<QString> LDPrefPaneBundle::path() const
{
    return m_bundle->bundlePath();
}

std::optional<QString> LDPrefPaneBundle::iconLabel() const
{
    // A value that is not a string counts as absent, so a malformed label falls through to the
    // bundle name. An empty string is still a string and is returned as it is.
    for (const char* key : { "LDPrefPaneIconLabel", "LDBundleName" }) {
        const auto value = m_bundle->objectForInfoDictionaryKey(key);
        if (value && value->typeId() == QMetaType::QString) {
            return value->toString();
        }
    }
    return std::nullopt;
}

std::optional<QIcon> LDPrefPaneBundle::icon() const
{
    std::lock_guard lock(m_mutex);
    // Two levels of optional: the outer one is empty until the first call has looked, the inner
    // one stays empty when there is no usable image. A failed lookup is thereby remembered too and
    // not repeated, even if the file appears later.
    if (!m_icon) {
        m_icon.emplace();
        const auto name = m_bundle->objectForInfoDictionaryKey("LDPrefPaneIconFile");
        if (name && name->typeId() == QMetaType::QString) {
            if (const auto file = m_bundle->pathForResource(name->toString())) {
                // A QIcon made from an unreadable file would still be an object, only without an
                // image; the reader's check turns that case into none.
                if (QImageReader(*file).canRead()) {
                    m_icon->emplace(*file);
                }
            }
        }
    }
    return *m_icon;
}

bool LDPrefPaneBundle::isSignedByKelvane() const
{
    const auto trust = security::isTrustedBundle(m_bundle->bundlePath());
    if (!trust.trusted) {
        logger().write(log::Level::Debug, "%{public}s is not trusted: %{public}s",
            { m_bundle->bundleIdentifier().toStdString(), trust.reason.toStdString() });
    }
    return trust.trusted;
}

bool LDPrefPaneBundle::allowsXKelvanePravellURLScheme() const
{
    const auto value = m_bundle->objectForInfoDictionaryKey("LDPrefPaneAllowsXKelvanePravellURLScheme");
    // Only a real boolean counts: the string "true" or the number 1 leaves the scheme disallowed.
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

std::optional<QVariantList> LDPrefPaneBundle::urlSchemes() const
{
    const auto value = m_bundle->objectForInfoDictionaryKey("LDPrefPaneURLSchemes");
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    return value->toList();
}

LDPreferencePane* LDPrefPaneBundle::prefPaneObject() const
{
    std::lock_guard lock(m_mutex);
    return m_pane;
}

std::optional<LDPrefPaneError> LDPrefPaneBundle::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// Fails at once off the main thread, without touching the library. Since load() therefore runs on
// the main thread alone, two calls cannot both find no pane object and load it twice.
void LDPrefPaneBundle::instantiatePrefPaneObjectWithCompletionBlock(Completion completion)
{
    std::optional<LDPrefPaneError> error;
    if (!dispatch::isMainThread()) {
        error = makeError(LoaderError::NotOnMainThread,
            m_bundle->bundlePath() + ": pane objects can only be made on the main thread");
    } else if (!prefPaneObject()) {
        error = load();
    }
    if (error) {
        logger().write(log::Level::Error, "could not load the pane %{public}s: %{public}s",
            { m_bundle->bundleIdentifier().toStdString(), error->localizedDescription.toStdString() });
        // load() has released the mutex by now. It clears the last error when it succeeds, so the
        // error kept here lasts until a later success or is replaced by a later failure.
        std::lock_guard lock(m_mutex);
        m_lastError = error;
    }
    if (completion) {
        // Posted even when the result is already known, so the caller's code never runs inside
        // this call. The lambda holds copies and not this object, which may be gone by the time it
        // runs.
        dispatch::mainAsync([completion = std::move(completion), error] { completion(error); });
    }
}

// Returns none on success. Each failure after dlopen() closes the handle before returning and
// leaves the members as they were, so a later call can try again from the start.
std::optional<LDPrefPaneError> LDPrefPaneBundle::load()
{
    const auto& executable = m_bundle->executablePath();
    if (!executable) {
        return makeError(LoaderError::NoExecutable,
            m_bundle->bundlePath() + ": refused to load the pane: " + m_bundle->executableError());
    }
    const QString path = *executable;
    const PreflightResult check = preflight(path);
    switch (check.status) {
    case PreflightStatus::Ok:
        break;
    case PreflightStatus::ArchitectureMismatch:
        return makeError(LoaderError::ArchitectureMismatch, check.error);
    case PreflightStatus::LibraryNotLoaded:
        return makeError(LoaderError::LibraryNotLoaded, check.error);
    case PreflightStatus::NotLoadable:
        return makeError(LoaderError::NotLoadable, check.error);
    }

    ::dlerror();
    // RTLD_NODELETE: a library stays mapped once loaded. Strings and objects a pane made from its own
    // static data (string literals, metatypes, styles) can outlive the pane in the host, and unmapping
    // their code and data would turn them into dangling pointers.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW makes an unresolved function symbol fail here, with an error to report, and not at
    // its first call while the pane is in use.
    if (!handle) {
        return dlopenError(path, lastDlError());
    }
    ::dlerror();
    auto create = reinterpret_cast<LDPrefPaneCreateFunction>(::dlsym(handle, LD_PREFPANE_ENTRY_POINT));
    if (!create) {
        ::dlclose(handle);
        return makeError(LoaderError::NoEntryPoint, path + ": the library has no entry point " LD_PREFPANE_ENTRY_POINT);
    }

    // Zeroed first, so that whatever the entry point leaves unset reads as null or 0 and is caught
    // by the checks below.
    LDPrefPaneFactoryResult result {};
    result.structSize = sizeof result;
    try {
        create(LD_PREFPANE_INTERFACE_VERSION, &result);
    } catch (const std::exception& e) {
        ::dlclose(handle);
        // The exception's text may lie in the library's own memory. It can still be read after
        // dlclose() because RTLD_NODELETE keeps the library mapped.
        return makeError(LoaderError::FactoryFailed, path + ": the pane's entry point threw: " + e.what());
    } catch (...) {
        ::dlclose(handle);
        return makeError(LoaderError::FactoryFailed, path + ": the pane's entry point threw");
    }
    // The pane filled this buffer and may have used it to the last byte; the terminator bounds the
    // later reading of it as a string.
    result.error[sizeof result.error - 1] = '\0';

    // This must come before any call on the pane object, whose layout is known only for the
    // matching version.
    if (result.interfaceVersion != LD_PREFPANE_INTERFACE_VERSION) {
        // The first fields of the result keep their place in every version: the pane can still be
        // handed back to its own destroy function, but nothing else of it is touched.
        if (result.pane && result.destroyPane) {
            result.destroyPane(result.pane);
        }
        ::dlclose(handle);
        return makeError(LoaderError::InterfaceVersionMismatch,
            path + ": the pane was built for interface version " + QString::number(result.interfaceVersion)
                + ", this host has version " + QString::number(LD_PREFPANE_INTERFACE_VERSION));
    }
    if (!result.pane || !result.destroyPane) {
        if (result.pane && !result.destroyPane) {
            logger().write(log::Level::Error, "%{public}s made a pane without a destroy function; it is leaked",
                { path.toStdString() });
        }
        ::dlclose(handle);
        const QString reason = result.error[0] ? QString::fromUtf8(result.error) : QStringLiteral("no pane object");
        return makeError(LoaderError::FactoryFailed, path + ": the pane's entry point failed: " + reason);
    }

    // Gives the pane its way to the host's notification center, before the pane is published
    // below, so nobody can obtain it without a poster.
    result.pane->setNotificationPoster([](const char* name, LDPreferencePane* sender) {
        notify::Center::defaultCenter().post(QString::fromLatin1(name), sender);
    });
    std::lock_guard lock(m_mutex);
    m_handle = handle;
    m_pane = result.pane;
    m_destroyPane = result.destroyPane;
    m_lastError.reset();
    return std::nullopt;
}

void LDPrefPaneBundle::unload()
{
    LDPreferencePane* pane = nullptr;
    void (*destroyPane)(LDPreferencePane*) = nullptr;
    void* handle = nullptr;
    {
        // The swap leaves nulls behind, so a second call has nothing to release. The pane's
        // destroy function then runs without the mutex, which its code may need if it asks this
        // object something.
        std::lock_guard lock(m_mutex);
        std::swap(pane, m_pane);
        std::swap(destroyPane, m_destroyPane);
        std::swap(handle, m_handle);
    }
    // The pane's code lives in the library: destroy the object (and its views) before releasing it.
    // Its widgets belong to the main thread: when the last owner lets go elsewhere, hop there first.
    auto release = [pane, destroyPane, handle] {
        if (pane) {
            destroyPane(pane);
        }
        if (handle) {
            ::dlclose(handle);
        }
    };
    // The lambda carries the three pointers by value because this object is being destroyed and
    // will not exist when the main thread gets to it. Without a pane there is no widget to
    // protect, and the release can run in place.
    if (pane && !dispatch::isMainThread()) {
        dispatch::mainAsync(release);
    } else {
        release();
    }
}

} // namespace lodrin::prefpanes
