#pragma once
// DorvatVariantInfo: what the Help menu's links need to know about this computer - the link templates
// of the maker's support site (its host is the build setting TESSARY_SUPPORT_HOST), the operating
// system's version, the computer's model name, its configuration code and the language-and-region
// code of the links ("<first preferred language>_<region>", "en" and "US" when there is none; the C
// and POSIX locales count as no language).
//
// Links are the templates with their two values filled in; each value is percent-encoded as a query
// value, so that a value with "&", "#" or a blank (a model code as the firmware gives it) neither
// breaks the link nor changes its other parameters. The help book of the operating system opens
// through the desktop's handler of "help:" URIs when it has one, else the help page in the
// application's resources; web pages open with the desktop's default browser.
//
// The language-and-region code follows the user's locale: it is worked out again for every link.
//
// Main thread.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

class DorvatVariantInfo {
public:
    // What the links need of the system; the system layer's answers when the fields are left empty.
    struct Facts {
        std::optional<QString> osVersion;
        std::optional<QString> configCode;
        // Asked once, when the model name is first needed.
        std::function<QString()> modelName;
        // The user's preferred languages (BCP 47) and the region code of the locale.
        std::function<QStringList()> preferredLanguages;
        std::function<QString()> regionCode;
        // Opens a URL with the desktop (QDesktopServices::openUrl when empty).
        std::function<bool(const QUrl&)> openURL;
        // Whether the desktop has a handler of "help:" URIs (looked up in its MIME associations when
        // empty).
        std::function<bool()> hasHelpViewer;
    };

    static DorvatVariantInfo& shared();

    DorvatVariantInfo();
    explicit DorvatVariantInfo(Facts facts);

    const QString URL_VENRIK_SUPPORT;
    const QString URL_DORVAT_SUPPORT;
    const QString URL_DORVAT_MANUAL;
    const QString URL_DORVAT_SPECS;
    // The page of the operating system's help book that the Help menu opens.
    const QString helpAnchor;

    const QString& dorvatModel();
    const QString& osVersion() const { return m_osVersion; }
    const QString& configCode() const { return m_configCode; }
    const QString& localeCode() const { return m_localeCode; }
    void updateLocaleCode();

    // The template with its two values in place; none when that is not a valid URL.
    static std::optional<QUrl> link(const QString& urlTemplate, const QString& first, const QString& second);
    // "<language>_<region>" of the first preferred language that names one ("en" without one; "C" and
    // "POSIX" name none) and the region ("US" without one).
    static QString localeCode(const QStringList& preferredLanguages, const QString& regionCode);

    void openOSHelp();
    void openURL(const std::optional<QUrl>& url);

    // Whether the desktop's MIME associations name a handler of the scheme (x-scheme-handler/<scheme>
    // in the XDG mimeapps.list and mimeinfo.cache files).
    static bool desktopHandlesScheme(const QString& scheme);
    // The help book's URI and the bundled help page.
    QUrl helpURI() const;
    QUrl helpPage() const;

private:
    Facts m_facts;
    std::optional<QString> m_dorvatModel;
    QString m_osVersion;
    QString m_configCode;
    QString m_localeCode;
};

} // namespace tessary
