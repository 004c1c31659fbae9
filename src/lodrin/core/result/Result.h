#pragma once
// The one shape of errors and of the results of operations that can fail.
//
// An Error names its domain (the library or subsystem that defines it, e.g. "extension discovery",
// "posix"), a code the domain defines, a message for the log and the user, and the error that caused
// it, when there is one. A Result<T> holds a value or an error, never both; Result<void> only tells
// success from an error. A library whose errors carry more than that keeps its own error type and
// names it: Result<T, ExtensionError>.
//
// New code that reports a failure to its caller answers a Result; no exception crosses a module
// boundary. Values of both types are cheap to copy and may cross threads.
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace lodrin {

class Error {
public:
    Error() = default;
    Error(QString domain, int code, QString message, std::optional<Error> cause = std::nullopt);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    // The error that caused this one; none when it is the first.
    const Error* cause() const { return m_cause.get(); }

    // "<domain> <code>: <message>", followed by "; caused by " and the cause's description.
    QString description() const;

    bool operator==(const Error& other) const;

private:
    QString m_domain;
    int m_code = 0;
    QString m_message;
    std::shared_ptr<const Error> m_cause;
};

template <class T, class E = Error> class Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    const T& value() const { return std::get<0>(m_state); }
    T& value() { return std::get<0>(m_state); }
    // The error; only when not ok().
    const E& error() const { return std::get<1>(m_state); }
    // The value, or the fallback on an error.
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, E> m_state;
};

template <class E> class Result<void, E> {
public:
    // Success.
    Result() = default;
    Result(E error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *m_error; }

private:
    std::optional<E> m_error;
};

} // namespace lodrin
