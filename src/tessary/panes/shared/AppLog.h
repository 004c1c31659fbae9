#pragma once
// The application's single log: every entry of Tessary goes through AppLog::shared(), on the logger
// with subsystem "com.kelvane.pravell" and category "app", together with the signposts that measure
// application launch, pane launch and search queries.
#include "lodrin/core/log/Log.h"

#include <QString>

#include <functional>
#include <memory>
#include <source_location>

namespace tessary {

const lodrin::log::Logger& appLogger();

enum class SignpostType { appLaunch, prefPaneLaunch, search };

// The fixed name of a signpost type: "AppLaunch", "PrefPaneLaunch", "Search".
const char* signpostName(SignpostType type);

class AppLog {
public:
    using Location = std::source_location;
    // The end operation of an interval; call it with the end message when the measured work ends.
    using IntervalEnd = std::function<void(const QString&)>;

    static AppLog& shared();

    // An empty message writes the caller's source location and operation name instead.
    void log(const QString& message, Location where = Location::current()) const;
    void info(const QString& message, Location where = Location::current()) const;
    void debug(const QString& message, Location where = Location::current()) const;
    void error(const QString& message, Location where = Location::current()) const;
    // Info level, message private (for entries that carry URLs or paths).
    void infoPrivate(const QString& message, Location where = Location::current()) const;

    void event(SignpostType type, const QString& message) const;
    IntervalEnd beginInterval(SignpostType type, const QString& message) const;

    const lodrin::log::Signposter& signposter() const { return m_signposter; }

private:
    AppLog();
    void write(lodrin::log::Level level, bool isPrivate, const QString& message, const Location& where) const;

    lodrin::log::Signposter m_signposter;
};

} // namespace tessary
