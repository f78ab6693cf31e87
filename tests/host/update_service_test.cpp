// check_update and install_update against the fake update service, with a
// signing key made for the test and a stand-in executable in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../fake-service/fake_updates.h"
#include "app/startup.h"
#include "net/http.h"
#include "shell/files.h"
#include "update/commands.h"
#include "update/minisign.h"
#include "update/package_owned.h"
#include "vault/client.h"
#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeUpdates;
using wombi::test::MinisignSigner;
namespace fs = std::filesystem;

namespace {

// An executable for this machine: this program's own ELF header, then `tag`.
std::string elf_package(const std::string& tag, size_t size = 200 * 1024) {
  // 64 bytes is the size of a 64-bit ELF header. Taking it from the running test makes the machine
  // type right wherever the tests run.
  std::string head = read_file("/proc/self/exe").value_or("").substr(0, 64);
  // Whole tags are appended until the size is reached, so the result can run over by less than one
  // tag: the 12 characters of "new version " give 64 + 17062 * 12 = 204808 bytes for a requested
  // 204800. The tag must not be empty, or the loop would not end.
  std::string out = head + tag;
  while (out.size() < size) out += tag;
  return out;
}

struct UpdateHarness : test::VaultHarness {
  FakeUpdates updates{service};
  fs::path folder = home.root() / "opt" / "perchling";
  fs::path exe = folder / "wombi";
  // Nothing creates this folder by default, and a missing folder means no package owns the
  // executable, so installs go ahead unless a test writes a list here.
  fs::path dpkg_info = home.root() / "dpkg-info";  // the package lists the install asks
  std::vector<std::string> steps;  // what the install did after the package was in place

  UpdateHarness() {
    // progress() reads only the events sent to this window, so it has to exist before an install
    // starts.
    EXPECT_TRUE(fake.shell.create_window(test::spec_for("pet")).ok());
    // The settings are kept outside the harness, which is why the destructor has to put them back;
    // otherwise the next test would start with the address of a service that is gone.
    set_updater_settings(updates.settings());
    fs::create_directories(folder);
    // The file must exist before its permissions can be set. Its text and mode are what the
    // install tests compare with afterwards.
    EXPECT_TRUE(write_file_atomic(exe, "old program").ok());
    fs::permissions(exe, fs::perms(0755));
  }
  ~UpdateHarness() { set_updater_settings({}); }

  // Replaces the steps that would touch the real system: the two that follow a finished install
  // are only recorded, in order, and the ownership check is the real one pointed at dpkg_info. The
  // lambdas hold this harness by pointer, so it must outlive the install.
  InstallSteps test_steps() {
    InstallSteps s;
    s.executable = [this] { return exe; };
    s.release_name = [this](App&) {
      steps.push_back("release name");
      return Status{};
    };
    s.start = [this](const fs::path& p) {
      steps.push_back("start " + p.string());
      return Status{};
    };
    // Reaching this step fails the test with a message instead of taking the whole test run down.
    s.end_process = [] { ADD_FAILURE() << "the test process must not end"; };
    s.package_owned = [this](const fs::path& p) { return owned_by_package_manager(p, dpkg_info); };
    return s;
  }
  Status install() {
    // The shell is drained before the status is returned, so a test reads progress() only after
    // that has happened.
    Status s = install_update(app, test_steps());
    fake.shell.drain();
    return s;
  }
  // The whole folder is listed, so a temporary file or backup left beside the executable makes the
  // comparison fail.
  std::set<std::string> folder_entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    // Keeps one window's events. If the same event went to several windows, adding up all of them
    // would count each chunk more than once.
    for (const auto& e : fake.shell.events_named("update-progress"))
      if (e.label == "pet") out.push_back(json::parse(e.payload));
    return out;
  }
};

}  // namespace

TEST(UpdateCheck, TheBuildAsksTheServicesBuiltInAddressWithAMinisignKey) {
  AppContext ctx = build_context();
  // The placeholders are still unfilled at this point; make_updater fills them in below, giving
  // linux and 1.4.1.
  EXPECT_EQ(ctx.update_endpoint, std::string(kBuiltinVaultBase) + "/api/v1/app/update/{{target}}/{{current_version}}");
  EXPECT_EQ(ctx.update_public_key.size(), 152u);
  EXPECT_TRUE(decode_public_key(ctx.update_public_key).ok());
  auto u = make_updater({ctx.update_endpoint, ctx.update_public_key, ctx.version});
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->check_url, std::string(kBuiltinVaultBase) + "/api/v1/app/update/linux/1.4.1");
}

