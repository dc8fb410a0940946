// Errors as values: a Result holds either a value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

// Wraps an error text so that Result<std::string> can tell the two apart.
struct Err {
    std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

// Result without a value: success or an error text.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Err e) : error_(std::move(e.text)), failed_(true) {}
    static Status success() { return Status(); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};
