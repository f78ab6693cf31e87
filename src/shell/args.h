#pragma once
// Reading command arguments with the shell's refusal texts:
//   invalid args `key` for command `name`: <reason>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.h"

namespace wombi {

// How a JSON value is described in a type-mismatch reason.
std::string describe_json(const json& v);
std::string refusal(const Call& call, std::string_view key, std::string_view reason);
std::string missing_key(const Call& call, std::string_view key);

template <class T>
struct ArgReader;  // from(json) -> std::optional<T>; static constexpr expected

template <>
struct ArgReader<std::string> {
  static constexpr const char* expected = "a string";
  static std::optional<std::string> from(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
  }
};
template <>
struct ArgReader<bool> {
  static constexpr const char* expected = "a boolean";
  static std::optional<bool> from(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::nullopt;
  }
};
template <>
struct ArgReader<double> {
  static constexpr const char* expected = "f64";
  static std::optional<double> from(const json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
  }
};
template <>
struct ArgReader<int64_t> {
  static constexpr const char* expected = "i64";
  static std::optional<int64_t> from(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    // An unsigned value past the signed range would wrap round to a negative one.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<int64_t>();
  }
};
template <>
struct ArgReader<int32_t> {
  static constexpr const char* expected = "i32";
  static std::optional<int32_t> from(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > INT32_MAX) return std::nullopt;
      return static_cast<int32_t>(u);
    }
    auto i = v.get<int64_t>();
    if (i < INT32_MIN || i > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(i);
  }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static constexpr const char* expected = "a sequence of strings";
  static std::optional<std::vector<std::string>> from(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return std::nullopt;
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

std::string type_mismatch(const json& v, std::string_view expected);

// A required argument: a missing key or a value of the wrong type refuses the call.
template <class T>
Result<T> arg(const Call& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return Failure{missing_key(call, key)};
  const json& v = call.args.at(std::string(key));
  if (auto got = ArgReader<T>::from(v)) return std::move(*got);
  return Failure{refusal(call, key, type_mismatch(v, ArgReader<T>::expected))};
}

// An optional argument: a missing key or null is absent.
template <class T>
Result<std::optional<T>> opt_arg(const Call& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return std::optional<T>{};
  const json& v = call.args.at(std::string(key));
  if (v.is_null()) return std::optional<T>{};
  if (auto got = ArgReader<T>::from(v)) return std::optional<T>(std::move(*got));
  return Failure{refusal(call, key, type_mismatch(v, ArgReader<T>::expected))};
}

// An argument that may hold any JSON value; a present null is a value.
Result<json> value_arg(const Call& call, std::string_view key);

// A required array of signed 64-bit integers, order and duplicates kept. A
// fraction (1.5, and also 1.0), a text or a value past the range refuses the
// whole call, naming the element that does not fit.
Result<std::vector<int64_t>> int64_list_arg(const Call& call, std::string_view key);

}  // namespace wombi
