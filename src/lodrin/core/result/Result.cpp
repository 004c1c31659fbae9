/*
 * Builds, prints and compares errors chained through their causes, and logs the contracts that
 * LODRIN_ASSERT finds broken.
 */
#include "Result.h"
#include "Assert.h"

#include "lodrin/core/log/Log.h"

namespace lodrin {

// The cause moves into a shared const object, so copies of an Error share one chain.
Error::Error(QString domain, int code, QString message, std::optional<Error> cause)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
    , m_cause(cause ? std::make_shared<const Error>(std::move(*cause)) : nullptr)
{
}

QString Error::description() const
{
    QString text = m_domain + QLatin1Char(' ') + QString::number(m_code) + QStringLiteral(": ") + m_message;
    // Recurses down to the first error: "a 2: x; caused by b 5: y".
    if (m_cause) text += QStringLiteral("; caused by ") + m_cause->description();
    return text;
}

bool Error::operator==(const Error& other) const
{
    // Causes compare by content, not by pointer; a cause on one side only makes the errors differ.
    const bool sameCause = m_cause && other.m_cause ? *m_cause == *other.m_cause : !m_cause && !other.m_cause;
    return m_domain == other.m_domain && m_code == other.m_code && m_message == other.m_message && sameCause;
}

namespace detail {

void assertionFailed(const char* condition, const char* file, int line)
{
    // Built at the first broken contract, then reused by later ones.
    static const log::Logger logger("com.kelvane.lodrin", "assert");
    logger.write(log::Level::Fault, "Broken contract \"%{public}s\" at %{public}s:%{public}ld",
        { std::string(condition), std::string(file), std::int64_t(line) });
}

} // namespace detail

} // namespace lodrin
