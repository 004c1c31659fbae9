/*
 * Collects what the help links need and hands finished URLs to the desktop. Version and
 * configuration code are read at construction, the model name at its first use, and the locale
 * code again at each updateLocaleCode(), which has to run before localeCode() is read for a link.
 * A value or function given in Facts takes the place of the system's own answer. Support links go
 * through link() and openURL(); the help book takes its own way, which depends on the MIME
 * associations found on disk.
 */
#include "DorvatVariantInfo.h"

#include "tessary/panes/AppResources.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/system/System.h"

#include <QDesktopServices>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>

#ifndef TESSARY_SUPPORT_HOST
#define TESSARY_SUPPORT_HOST "support.kelvane.com"
#endif

namespace tessary {

namespace {

// The host is joined with its neighbours as adjacent string literals, so a build that sets the
// macro must define it as a quoted string.
const QString supportBase = QStringLiteral("https://" TESSARY_SUPPORT_HOST "/sp/index?");
const QString helpBook = QStringLiteral("lodrin-help");

// Whether a MIME associations file names a handler of the type.
bool associates(const QString& path, const QString& mimeType)
{
    // A missing or unreadable file counts as naming no handler, so the search simply goes on to
    // the next one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // Entries under other headings, such as "[Removed Associations]", do not count as handlers.
    static const QStringList sections { QStringLiteral("[Default Applications]"),
        QStringLiteral("[Added Associations]"), QStringLiteral("[MIME Cache]") };
    bool inSection = false;
    // The "=" belongs to the prefix so that a longer type name beginning with the same letters
    // does not match.
    const QString prefix = mimeType + QLatin1Char('=');
    // Association files are small; a line longer than this is no association of ours.
    constexpr qint64 maxLine = 64 * 1024;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(maxLine)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each heading switches the state anew, so entries count only up to the next heading
            // that is not listed.
            inSection = sections.contains(line);
        } else if (inSection && line.startsWith(prefix) && line.size() > prefix.size()) {
            // A key with nothing after the "=" is exactly as long as the prefix once trimmed, and
            // names no handler.
            return true;
        }
    }
    return false;
}

} // namespace

DorvatVariantInfo& DorvatVariantInfo::shared()
{
    static DorvatVariantInfo* instance = new DorvatVariantInfo();
    return *instance;
}

DorvatVariantInfo::DorvatVariantInfo()
    : DorvatVariantInfo(Facts {})
{
}

// Each template has two "%@" places, which link() fills from left to right; the order of the
// parameters here must therefore match the order in which callers pass the values.
DorvatVariantInfo::DorvatVariantInfo(Facts facts)
    : URL_VENRIK_SUPPORT(supportBase + QStringLiteral("page=psp&osver=%@&lang=%@"))
    , URL_DORVAT_SUPPORT(supportBase + QStringLiteral("page=psp&cc=%@&lang=%@"))
    , URL_DORVAT_MANUAL(supportBase + QStringLiteral("page=cpuuserguides&cc=%@&lang=%@"))
    , URL_DORVAT_SPECS(supportBase + QStringLiteral("page=cpuspec&cc=%@&lang=%@"))
    , helpAnchor(QStringLiteral("index"))
    , m_facts(std::move(facts))
{
    // An optional that holds an empty string still counts as given; the system is asked only when
    // it holds nothing.
    m_osVersion = m_facts.osVersion ? *m_facts.osVersion : lodrin::system::productVersion();
    m_configCode = m_facts.configCode ? *m_facts.configCode : lodrin::system::modelCode();
    updateLocaleCode();
}

const QString& DorvatVariantInfo::dorvatModel()
{
    // The optional marks whether the name was asked for, so even an empty answer is kept and not
    // asked for again.
    if (!m_dorvatModel) m_dorvatModel = m_facts.modelName ? m_facts.modelName() : lodrin::system::modelName();
    return *m_dorvatModel;
}

