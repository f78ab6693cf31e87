#pragma once
// A value or a failure text. Failures are values: nothing is thrown across
// the page boundary.
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

namespace wombi {

struct Failure {
  std::string text;
};

// "CODE|message": the coded failure text every page reads.
inline std::string err_text(std::string_view code, std::string_view message) {
  std::string out(code);
  out += '|';
  out += message;
  return out;
}

inline Failure fail(std::string_view code, std::string_view message) {
  return Failure{err_text(code, message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
  // Any value T can be made from (e.g. a sorted JSON document for an
  // insertion-ordered answer).
  template <class U>
    requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Failure> &&
             !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Failure failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : f_(std::move(f)) {}
  bool ok() const { return !f_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return f_->text; }
  Failure failure() const { return *f_; }

 private:
  std::optional<Failure> f_;
};

using Status = Result<void>;

}  // namespace wombi
