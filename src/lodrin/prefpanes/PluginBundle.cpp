/*
 * Opens a pane's bundle folder in one pass and keeps what it read: the manifest, a copy with
 * localized strings laid over it, and the place of the executable. A missing folder or bad
 * manifest makes open() fail, while a bad executable name only leaves a reason in
 * m_executableError, so such a pane can still be listed. Executable and resource names both go
 * through resolveInsideBundle(), which checks the text of the name first and the resolved path
 * after. After open() the object does not change; the architecture is read from the file anew at
 * each call.
 */
#include "lodrin/prefpanes/PluginBundle.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/prefpanes/Preflight.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <sys/stat.h>

namespace lodrin::prefpanes {

namespace {

// For "de-CH" followed by "fr" this gives de_CH, de-CH, de, fr, en, Base.
QStringList localizationCandidates(const QStringList& languages)
{
    QStringList out;
    for (const QString& language : languages) {
        QString underscored = language;
        underscored.replace('-', '_');
        out << underscored << language << language.section(QRegularExpression("[-_]"), 0, 0);
    }
    out << "en"
        << "Base";
    // A plain "de" enters the list three times above; the first place is kept, so the order of
    // preference holds. Empty entries would look for a folder named ".lproj".
    out.removeDuplicates();
    out.removeAll(QString());
    return out;
}

} // namespace

// The bundle path must be canonical already, because the resolved path is compared with it;
// `error` must not be null.
std::optional<QString> resolveInsideBundle(const QString& bundlePath, const QString& name, QString* error)
{
    if (name.isEmpty()) {
        *error = "empty file name";
        return std::nullopt;
    }
    if (name.startsWith('/')) {
        *error = "\"" + name + "\" is an absolute path; it must name a file inside the bundle";
        return std::nullopt;
    }
    // Whole components are compared: "a..b" passes, while "x/../y" is refused even though it would
    // stay inside.
    if (name.split('/').contains("..")) {
        *error = "\"" + name + "\" leads out of the bundle";
        return std::nullopt;
    }
    const std::optional<QString> resolved = paths::resolve(bundlePath + "/" + name);
    if (!resolved) {
        *error = "\"" + name + "\" does not exist in the bundle";
        return std::nullopt;
    }
    const QString& canonical = *resolved;
    // A name such as "." resolves to the bundle folder itself, which is not a file in it.
    if (!paths::isInside(canonical, bundlePath) || canonical == bundlePath) {
        *error = "\"" + name + "\" resolves to " + canonical + ", outside the bundle";
        return std::nullopt;
    }
    // A FIFO or a device would block whoever opens it.
    struct stat st { };
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "\"" + name + "\" is not a regular file";
        return std::nullopt;
    }
    return canonical;
}

std::shared_ptr<PluginBundle> PluginBundle::open(const QString& realPath, QString* error, const QStringList& languages)
{
    QString ignored;
    QString& why = error ? *error : ignored;
    const std::optional<QString> canonical = paths::resolve(realPath);
    if (!canonical || !QFileInfo(*canonical).isDir()) {
        why = realPath + ": no bundle folder";
        return nullptr;
    }
    std::shared_ptr<PluginBundle> bundle(new PluginBundle);
    bundle->m_path = *canonical;

    QString readError;
    const auto manifest = plist::readFile(bundle->m_path + "/" + kManifestFileName, &readError);
    if (!manifest) {
        why = realPath + ": unreadable manifest: " + readError;
        return nullptr;
    }
    if (manifest->typeId() != QMetaType::QVariantMap) {
        why = realPath + ": malformed manifest: not a dictionary";
        return nullptr;
    }
    bundle->m_info = manifest->toMap();
    const QVariant identifier = bundle->m_info.value("LDBundleIdentifier");
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty()) {
        why = realPath + ": malformed manifest: no LDBundleIdentifier string";
        return nullptr;
    }
    bundle->m_identifier = identifier.toString();

    // Starting from the full manifest lets keys without a translation keep their plain value.
    bundle->m_localizedInfo = bundle->m_info;
    const QStringList wanted = languages.isEmpty() ? QLocale::system().uiLanguages() : languages;
    for (const QString& language : localizationCandidates(wanted)) {
        const QString strings = bundle->m_path + "/Resources/" + language + ".lproj/" + kLocalizedManifestFileName;
        if (!QFileInfo::exists(strings)) {
            continue;
        }
        const auto table = plist::readFile(strings, &readError);
        if (!table || table->typeId() != QMetaType::QVariantMap) {
            continue; // a broken table counts as absent
        }
        const QVariantMap entries = table->toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it.value().typeId() == QMetaType::QString) {
                bundle->m_localizedInfo.insert(it.key(), it.value());
            }
        }
        bundle->m_localization = language;
        // The first readable table wins and tables are not merged: with a de_CH table present, de
        // is not consulted.
        break;
    }

    // Taken from the plain manifest, so a localized table cannot change which file is the
    // executable.
    const QVariant executable = bundle->m_info.value("LDBundleExecutable");
    if (executable.typeId() != QMetaType::QString) {
        bundle->m_executableError = "the manifest names no LDBundleExecutable";
    } else {
        bundle->m_executable = resolveInsideBundle(bundle->m_path, executable.toString(), &bundle->m_executableError);
    }
    return bundle;
}

std::optional<QVariant> PluginBundle::objectForInfoDictionaryKey(const QString& key) const
{
    const auto it = m_localizedInfo.constFind(key);
    if (it == m_localizedInfo.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

int PluginBundle::_preferredExecutableArchitecture() const
{
    if (!m_executable) {
        return 0;
    }
    const auto identity = readElfIdentity(*m_executable);
    return identity && matchesProcess(*identity) ? identity->machine : 0;
}

std::optional<QString> PluginBundle::pathForResource(const QString& name) const
{
    QString ignored;
    // With the prefix an absolute name becomes a relative one, and an empty name gives the folder,
    // which is refused as no regular file.
    return resolveInsideBundle(m_path, "Resources/" + name, &ignored);
}

} // namespace lodrin::prefpanes
