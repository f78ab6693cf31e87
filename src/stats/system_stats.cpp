/*
 * Turns the text of /proc and /sys files into CPU, memory and GPU percentages. The reading
 * functions take a root or card path and keep no state; Sampler holds what must last between
 * calls: the cached answer, the previous CPU counters and the card list. Its sample method tries
 * the cache first, then takes fresh figures and stores them.
 */
#include "stats/system_stats.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "shell/files.h"

namespace fs = std::filesystem;

namespace wombi::stats {

namespace {

int clamp_percent(long long v) { return static_cast<int>(std::clamp<long long>(v, 0, 100)); }

int round_percent(double part, double whole) {
  // Written as a negation so that NaN is caught along with zero and negative values. Halves round
  // away from zero: 1 of 8 is 12.5 and gives 13.
  if (!(whole > 0)) return 0;
  return clamp_percent(std::llround(part / whole * 100.0));
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The whole text must be one number: "42\n" gives 42, while "42%", an empty text or an overflowing
// value gives nothing. The trim is needed because from_chars skips no white space.
std::optional<long long> parse_integer(std::string_view s) {
  s = trim(s);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

ojson stats_record(const SystemStats& s) {
  ojson o;
  o["cpu"] = s.cpu;
  o["ram"] = s.ram;
  o["gpu"] = s.gpu ? ojson(*s.gpu) : ojson(nullptr);
  return o;
}

std::optional<CpuSample> read_cpu_sample(const fs::path& root) {
  auto text = read_file(root / "proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // An exact match takes the line for the whole machine and skips per-core lines such as "cpu0".
    if (name != "cpu") continue;
    // user nice system idle iowait irq softirq steal (guest guest_nice are
    // counted in user and nice already).
    uint64_t v[8] = {};
    // Columns absent from a short line stay 0. At least four are required, since idle is the
    // fourth.
    int n = 0;
    while (n < 8 && fields >> v[n]) ++n;
    if (n < 4) return std::nullopt;
    CpuSample s;
    s.idle = v[3] + v[4];
    s.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    return s;
  }
  return std::nullopt;
}

// The counters are unsigned, so they are compared before subtracting to avoid wrapping. From idle
// 800, busy 200 to idle 860, busy 240, the total grows by 100 and busy by 40: 40 percent.
int cpu_percent(const CpuSample& before, const CpuSample& now) {
  if (now.total() <= before.total()) return 0;
  double busy = now.busy > before.busy ? static_cast<double>(now.busy - before.busy) : 0.0;
  return round_percent(busy, static_cast<double>(now.total() - before.total()));
}

std::optional<int> read_ram_percent(const fs::path& root) {
  auto text = read_file(root / "proc/meminfo");
  if (!text) return std::nullopt;
  std::optional<long long> total, available, free, buffers, cached;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key(line.data(), colon);
    std::string_view rest = trim(std::string_view(line).substr(colon + 1));
    // Without a space, find gives npos and the whole text is kept.
    rest = rest.substr(0, rest.find(' '));  // drops the "kB" unit
    auto v = parse_integer(rest);
    if (!v) continue;
    if (key == "MemTotal") total = v;
    else if (key == "MemAvailable") available = v;
    else if (key == "MemFree") free = v;
    else if (key == "Buffers") buffers = v;
    else if (key == "Cached") cached = v;
  }
  if (!total || *total <= 0) return std::nullopt;
  long long avail = 0;
  if (available) avail = *available;
  else if (free) avail = *free + buffers.value_or(0) + cached.value_or(0);
  else return std::nullopt;
  // With MemTotal 16000 and MemAvailable 12000, 4000 is in use: 25 percent. An available figure
  // above the total counts as nothing used.
  return round_percent(static_cast<double>(std::max(0LL, *total - avail)), static_cast<double>(*total));
}

std::vector<fs::path> gpu_cards(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(root / "sys/class/drm", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) continue;
    // "card0" passes; "card0-DP-1" is dropped at the '-'.
    if (!std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code e2;
    if (fs::exists(entry.path() / "device/gpu_busy_percent", e2)) out.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting gives a stable list. It compares text: card10 comes
  // before card2.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int> read_gpu_busy(const fs::path& card) {
  // If there is no readable runtime_status, the card is read as usual.
  if (auto status = read_file(card / "device/power/runtime_status"); status && trim(*status) == "suspended") return 0;
  auto text = read_file(card / "device/gpu_busy_percent");
  if (!text) return std::nullopt;
  auto v = parse_integer(*text);
  if (!v) return std::nullopt;
  return clamp_percent(*v);
}

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Sampler::Sampler(fs::path root, Clock clock) : root_(std::move(root)), clock_(std::move(clock)) {}

SystemStats Sampler::sample() {
  {
    std::lock_guard lock(cache_mu_);
    // An answer stored at 1.0 s is reused at 1.8 s but not at 1.9 s. Its age counts from the end
    // of sampling, where the clock is read again.
    if (cached_ && clock_() - cached_at_ < kCacheNs) return *cached_;
  }
  // Sampled without the cache lock: two callers may both sample, and both
  // store a valid answer.
  SystemStats s;
  s.cpu = sample_cpu();
  s.ram = read_ram_percent(root_).value_or(0);
  s.gpu = sample_gpu();
  std::lock_guard lock(cache_mu_);
  cached_ = s;
  cached_at_ = clock_();
  return s;
}

int Sampler::sample_cpu() {
  auto now = read_cpu_sample(root_);
  std::lock_guard lock(cpu_mu_);
  if (!now) return 0;  // the previous sample stays
  // The first reading has nothing to compare with and gives 0. After an unreadable one, the next
  // load spans the longer gap back to the last good sample.
  int cpu = prev_cpu_ ? cpu_percent(*prev_cpu_, *now) : 0;
  prev_cpu_ = now;
  return cpu;
}

std::optional<int> Sampler::sample_gpu() {
  std::lock_guard lock(gpu_mu_);
  // Cards are looked up once per Sampler. Finding none is remembered for good, while a card that
  // fails to read is tried again on the next sample.
  if (gpu_state_ == Gpu::unopened) {
    cards_ = gpu_cards(root_);
    gpu_state_ = cards_.empty() ? Gpu::none : Gpu::ready;
  }
  if (gpu_state_ == Gpu::none) return std::nullopt;
  std::optional<int> best;
  for (const auto& card : cards_) {
    auto v = read_gpu_busy(card);
    // The busiest card wins: 5 and 60 give 60. Unreadable cards are passed over, and if none can
    // be read the result is empty.
    if (v && (!best || *v > *best)) best = v;
  }
  return best;
}

// One instance for the process, so that callers share the cache and the previous CPU counters; a
// fresh Sampler would report 0 CPU first.
Sampler& system_sampler() {
  static Sampler sampler("/", steady_ns);
  return sampler;
}

}  // namespace wombi::stats
