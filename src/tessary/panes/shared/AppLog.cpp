/*
 * Writes the application's log lines and signposts through one process-wide logger. The level
 * methods share one writer, which picks a format by privacy and logs the call's location when the
 * message is empty. Signposts are single events or intervals; beginning an interval returns the
 * function that ends it.
 */
#include "AppLog.h"

#include <atomic>

namespace tessary {

using lodrin::log::Level;
using lodrin::log::Signposter;
using lodrin::log::SignpostKind;

const lodrin::log::Logger& appLogger()
{
    static const auto* logger = new lodrin::log::Logger("com.kelvane.pravell", "app");
    return *logger;
}

const char* signpostName(SignpostType type)
{
    switch (type) {
    case SignpostType::appLaunch:
        return "AppLaunch";
    case SignpostType::prefPaneLaunch:
        return "PrefPaneLaunch";
    case SignpostType::search:
        return "Search";
    }
    return "AppLaunch";
}

AppLog::AppLog()
    : m_signposter(appLogger())
{
}

AppLog& AppLog::shared()
{
    static auto* instance = new AppLog; // lives for the process
    return *instance;
}

void AppLog::write(Level level, bool isPrivate, const QString& message, const Location& where) const
{
    const auto& logger = appLogger();
    // Checked first so that a disabled level costs no string conversion.
    if (!logger.isEnabled(level)) return;
    // An empty message makes a trace entry of the form file:line function; an entry with text
    // carries no location.
    if (message.isEmpty()) {
        std::vector<lodrin::log::Arg> args { std::string(where.file_name()), std::int64_t(where.line()),
            std::string(where.function_name()), std::string() };
        logger.write(
            level, isPrivate ? "%s:%ld %s %{private}s" : "%{public}s:%ld %{public}s %{public}s", std::move(args));
        return;
    }
    logger.write(level, isPrivate ? "%{private}s" : "%{public}s", { message.toStdString() });
}

void AppLog::log(const QString& message, Location where) const
{
    write(Level::Default, false, message, where);
}
void AppLog::info(const QString& message, Location where) const
{
    write(Level::Info, false, message, where);
}
void AppLog::debug(const QString& message, Location where) const
{
    write(Level::Debug, false, message, where);
}
void AppLog::error(const QString& message, Location where) const
{
    write(Level::Error, false, message, where);
}
void AppLog::infoPrivate(const QString& message, Location where) const
{
    write(Level::Info, true, message, where);
}

void AppLog::event(SignpostType type, const QString& message) const
{
    if (!m_signposter.isEnabled()) return;
    m_signposter.write(
        SignpostKind::Event, signpostName(type), Signposter::exclusiveID, "%{public}s", { message.toStdString() });
}

namespace {
// Shared by all copies of one end function, so ending through one copy closes the interval for the
// others too.
struct IntervalState {
    explicit IntervalState(std::uint64_t i)
        : id(i)
    {
    }
    const std::uint64_t id;
    std::atomic<bool> open { true };
};
} // namespace

AppLog::IntervalEnd AppLog::beginInterval(SignpostType type, const QString& message) const
{
    const std::uint64_t id = Signposter::exclusiveID;
    if (m_signposter.isEnabled()) {
        m_signposter.write(SignpostKind::Begin, signpostName(type), id, "%{public}s", { message.toStdString() });
    }
    auto state = std::make_shared<IntervalState>(id);
    // Captures the process-lived instance rather than this, so the end function does not depend on
    // the lifetime of the object that began the interval.
    const AppLog* log = &AppLog::shared();
    return [log, type, state](const QString& endMessage) {
        if (!log->m_signposter.isEnabled()) return;
        // The exchange returns the old value, so just one call sees true and writes the normal
        // end, even when two threads race; later calls see false and write the error text. A call
        // made while signposts are disabled returns earlier and leaves the interval open.
        if (!state->open.exchange(false)) {
            log->m_signposter.write(SignpostKind::End, signpostName(type), state->id, "[Error] Interval already ended");
            return;
        }
        log->m_signposter.write(
            SignpostKind::End, signpostName(type), state->id, "%{public}s", { endMessage.toStdString() });
    };
}

} // namespace tessary
