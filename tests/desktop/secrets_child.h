#pragma once
// Runs this test program again in another environment (another session bus,
// another keyring) and tells whether the cases it was asked to run all ran.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wombi::test {

inline std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs argv with the extra environment; answers the exit status (-1 when it did not exit).
inline int run_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  // Everything is prepared before fork: the child only calls exec.
  std::vector<std::string> env_text = extra;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool overridden = false;
    for (const auto& x : extra) overridden = overridden || x.substr(0, x.find('=')) == key;
    if (!overridden) env_text.push_back(kv);
  }
  std::vector<char*> envp, args;
  for (auto& kv : env_text) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child case marks that it reached its end by writing this file.
inline constexpr const char* kChildMarkerEnv = "WOMBI_CHILD_MARKER";

inline bool in_child(const char* flag) {
  const char* v = getenv(flag);
  return v && std::string(v) == "1";
}

inline void mark_child_done() {
  if (const char* m = getenv(kChildMarkerEnv)) std::ofstream(m) << "done";
}

inline bool child_marked(const std::filesystem::path& marker) {
  std::ifstream in(marker);
  std::string s;
  in >> s;
  return s == "done";
}

// Runs one disabled case of this program under scripts/with-keyring (a session
// bus and a keyring of its own) and checks that it ran to its end.
inline void run_in_private_keyring(const std::string& test_name, std::vector<std::string> env = {}) {
  auto marker = std::filesystem::temp_directory_path() / ("wombi-child-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  env.push_back(std::string(kChildMarkerEnv) + "=" + marker.string());
  env.push_back("WOMBI_KEYRING_CHILD=1");
  int rc = run_child({std::string(WOMBI_SOURCE_DIR) + "/scripts/with-keyring", self_exe(), "--gtest_filter=" + test_name,
                      "--gtest_also_run_disabled_tests"},
                     env);
  EXPECT_EQ(rc, 0) << test_name;
  EXPECT_TRUE(child_marked(marker)) << test_name << " did not run to its end";
  std::filesystem::remove(marker);
}

// A session bus that can start nothing: no service directories at all.
inline constexpr const char* kBareBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Runs the disabled cases matching `filter` on a bare bus of their own, with
// `flag`=1 and a home under `root`, and checks that they ran to their end.
inline void run_on_bare_bus(const std::filesystem::path& root, const std::string& filter, const std::string& flag) {
  auto conf = root / "bus.conf";
  std::ofstream(conf) << kBareBus;
  auto marker = root / "marker";
  std::string r = root.string();
  int rc = run_child({"dbus-run-session", "--config-file=" + conf.string(), "--", self_exe(),
                      "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"},
                     {flag + "=1", std::string(kChildMarkerEnv) + "=" + marker.string(), "HOME=" + r,
                      "XDG_CONFIG_HOME=" + r + "/.config", "XDG_DATA_HOME=" + r + "/.local/share",
                      "XDG_CACHE_HOME=" + r + "/.cache"});
  EXPECT_EQ(rc, 0) << filter;
  EXPECT_TRUE(child_marked(marker)) << filter << " did not run to its end";
}

}  // namespace wombi::test
