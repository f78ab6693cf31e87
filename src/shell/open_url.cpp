#include "shell/open_url.h"

#include "shell/args.h"

namespace wombi {

Answer cmd_open_url(App& app, const Call& call) {
  auto url = arg<std::string>(call, "url");
  if (!url) return url.failure();
  // Exact lower-case schemes only: anything else could start a handler other than the browser.
  if (url->rfind("http://", 0) != 0 && url->rfind("https://", 0) != 0) return fail("BAD_INPUT", "僅接受 http(s) 連結");
  if (auto s = app.shell().open_uri(*url); !s) return s.failure();
  return json(nullptr);
}

}  // namespace wombi
