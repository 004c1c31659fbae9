#pragma once
// Fixtures of the search tests: extension bundles with names and search-terms files, and a machine with
// or without a battery.
#include "Waiter.h"

#include "lodrin/extensions/SettingsExtension.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>

class ScopedEnv;

namespace searchtest {

// One element of a search-terms array.
struct Term {
    QString title;
    QString keywords;
    bool portableOnly = false;
    bool desktopOnly = false;
};

struct ExtensionFixture {
    QString identifier;
    // Localization folder name -> the pane's display name there (an InfoPlist.strings); none for a
    // localization without a name table.
    QMap<QString, QString> displayNames;
    // Localization folder name -> anchor -> the array of the search-terms file ("localizableStrings").
    // A QVariant element is written as it is (for malformed elements).
    QMap<QString, QMap<QString, QVariantList>> terms;
    // The search-terms file's name; none: no attribute.
    std::optional<QString> termsFile = QStringLiteral("Terms");
    QVariantMap settingsAttributes;
};

QVariantMap element(const Term& term);
// Writes "<folder>/<identifier>.extension"; answers its real path.
QString writeExtension(const QString& folder, const ExtensionFixture& fixture);
lodrin::extensions::SettingsExtension record(const QString& bundlePath);

// LODRIN_SYSFS pointing at a machine with a battery or with mains power only.
class FakeMachine {
public:
    explicit FakeMachine(bool battery);
    ~FakeMachine();

private:
    QTemporaryDir m_sysfs;
    std::unique_ptr<ScopedEnv> m_env;
};

using testsupport::Waiter;

} // namespace searchtest
