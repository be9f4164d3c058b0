#pragma once
// The outcome of work that can fail: its value, or why it failed (a sentence for the user), or
// that it was cancelled, which is no failure to report.

#include <QString>
#include <optional>
#include <utility>
#include <variant>

class Failure {
public:
    explicit Failure(QString message) : m_message(std::move(message)) {}
    static Failure cancelled()
    {
        Failure f{QString()};
        f.m_cancelled = true;
        return f;
    }
    const QString &message() const { return m_message; }
    bool isCancelled() const { return m_cancelled; }

private:
    QString m_message;
    bool m_cancelled = false;
};

template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    // The value, only when ok().
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    T valueOr(T fallback) const & { return ok() ? value() : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }
    bool cancelled() const { return !ok() && std::get<1>(m_state).isCancelled(); }
    // Why it failed; empty when it did not, or was cancelled.
    QString error() const { return ok() ? QString() : std::get<1>(m_state).message(); }
    // The failure, to hand on as another Result's; only when !ok().
    const Failure &failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    bool cancelled() const { return m_failure && m_failure->isCancelled(); }
    QString error() const { return m_failure ? m_failure->message() : QString(); }
    // The failure, to hand on as another Result's; only when !ok().
    const Failure &failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};
