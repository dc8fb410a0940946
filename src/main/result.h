// Errors as values: a Result holds either a value or an error.
#pragma once

#include <string>
#include <utility>
#include <variant>

// A failure carrying an error of type E; `err` makes the common text form.
template <class E> struct Failure { E error; };
using Err = Failure<std::string>;

inline Err err(std::string text) {
    return Err{std::move(text)};
}
template <class E> Failure<E> fail(E error) {
    return Failure<E>{std::move(error)};
}

template <class T, class E = std::string> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// A Result without a value: success or an error text.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Err e) : error_(std::move(e.error)), failed_(true) {}
    static Status success() { return Status(); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};
