#pragma once
// The reader of JSON from the services. It keeps each object's key order (a
// reply is handed on as it came) at a cost linear in the text: the
// insertion-ordered type's own reader looks every key up from the start of
// its object, so a wide object cost the square of its width.
#include <cstddef>
#include <string_view>

#include "shell/call.h"
#include "shell/json_depth.h"

namespace wombi {

struct ReplyReading {
  size_t max_depth = kJsonDepthLimit;
  bool unique_top_keys = false;  // a member of the top-level object named twice is refused
};

// The value, or the reader's reason: "nesting deeper than N levels",
// "duplicate field `k`", or the parser's words without their excerpt of the
// text (a reply may echo a token). A key named twice in an object keeps its
// first place and its last value, as the library's own reader does.
Result<ojson> read_reply_json(std::string_view text, const ReplyReading& rules = {});

}  // namespace wombi
