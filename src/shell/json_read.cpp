/*
 * Builds an insertion-ordered JSON value from parser events, using a stack of open containers. A
 * finished value goes into the container on top, and a closed container is handed to its parent in
 * the same way; a value that finds the stack empty is the result. An event that returns false ends
 * the parse, and the reason it left becomes the caller's Failure.
 */
#include "shell/json_read.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/json_reason.h"

namespace wombi {

namespace {

using Members = ojson::object_t::Container;  // the ordered map's own vector

// Objects up to this many members are searched from the start; wider ones
// get an index.
constexpr size_t kScanMembers = 8;

// One open container. The index maps a key to its position in the member vector, and stays empty
// while the object is small enough to scan.
struct Frame {
  ojson value;
  std::string key;  // objects: the member whose value comes next
  std::unordered_map<std::string, size_t> index;
};

class Builder : public nlohmann::json_sax<ojson> {
 public:
  explicit Builder(const ReplyReading& rules) : rules_(rules) {}

  std::optional<ojson> root;
  std::string failure;

  bool null() override { return add(ojson(nullptr)); }
  bool boolean(bool v) override { return add(ojson(v)); }
  bool number_integer(number_integer_t v) override { return add(ojson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(ojson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(ojson(v)); }
  bool string(string_t& v) override { return add(ojson(std::move(v))); }
  bool binary(binary_t& v) override { return add(ojson::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(ojson::object()); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ojson::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure = json_parse_reason(e);
    // The excerpt of the text the reader stopped at may hold a token.
    if (auto at = failure.find("; last read:"); at != std::string::npos) failure.erase(at);
    return false;
  }

 private:
  const ReplyReading& rules_;
  std::vector<Frame> stack_;

  bool open(ojson empty) {
    // Checked before the push: with max_depth 2, [[1]] passes and the third bracket of [[[1]]] is
    // refused.
    if (stack_.size() + 1 > rules_.max_depth) {
      failure = json_too_deep_reason(rules_.max_depth);
      return false;
    }
    stack_.push_back(Frame{std::move(empty), {}, {}});
    return true;
  }

  bool close() {
    // Moved out before the pop destroys the frame; add must then see the parent on top.
    ojson done = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(done));
  }

  bool add(ojson v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.get_ref<ojson::array_t&>().push_back(std::move(v));
      return true;
    }
    return put(top, std::move(v));
  }

  // A member of the object on top: a key named again keeps its first place
  // and takes the new value.
  bool put(Frame& top, ojson v) {
    Members& members = top.value.get_ref<ojson::object_t&>();
    std::optional<size_t> at;
    // The ninth member is still placed by a scan of eight; the tenth finds nine members and first
    // builds the index over them.
    if (top.index.empty() && members.size() <= kScanMembers) {
      for (size_t i = 0; i < members.size(); ++i)
        if (members[i].first == top.key) at = i;
    } else {
      if (top.index.empty())
        for (size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
      if (auto it = top.index.find(top.key); it != top.index.end()) at = it->second;
    }
    if (at) {
      // A stack of one means the top-level object: {"a":1,"a":2} is refused, while in
      // {"b":{"a":1,"a":2}} the inner a becomes 2.
      if (rules_.unique_top_keys && stack_.size() == 1) {
        failure = "duplicate field `" + top.key + "`";
        return false;
      }
      members[*at].second = std::move(v);
      return true;
    }
    // Must precede the emplace below, which moves the key away and changes the size used as the
    // new position.
    if (!top.index.empty()) top.index.emplace(top.key, members.size());
    members.emplace_back(std::move(top.key), std::move(v));
    return true;
  }
};

}  // namespace

Result<ojson> read_reply_json(std::string_view text, const ReplyReading& rules) {
  Builder b(rules);
  // The final true makes text after the value an error.
  bool ok = ojson::sax_parse(text, &b, ojson::input_format_t::json, true);
  if (!ok || !b.root) return Failure{b.failure.empty() ? std::string("the reply is not JSON") : b.failure};
  return std::move(*b.root);
}

}  // namespace wombi
