#pragma once
// The credential store on the Secret Service (libsecret): one item per entry
// with the attributes {service, account = entry name}; the text is the secret.
#include <chrono>
#include <string>
#include <thread>

#include "platform/secrets.h"

namespace wombi::platform {

class SecretStore : public Secrets {
 public:
  // The constructing thread is taken to be the main loop's: calls made on it
  // never wait for an unlock or confirmation prompt.
  explicit SecretStore(std::string service = "wombi");

  Status open() override;
  Result<std::optional<std::string>> read(const std::string& entry) override;
  Status write(const std::string& entry, const std::string& text) override;
  Status remove(const std::string& entry) override;

 private:
  bool may_prompt() const { return std::this_thread::get_id() != main_thread_; }
  // A main-loop call ran out of time not long ago.
  bool stalled_lately() const;
  std::string service_;
  std::thread::id main_thread_;
  // Read and written on the main loop only.
  std::chrono::steady_clock::time_point quiet_until_{};
};

}  // namespace wombi::platform
