#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace voxlane {

// The outcome of an operation that can fail: its value or the error that ended it, never both and
// never neither. Every library returns this one type for "a value or an error"; an operation
// without a value returns Result<void, E>.
//
// One meaning everywhere: ok() says which of the two it holds; value() is valid only when ok() and
// error() only when !ok(). Asking for the other is a fault of the caller and throws
// std::bad_variant_access (it is never quietly a default value). Marked [[nodiscard]]: a dropped
// result is a dropped error.
//
// A plain value; any thread.
template <class T, class E>
class [[nodiscard]] Result
{
    static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>,
                  "the value and the error must be told apart by their types");

    template <class U>
    static constexpr bool makesValueOnly = std::is_convertible_v<U &&, T> && !std::is_convertible_v<U &&, E>
                                           && !std::is_same_v<std::remove_cvref_t<U>, Result>;
    template <class U>
    static constexpr bool makesErrorOnly = std::is_convertible_v<U &&, E> && !std::is_convertible_v<U &&, T>
                                           && !std::is_same_v<std::remove_cvref_t<U>, Result>;

public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}
    // Anything that converts to exactly one of the two (a narrower error type, a string literal
    // for a QString value), as a std::variant of the two would take it.
    template <class U>
        requires makesValueOnly<U>
    Result(U &&value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class U>
        requires makesErrorOnly<U>
    Result(U &&error) : m_state(std::in_place_index<1>, std::forward<U>(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    // Moved out of a temporary result, so that `for (x : f().value())` holds no dangling reference.
    T value() && { return std::get<0>(std::move(m_state)); }
    // Short for value(), with the same check.
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    const E &error() const & { return std::get<1>(m_state); }
    E error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

// The outcome of an operation without a value: success or the error that ended it. A
// default-made result is a success.
template <class E>
class [[nodiscard]] Result<void, E>
{
public:
    Result() = default;
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires std::is_convertible_v<U &&, E> && (!std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U &&error) : m_state(std::in_place_index<1>, std::forward<U>(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const E &error() const & { return std::get<1>(m_state); }
    E error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<std::monostate, E> m_state;
};

} // namespace voxlane
