#pragma once
// CPU, memory and GPU load for the head display: read from /proc and /sys
// under a root folder, so tests use fixture trees and a clock of their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/call.h"

namespace wombi::stats {

// SystemStats: each figure 0..100; gpu empty when there is no reading.
struct SystemStats {
  int cpu = 0;
  int ram = 0;
  std::optional<int> gpu;
};

// {"cpu","ram","gpu"} in that order; gpu null when empty.
ojson stats_record(const SystemStats& s);

// Jiffies since boot from the first "cpu" line of /proc/stat. iowait counts
// as idle; guest time is already inside user and nice.
struct CpuSample {
  uint64_t idle = 0;
  uint64_t busy = 0;
  uint64_t total() const { return idle + busy; }
};

std::optional<CpuSample> read_cpu_sample(const std::filesystem::path& root);
// The load between two samples; 0 when the total did not grow.
int cpu_percent(const CpuSample& before, const CpuSample& now);

// Used memory from /proc/meminfo: MemTotal − MemAvailable, or MemTotal −
// (MemFree + Buffers + Cached) on kernels without MemAvailable.
std::optional<int> read_ram_percent(const std::filesystem::path& root);

// The DRM cards (card0, card1, ...; not their connectors) whose driver
// reports a busy percentage.
std::vector<std::filesystem::path> gpu_cards(const std::filesystem::path& root);
// One card's busy percentage, clamped to 0..100. A runtime-suspended card is
// idle and is not read: reading would wake it.
std::optional<int> read_gpu_busy(const std::filesystem::path& card);

// Monotonic nanoseconds.
using Clock = std::function<int64_t()>;
int64_t steady_ns();

// An answer is reused while younger than this, so several pet windows asking
// at once cost one sample.
inline constexpr int64_t kCacheNs = 900'000'000;

// The process-wide sampling state: the cached answer, the previous CPU
// sample and the GPU card list, each behind its own lock.
class Sampler {
 public:
  Sampler(std::filesystem::path root, Clock clock);
  // Never fails: an unreadable CPU or memory figure is 0, the GPU empty.
  SystemStats sample();

 private:
  int sample_cpu();
  std::optional<int> sample_gpu();

  std::filesystem::path root_;
  Clock clock_;

  std::mutex cache_mu_;
  std::optional<SystemStats> cached_;
  int64_t cached_at_ = 0;

  std::mutex cpu_mu_;
  std::optional<CpuSample> prev_cpu_;

  enum class Gpu { unopened, ready, none };
  std::mutex gpu_mu_;
  Gpu gpu_state_ = Gpu::unopened;
  std::vector<std::filesystem::path> cards_;
};

// The program's sampler over the real machine.
Sampler& system_sampler();

}  // namespace wombi::stats