TEST(UpdateCheck, AnswersFromTheService) {
  struct Case {
    const char* name;
    std::function<void(UpdateHarness&)> serve;
    const char* answer;  // JSON, or the failure text
  };
  // Success and failure share one text column, since an answer is either JSON or a failure with
  // its code before the bar. A date keeps its own offset and is not moved to UTC:
  // 22:15:00.250+09:30 stays 22:15:00.25 +09:30:00.
  const std::vector<Case> cases = {
      {"204", [](UpdateHarness& h) { h.updates.nothing_newer(); }, "null"},
      {"same version", [](UpdateHarness& h) { h.updates.release("1.4.1", R"({"version":"1.4.1","url":"https://x/p","signature":"s"})"); }, "null"},
      {"with notes and date", [](UpdateHarness& h) { h.updates.publish("1.5.0", "pkg"); },
       R"({"version":"1.5.0","notes":"Faster pets","date":"2025-01-02 3:04:05.0 +00:00:00"})"},
      {"date with an offset",
       [](UpdateHarness& h) {
         h.updates.release("1.4.1", R"({"version":"1.4.2","pub_date":"2025-03-04T22:15:00.250+09:30","url":"https://x/p","signature":"s"})");
       },
       R"({"version":"1.4.2","notes":null,"date":"2025-03-04 22:15:00.25 +09:30:00"})"},
      {"without notes and date", [](UpdateHarness& h) { h.updates.release("1.4.1", R"({"version":"2.0.0","url":"https://x/p","signature":"s"})"); },
       R"({"version":"2.0.0","notes":null,"date":null})"},
      {"no entry for linux-x86_64",
       [](UpdateHarness& h) { h.updates.release("1.4.1", R"({"version":"2.0.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})"); },
       "NETWORK|檢查更新失敗：the release has no package for linux-x86_64"},
      {"server error", [](UpdateHarness& h) { h.service.on("GET", "/api/v1/app/update/linux/1.4.1", FakeReply::json(500, "{}")); },
       "NETWORK|檢查更新失敗：the update service answered with status 500"},
      {"not a release", [](UpdateHarness& h) { h.service.on("GET", "/api/v1/app/update/linux/1.4.1", FakeReply::text(200, "<html>")); },
       "NETWORK|檢查更新失敗：the release document is not a JSON object"},
  };
  for (const auto& c : cases) {
    // A new harness for each case, so replies and the request count start afresh.
    UpdateHarness h;
    c.serve(h);
    Answer a = h.call("check_update");
    EXPECT_EQ(a.ok() ? a->dump() : a.error(), c.answer) << c.name;
    auto asked = h.service.requests_to("/api/v1/app/update/linux/1.4.1");
    // Exactly one request, also after a server error: the check does not try again.
    ASSERT_EQ(asked.size(), 1u) << c.name;
    EXPECT_EQ(asked[0].method, "GET");
  }
}

TEST(UpdateCheck, SettingsThatCannotSetUpTheUpdater) {
  UpdateHarness h;
  MinisignSigner s;
  struct Case {
    UpdaterSettings settings;
    const char* reason;
  };
  std::string route = "/api/v1/app/update/{{target}}/{{current_version}}";
  // Plain http is accepted for a loopback host only, and the host is compared as a whole:
  // 127.0.0.1.example.com begins like one and is still refused. Another scheme is refused even on
  // loopback.
  const std::vector<Case> cases = {
      {{"http://updates.perchling.example" + route, s.public_key(), "1.4.1"}, "not an https address"},
      {{"ftp://127.0.0.1" + route, s.public_key(), "1.4.1"}, "not an https address"},
      {{"http://127.0.0.1.example.com" + route, s.public_key(), "1.4.1"}, "not an https address"},
      {{"not an address", s.public_key(), "1.4.1"}, "not a web address"},
      {{h.service.base_url() + route, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", "1.4.1"}, "public key"},
      {{h.service.base_url() + route, s.public_key(), "one"}, "running version"},
  };
  for (const auto& c : cases) {
    set_updater_settings(c.settings);
    // Both commands set the updater up from the same settings, so they have to fail with the same
    // code and prefix.
    for (const char* cmd : {"check_update", "install_update"}) {
      Answer a = h.call(cmd);
      ASSERT_FALSE(a.ok()) << cmd << " " << c.settings.endpoint;
      // rfind with position 0 can only match at the start, which makes this a prefix test.
      EXPECT_EQ(a.error().rfind("IO|更新器初始化失敗：", 0), 0u) << a.error();
      EXPECT_NE(a.error().find(c.reason), std::string::npos) << a.error();
    }
  }
  // Bad settings are refused before anything is sent, including the cases whose endpoint is the
  // fake service itself.
  EXPECT_TRUE(h.service.requests().empty());
  // https anywhere and http to a loopback address are accepted.
  for (const char* ok : {"https://updates.perchling.example/u", "http://127.0.0.1:1/u", "http://localhost/u", "http://[::1]:8/u"})
    EXPECT_TRUE(make_updater({ok, s.public_key(), "1.4.1"}).ok()) << ok;
}

// The same reply that check_update answers with null is a failure for install_update, which has
// nothing to install.
TEST(UpdateInstall, NothingNewerIsUpToDate) {
  UpdateHarness h;
  h.updates.nothing_newer();
  Answer a = h.call("install_update");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "UP_TO_DATE|目前已是最新版");
}

TEST(UpdateInstall, ASignedPackageReplacesTheExecutableAndStartsIt) {
  // Runs once with a prehashed signature and once with a legacy one; both must be accepted.
  for (bool prehashed : {true, false}) {
    UpdateHarness h;
    std::string package = elf_package("new version ");
    h.service.on("GET", FakeUpdates::package_path("1.5.0"), FakeReply::text(200, package, "application/octet-stream"));
    // The document is written out here so that the test can choose the form of the signature.
    h.updates.release("1.4.1", R"({"version":"1.5.0","url":")" + h.updates.package_url("1.5.0") + R"(","signature":")" +
                                   h.updates.signer.sign(package, prehashed) + R"("})");
    Status s = h.install();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(h.exe), package);
    // The mask keeps the nine read, write and execute bits. The new program must have the mode the
    // old one had, or it could not be started.
    EXPECT_EQ(fs::status(h.exe).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(h.folder_entries(), std::set<std::string>{"wombi"});
    // The order matters here: the name is given up before the new program starts, and the start
    // uses the path of the replaced executable.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"release name", "start " + h.exe.string()}));
    auto asked = h.service.requests_to(FakeUpdates::package_path("1.5.0"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("accept"), "application/octet-stream");
    size_t sum = 0;
    for (const auto& p : h.progress()) {
      EXPECT_EQ(p["total"], package.size());
      // Each event carries the bytes since the one before, not a running count, so the chunks add
      // up to the package size while the total stays the same throughout.
      sum += p["chunk"].get<size_t>();
    }
    EXPECT_EQ(sum, package.size());
  }
}

TEST(UpdateInstall, AChunkedDownloadWithoutLengthReportsNoTotal) {
  UpdateHarness h;
  std::string package = elf_package("chunked ");
  h.updates.publish("1.5.0", package);
  // Registered after publish, which has already set a reply for this path, so that this one takes
  // its place while the release document and its signature stay.
  h.service.on("GET", FakeUpdates::package_path("1.5.0"), FakeReply::chunked(200, package, 7000));
  Status s = h.install();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(h.exe), package);
  auto events = h.progress();
  // A single event would not show progress, so the download has to be reported in several pieces.
  ASSERT_GT(events.size(), 1u);
  size_t sum = 0;
  for (const auto& p : events) {
    // An unknown length is an explicit null, not zero, so a listener can tell it from an empty
    // package.
    EXPECT_TRUE(p["total"].is_null()) << p.dump();
    sum += p["chunk"].get<size_t>();
  }
  EXPECT_EQ(sum, package.size());
}

TEST(UpdateInstall, FailuresLeaveTheExecutableAsItWas) {
  struct Case {
    const char* name;
    std::function<void(UpdateHarness&, const std::string& package)> serve;
    const char* text;  // the failure text, or its start when it ends in "…"
  };
  // Replaces only the release document. Cases that also publish a package call this afterwards,
  // because publish sets a document of its own.
  auto document = [](UpdateHarness& h, const std::string& url, const std::string& signature) {
    h.updates.release("1.4.1", R"({"version":"1.5.0","url":")" + url + R"(","signature":")" + signature + R"("})");
  };
  // The cases also fix the order of the checks. The malformed signature comes with no package to
  // fetch, yet the failure is about the signature and not a 404, so it is decoded before the
  // download. The script is properly signed, so it passes verification and is stopped by the ELF
  // check.
  const std::vector<Case> cases = {
      {"signed with another key",
       [&](UpdateHarness& h, const std::string& p) {
         MinisignSigner other;
         h.updates.publish("1.5.0", p);
         document(h, h.updates.package_url("1.5.0"), other.sign(p));
       },
       "NETWORK|下載/安裝失敗：the signature was made with another key…"},
      {"a package that is not the one signed",
       [&](UpdateHarness& h, const std::string& p) {
         // The served bytes have extra text at the end, while the signature below covers the
         // package without it.
         h.updates.publish("1.5.0", p + "tampered");
         document(h, h.updates.package_url("1.5.0"), h.updates.signer.sign(p));
       },
       "NETWORK|下載/安裝失敗：the signature does not match the package"},
      {"404", [&](UpdateHarness& h, const std::string&) {
         // No package is published, so the download fails before the signature over "x" could
         // matter.
         document(h, h.updates.package_url("1.5.0"), h.updates.signer.sign("x"));
       },
       "NETWORK|下載/安裝失敗：Download request failed with status: 404"},
      {"signed but not an executable",
       [&](UpdateHarness& h, const std::string&) { h.updates.publish("1.5.0", "#!/bin/sh\necho hi\n"); },
       "NETWORK|下載/安裝失敗：the package is not an ELF file"},
      {"an executable for another machine",
       [&](UpdateHarness& h, const std::string& p) {
         std::string arm = p;
         // The machine type is the 16-bit field at offset 18 of the ELF header, low byte first, so
         // both bytes are set. Publishing afterwards signs the altered bytes, which leaves the
         // machine type as the only reason to refuse.
         arm[18] = static_cast<char>(0xB7);  // EM_AARCH64
         arm[19] = 0;
         h.updates.publish("1.5.0", arm);
       },
       "NETWORK|下載/安裝失敗：the package is an executable for another kind of machine"},
      {"package over plain http",
       [&](UpdateHarness& h, const std::string& p) { document(h, "http://downloads.perchling.example/wombi", h.updates.signer.sign(p)); },
       "NETWORK|下載/安裝失敗：\"http://downloads.perchling.example/wombi\" is not an https address"},
      {"a malformed signature", [&](UpdateHarness& h, const std::string&) { document(h, h.updates.package_url("1.5.0"), "bm90IGEgc2lnbmF0dXJl"); },
       "NETWORK|下載/安裝失敗：the signature is not a minisign signature file"},
      {"the check fails", [&](UpdateHarness& h, const std::string&) { h.service.on("GET", "/api/v1/app/update/linux/1.4.1", FakeReply::close_without_reply()); },
       "NETWORK|檢查更新失敗：…"},
  };
  for (const auto& c : cases) {
    UpdateHarness h;
    c.serve(h, elf_package("v1.5.0 "));
    Status s = h.install();
    ASSERT_FALSE(s.ok()) << c.name;
    std::string want = c.text;
    const std::string ellipsis = "…";
    // The ellipsis takes several bytes in UTF-8, so its own size is used to find it and cut it
    // off. What is left has to be the start of the failure text.
    if (want.size() > ellipsis.size() && want.compare(want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
      EXPECT_EQ(s.error().rfind(want.substr(0, want.size() - ellipsis.size()), 0), 0u) << c.name << ": " << s.error();
    else
      EXPECT_EQ(s.error(), want) << c.name;
    // Wherever the install stopped, the old program is intact, nothing is left beside it, and
    // neither the name was released nor a program started.
    EXPECT_EQ(read_file(h.exe), "old program") << c.name;
    EXPECT_EQ(h.folder_entries(), std::set<std::string>{"wombi"}) << c.name;
    EXPECT_TRUE(h.steps.empty()) << c.name;
  }
}

TEST(UpdateInstall, ASecondInstallWhileOneRunsFails) {
  UpdateHarness h;
  std::string package = elf_package("slow ");
  h.updates.publish("1.5.0", package);
  // The first download gets some bytes, then silence.
  h.service.on("GET", FakeUpdates::package_path("1.5.0"), FakeReply::stall(200, package, 1000));
  // Stays empty until the thread has finished its install, which tells a missing result from a
  // failed one. It is read only after the join.
  std::optional<Status> first;
  std::thread t([&] { first = install_update(h.app, h.test_steps()); });
  // Waits until the service has seen the package request, which shows that the first install is
  // under way before the second is tried. The limit of 10 seconds keeps a broken install from
  // hanging the loop.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.service.requests_to(FakeUpdates::package_path("1.5.0")).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Status second = install_update(h.app, h.test_steps());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "NETWORK|下載/安裝失敗：another update is being installed");
  // Quitting stops the first at its next progress check.
  net::abort_all_transfers();
  t.join();
  // Reset only after the join: earlier, the first download might miss the abort, and without it
  // the install at the end of this test would be aborted too.
  net::reset_abort_for_tests();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->ok() ? std::string("ok") : first->error(), std::string("NETWORK|下載/安裝失敗：") + net::kAbortedReason);
  EXPECT_EQ(read_file(h.exe), "old program");
  EXPECT_EQ(h.folder_entries(), std::set<std::string>{"wombi"});
  // With the first one over, an install runs again.
  h.updates.publish("1.5.0", package);
  // Publishing again replaces the stalled reply. Success here shows that a failed install gives up
  // its claim, so later ones are not turned away.
  EXPECT_TRUE(h.install().ok());
  EXPECT_EQ(read_file(h.exe), package);
}

TEST(UpdateInstall, APackageManagedCopyIsNotReplaced) {
  UpdateHarness h;
  std::string package = elf_package("v1.5.0 ");
  h.updates.publish("1.5.0", package);
  fs::create_directories(h.dpkg_info);
  // Written like a dpkg list, with one absolute path per line and the folders listed along with
  // the files.
  ASSERT_TRUE(write_file_atomic(h.dpkg_info / "perchling.list", "/.\n" + h.folder.string() + "\n" + h.exe.string() + "\n").ok());
  Status s = h.install();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "NOT_ALLOWED|此版本由系統的套件管理程式安裝，請用套件管理程式更新（例如 sudo apt upgrade）");
  EXPECT_EQ(read_file(h.exe), "old program");
  EXPECT_EQ(h.folder_entries(), std::set<std::string>{"wombi"});
  EXPECT_TRUE(h.steps.empty());
  // Ownership is settled before the download, so the package is never requested and no progress is
  // sent. The failure also has its own code, NOT_ALLOWED, instead of the one for download
  // failures.
  EXPECT_TRUE(h.service.requests_to(FakeUpdates::package_path("1.5.0")).empty());
  EXPECT_TRUE(h.progress().empty());
}

TEST(PackageOwned, TheListsOfInstalledPackagesNameTheExecutable) {
  test::TempHome home;
  fs::path usr_bin = home.root() / "usr" / "bin";
  fs::create_directories(usr_bin);
  fs::path exe = usr_bin / "wombi";
  ASSERT_TRUE(write_file_atomic(exe, "program").ok());
  // As on a merged /usr, where a package may list /bin/... for /usr/bin/...
  fs::create_directory_symlink(usr_bin, home.root() / "bin");
  struct Case {
    const char* name;
    std::string list;  // empty: no list at all
    bool owned;
  };
  // Paths are compared as whole lines after links are resolved: bin/wombi leads to usr/bin/wombi
  // and counts, while notwombi, which merely ends in the same letters, and the folder alone do
  // not.
  const std::vector<Case> cases = {
      {"listed", "/usr\n" + exe.string() + "\n", true},
      {"listed through a linked folder", (home.root() / "bin" / "wombi").string() + "\n", true},
      {"another file of the same name", (home.root() / "opt" / "wombi").string() + "\n", false},
      {"a name that only ends the same", (usr_bin / "notwombi").string() + "\n", false},
      {"the folder only", usr_bin.string() + "\n", false},
      {"no lists", "", false},
  };
  for (const auto& c : cases) {
    // The loop variable is a reference into the vector, so the pointer difference is the index of
    // the case. Each case gets its own folder, and a list from an earlier case cannot decide a
    // later one.
    fs::path info = home.root() / ("info-" + std::to_string(&c - cases.data()));
    fs::create_directories(info);
    // An empty text writes no list, leaving a folder that holds only the md5sums file.
    if (!c.list.empty()) {
      ASSERT_TRUE(write_file_atomic(info / "some-package.list", c.list).ok());
    }
    // Files beside the lists that are not lists do not count.
    ASSERT_TRUE(write_file_atomic(info / "some-package.md5sums", exe.string() + "\n").ok());
    EXPECT_EQ(owned_by_package_manager(exe, info), c.owned) << c.name;
  }
  // A folder that cannot be read counts as not owned and is not an error, which is what a system
  // without dpkg would give.
  EXPECT_FALSE(owned_by_package_manager(exe, home.root() / "missing")) << "lists that cannot be read";
}
