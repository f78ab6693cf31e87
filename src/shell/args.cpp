/*
 * Builds the refusal texts and reads the arguments that need more than the arg template. Each
 * refusal wraps a reason, either a missing key or a type mismatch, in the same prefix naming the
 * key and the command.
 */
#include "shell/args.h"

namespace wombi {

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump adds the quotes and escapes, so strings need no backticks.
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string type_mismatch(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

std::string refusal(const Call& call, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += call.command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key(const Call& call, std::string_view key) {
  // For example: invalid args `pet` for command `set_pet_size`: command set_pet_size missing
  // required key pet.
  return refusal(call, key, "command " + call.command + " missing required key " + std::string(key));
}

Result<json> value_arg(const Call& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return Failure{missing_key(call, key)};
  return call.args.at(std::string(key));
}

Result<std::vector<int64_t>> int64_list_arg(const Call& call, std::string_view key) {
  auto v = value_arg(call, key);
  if (!v) return v.failure();
  if (!v->is_array()) return Failure{refusal(call, key, type_mismatch(*v, "a sequence"))};
  std::vector<int64_t> out;
  out.reserve(v->size());
  for (const json& e : *v) {
    auto n = ArgReader<int64_t>::from(e);
    // The reason describes the element, not the array: [1, 2.5] stops at 2.5 with "invalid type:
    // floating point `2.5`, expected i64", and the values already read are dropped.
    if (!n) return Failure{refusal(call, key, type_mismatch(e, ArgReader<int64_t>::expected))};
    out.push_back(*n);
  }
  return out;
}

}  // namespace wombi
