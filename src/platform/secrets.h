#pragma once
// The credential store: entries addressed by name under the program's service
// name, each holding one text. Failure texts carry the store's own reason and
// never the stored text.
#include <optional>
#include <string>

#include "shell/result.h"

namespace wombi::platform {

class Secrets {
 public:
  virtual ~Secrets() = default;
  // Reaches the store; a failure is the store's reason why it cannot be used.
  virtual Status open() = 0;
  // The entry's text; nullopt when there is no such entry.
  virtual Result<std::optional<std::string>> read(const std::string& entry) = 0;
  // Writes the text, replacing what was there.
  virtual Status write(const std::string& entry, const std::string& text) = 0;
  // Deletes the entry; a missing entry counts as deleted.
  virtual Status remove(const std::string& entry) = 0;
};

}  // namespace wombi::platform
