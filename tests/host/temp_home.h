#pragma once
// A temporary HOME with its own XDG folders, removed at the end of the test.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shell/folders.h"

namespace wombi::test {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/wombi-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    root_ = d ? d : "/tmp/wombi-test";
    folders_.roaming = root_ / ".config" / kIdentifier;
    folders_.local = root_ / ".local/share" / kIdentifier;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const Folders& folders() const { return folders_; }
  // Creates the data folders (a fresh install has none).
  void make_folders() const {
    std::filesystem::create_directories(folders_.roaming);
    std::filesystem::create_directories(folders_.local);
  }
  std::filesystem::path roaming(const std::string& name) const { return folders_.roaming / name; }
  std::filesystem::path local(const std::string& name) const { return folders_.local / name; }

 private:
  std::filesystem::path root_;
  Folders folders_;
};

}  // namespace wombi::test