QString DorvatVariantInfo::localeCode(const QStringList& preferredLanguages, const QString& regionCode)
{
    // The C and POSIX locales (LANG=C.UTF-8, or no LANG at all) name no language.
    const auto namesLanguage = [](const QString& name) {
        // Codeset and modifier are cut off only for this test: "C.UTF-8" becomes "C" and is passed
        // over, while an accepted name is returned whole.
        const QString base = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        return !base.isEmpty() && base != QLatin1String("C") && base != QLatin1String("POSIX");
    };
    const auto found = std::find_if(preferredLanguages.cbegin(), preferredLanguages.cend(), namesLanguage);
    const QString language = found != preferredLanguages.cend() ? *found : QStringLiteral("en");
    const QString region = regionCode.isEmpty() ? QStringLiteral("US") : regionCode;
    // Languages "C", "de" with an empty region give "de_US"; "en-US" with region "US" gives
    // "en-US_US", since the language keeps its own region part.
    return language + QLatin1Char('_') + region;
}

void DorvatVariantInfo::updateLocaleCode()
{
    const QLocale locale;
    const QStringList languages = m_facts.preferredLanguages ? m_facts.preferredLanguages() : locale.uiLanguages();
    QString region;
    if (m_facts.regionCode) {
        region = m_facts.regionCode();
    } else if (locale.territory() != QLocale::AnyTerritory) {
        // Without a territory the region stays empty, and localeCode() puts its default in.
        region = QLocale::territoryToCode(locale.territory());
    }
    m_localeCode = localeCode(languages, region);
}

std::optional<QUrl> DorvatVariantInfo::link(const QString& urlTemplate, const QString& first, const QString& second)
{
    QString text = urlTemplate;
    for (const QString& value : { first, second }) {
        const qsizetype at = text.indexOf(QStringLiteral("%@"));
        if (at < 0) break;
        // With "cc=%@&lang=%@", the values "A&B" and "en_US" give "cc=A%26B&lang=en_US". Encoding
        // also turns a "%@" inside the first value into "%25%40", so the next search cannot
        // mistake it for the second place.
        text.replace(at, 2, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void DorvatVariantInfo::openURL(const std::optional<QUrl>& url)
{
    auto& log = AppLog::shared();
    if (!url) {
        log.debug(QStringLiteral("No URL to open"));
        return;
    }
    log.debug(QStringLiteral("opening URL: ") + url->toString());
    if (m_facts.openURL) {
        m_facts.openURL(*url);
    } else {
        QDesktopServices::openUrl(*url);
    }
}

QUrl DorvatVariantInfo::helpURI() const
{
    return QUrl(QStringLiteral("help:") + helpBook + QLatin1Char('/') + helpAnchor);
}

QUrl DorvatVariantInfo::helpPage() const
{
    return QUrl::fromLocalFile(appResourcePath(QStringLiteral("Help/index"), QStringLiteral("html")));
}

void DorvatVariantInfo::openOSHelp()
{
    AppLog::shared().debug(QStringLiteral("opening help page"));
    // The MIME lookup reads files, so it runs only when Facts supplies no answer, and again at
    // each opening.
    const bool viewer = m_facts.hasHelpViewer ? m_facts.hasHelpViewer() : desktopHandlesScheme(QStringLiteral("help"));
    const QUrl url = viewer ? helpURI() : helpPage();
    if (m_facts.openURL) {
        m_facts.openURL(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

bool DorvatVariantInfo::desktopHandlesScheme(const QString& scheme)
{
    const QString type = QStringLiteral("x-scheme-handler/") + scheme;
    // One match in any folder is enough; the order of folders affects only how soon the search
    // ends.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        if (associates(folder + QStringLiteral("/mimeapps.list"), type)) return true;
    }
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const char* name : { "mimeapps.list", "defaults.list", "mimeinfo.cache" }) {
            if (associates(folder + QStringLiteral("/applications/") + QLatin1String(name), type)) return true;
        }
    }
    return false;
}

} // namespace tessary
