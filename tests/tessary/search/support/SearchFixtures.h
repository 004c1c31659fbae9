#pragma once
// Fixtures of the search tests: extension bundles with names and search-terms files, a machine with or
// without a battery, and waiting for answers that come on other threads.
#include "lodrin/extensions/SettingsExtension.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// A value set on another thread, waited for.
template <class T> class Waiter {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_ready.notify_all();
    }
    std::optional<T> wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, limit, [this] { return m_value.has_value(); });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

} // namespace searchtest
