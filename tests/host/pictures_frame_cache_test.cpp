// Pet pictures decoded once per file and size: frames in order with their
// durations, scaled as they are shown, within the cache's bound.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "pictures/frame_cache.h"

namespace wombi::pictures {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(WOMBI_SOURCE_DIR) + "/tests/host/fixtures/pictures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// three.webp: 8x4, opaque red for 100 ms, opaque green for 250 ms, then blue
// at half alpha for 5 ms (which plays as 100 ms). still.webp: 6x6 white at
// half alpha. margin.webp: 8x6, clear but for a red 2x2 square at (2, 1) in
// its first frame and a green pixel at (5, 4) in its second.
struct Bgra {
  int b, g, r, a;
};

// A pixel of frame `i` at (x, y) of the whole frame, which keeps only its
// drawn part.
Bgra pixel(const Frames& fr, size_t i, int x, int y) {
  const Rect& d = fr.drawn;
  if (x < d.x || y < d.y || x >= d.x + d.width || y >= d.y + d.height) return {0, 0, 0, 0};
  const uint8_t* p = fr.frames[i].pixels.data() + (static_cast<size_t>(y - d.y) * d.width + (x - d.x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(Bgra got, Bgra want, const std::string& what) {
  EXPECT_NEAR(got.b, want.b, 2) << what;
  EXPECT_NEAR(got.g, want.g, 2) << what;
  EXPECT_NEAR(got.r, want.r, 2) << what;
  EXPECT_NEAR(got.a, want.a, 2) << what;
}

TEST(FrameCache, DecodesEveryFrameInOrderWithItsDuration) {
  auto frames = decode_webp(fixture("three.webp"));
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size, (Size{8, 4}));
  EXPECT_EQ(frames->source, (Size{8, 4}));
  ASSERT_EQ(frames->frames.size(), 3u);
  const int durations[] = {100, 250, 100};
  // Premultiplied BGRA: half-alpha blue is 128 blue at alpha 128.
  const Bgra colours[] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {128, 0, 0, 128}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames->frames[i].duration_ms, durations[i]) << "frame " << i;
    EXPECT_EQ(frames->frames[i].pixels.size(), 8u * 4u * 4u);
    expect_near(pixel(*frames, i, 7, 3), colours[i], "frame " + std::to_string(i));
  }
  EXPECT_EQ(frames->total_ms(), 450);
  EXPECT_EQ(frames->loop_count, 0);  // without end
  // twice.webp: two frames, played twice.
  auto twice = decode_webp(fixture("twice.webp"));
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->loop_count, 2);
}

TEST(FrameCache, AStillPictureIsOneFrame) {
  auto frames = decode_webp(fixture("still.webp"));
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->frames.size(), 1u);
  expect_near(pixel(*frames, 0, 3, 3), {128, 128, 128, 128}, "half-alpha white");
}

TEST(FrameCache, ScalesEveryFrameToTheSizeAskedFor) {
  auto frames = decode_webp(fixture("three.webp"), {4, 2});
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size, (Size{4, 2}));
  EXPECT_EQ(frames->source, (Size{8, 4}));
  for (const auto& f : frames->frames) EXPECT_EQ(f.pixels.size(), 4u * 2u * 4u);
  expect_near(pixel(*frames, 1, 3, 1), {0, 255, 0, 255}, "green stays green");
}

TEST(FrameCache, RefusesWhatIsNoWebP) {
  std::string three = fixture("three.webp");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a picture at all"},
      {"a RIFF header only", three.substr(0, 12)},
      {"cut before the first frame", three.substr(0, 40)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_webp(c.bytes)) << c.what;
}

TEST(FrameCache, ScalingAveragesWhenShrinkingAndKeepsColoursPremultiplied) {
  // Two pixels, opaque red and transparent: one half-alpha red pixel.
  const uint8_t two[] = {0, 0, 255, 255, 0, 0, 0, 0};
  auto one = scale_bgra(two, {2, 1}, {1, 1});
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[2], 128);
  EXPECT_EQ(one[3], 128);
  // Growing a single pixel gives that pixel everywhere.
  const uint8_t blue[] = {200, 0, 0, 200};
  auto grown = scale_bgra(blue, {1, 1}, {3, 2});
  ASSERT_EQ(grown.size(), 3u * 2u * 4u);
  for (size_t i = 0; i < grown.size(); i += 4) {
    EXPECT_EQ(grown[i], 200);
    EXPECT_EQ(grown[i + 3], 200);
  }
}

TEST(FrameCache, TheDrawnPartHoldsEveryPixelNotClearInAnyFrame) {
  // 4x3 frames, one pixel of alpha each (a clear pixel's colour is never read).
  auto frame = [](int x, int y, uint8_t alpha) {
    std::vector<uint8_t> px(4 * 3 * 4, 0);
    px[static_cast<size_t>(y * 4 + x) * 4 + 3] = alpha;
    return px;
  };
  const auto a = frame(1, 0, 255), b = frame(3, 2, 1), clear = frame(0, 0, 0);
  EXPECT_EQ(drawn_part(a.data(), {4, 3}, std::nullopt), (Rect{1, 0, 1, 1}));
  EXPECT_EQ(drawn_part(b.data(), {4, 3}, Rect{1, 0, 1, 1}), (Rect{1, 0, 3, 3}));
  EXPECT_EQ(drawn_part(clear.data(), {4, 3}, Rect{1, 0, 1, 1}), (Rect{1, 0, 1, 1}));
  EXPECT_EQ(drawn_part(clear.data(), {4, 3}, std::nullopt).width, 0);
  // An opaque picture is drawn all over.
  auto three = decode_webp(fixture("three.webp"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->drawn, (Rect{0, 0, 8, 4}));
}

TEST(FrameCache, KeepsOnlyTheDrawnPartOfEveryFrame) {
  auto frames = decode_webp(fixture("margin.webp"));
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->size, (Size{8, 6}));
  EXPECT_EQ(frames->drawn, (Rect{2, 1, 4, 4}));
  ASSERT_EQ(frames->frames.size(), 2u);
  for (const auto& f : frames->frames) EXPECT_EQ(f.pixels.size(), 4u * 4u * 4u);
  EXPECT_EQ(frames->bytes(), 2u * 4u * 4u * 4u);
  expect_near(pixel(*frames, 0, 2, 1), {0, 0, 255, 255}, "red in the first");
  expect_near(pixel(*frames, 0, 3, 2), {0, 0, 255, 255}, "red in the first");
  expect_near(pixel(*frames, 0, 5, 4), {0, 0, 0, 0}, "clear in the first");
  expect_near(pixel(*frames, 1, 5, 4), {0, 255, 0, 255}, "green in the second");
  expect_near(pixel(*frames, 1, 2, 1), {0, 0, 0, 0}, "clear in the second");
}

TEST(FrameCache, FitsThePictureInsideItsBox) {
  const struct {
    Size source, box, want;
  } cases[] = {
      {{512, 288}, {288, 162}, {288, 162}},   // the cat's art in its box
      {{648, 288}, {324, 144}, {324, 144}},   // the fish
      {{1024, 1024}, {160, 160}, {160, 160}},  // a still-image character
      {{512, 288}, {300, 300}, {300, 169}},   // a wider box: as wide as it, shorter
      {{100, 200}, {300, 300}, {150, 300}},   // a taller picture
      {{512, 288}, {0, 0}, {1, 1}},
      {{0, 0}, {100, 100}, {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_inside(c.source, c.box), c.want) << c.source.width << "x" << c.source.height << " in "
                                                     << c.box.width << "x" << c.box.height;
  }
}

struct CountingLoader {
  std::string bytes;
  std::atomic<int> calls{0};
  FrameCache::Loader loader() {
    return [this]() -> std::optional<std::string> {
      ++calls;
      return bytes;
    };
  }
};

TEST(FrameCache, DecodesAFileOncePerSize) {
  FrameCache cache(1 << 20);
  CountingLoader three{fixture("three.webp")};
  auto a = cache.get("three.webp", {8, 4}, three.loader());
  auto b = cache.get("three.webp", {8, 4}, three.loader());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(cache.decodes(), 1u);
  EXPECT_EQ(three.calls.load(), 1);
  // A box of another shape that fits the same size is the same entry.
  ASSERT_TRUE(cache.get("three.webp", {8, 40}, three.loader()));
  EXPECT_EQ(cache.decodes(), 1u);
  // Another size is another decode.
  auto small = cache.get("three.webp", {4, 4}, three.loader());
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->size, (Size{4, 2}));
  EXPECT_EQ(cache.decodes(), 2u);
  EXPECT_EQ(cache.bytes(), (8u * 4u + 4u * 2u) * 4u * 3u);
}

TEST(FrameCache, KeepsWithinItsBoundDroppingTheLeastRecentlyUsed) {
  const size_t one = 8u * 4u * 4u * 3u;  // three.webp at its own size
  FrameCache cache(2 * one);
  CountingLoader three{fixture("three.webp")};
  auto get = [&](const char* name) { return cache.get(name, {8, 4}, three.loader()); };
  ASSERT_TRUE(get("a") && get("b"));
  ASSERT_TRUE(get("a"));  // a is now the most recently used
  ASSERT_TRUE(get("c"));  // so b goes
  EXPECT_EQ(cache.bytes(), 2 * one);
  EXPECT_EQ(cache.decodes(), 3u);
  ASSERT_TRUE(get("a") && get("c"));
  EXPECT_EQ(cache.decodes(), 3u);
  ASSERT_TRUE(get("b"));
  EXPECT_EQ(cache.decodes(), 4u);
  // Frames still drawn somewhere stay valid after they leave the cache.
  FrameCache tiny(1);
  auto held = tiny.get("a", {8, 4}, three.loader());
  ASSERT_TRUE(held);
  ASSERT_TRUE(tiny.get("b", {8, 4}, three.loader()));
  EXPECT_EQ(tiny.bytes(), one);  // the newest alone, even above the bound
  EXPECT_EQ((*held)->frames.size(), 3u);
}

TEST(FrameCache, AFailureIsNotKept) {
  FrameCache cache(1 << 20);
  int calls = 0;
  std::optional<std::string> bytes;
  auto load = [&]() -> std::optional<std::string> {
    ++calls;
    return bytes;
  };
  EXPECT_FALSE(cache.get("late.webp", {8, 4}, load));
  bytes = "garbage";
  EXPECT_FALSE(cache.get("late.webp", {8, 4}, load));
  bytes = fixture("three.webp");
  EXPECT_TRUE(cache.get("late.webp", {8, 4}, load));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cache.decodes(), 1u);
}

TEST(FrameCache, CallersAtOnceShareOneDecode) {
  FrameCache cache(1 << 20);
  CountingLoader three{fixture("three.webp")};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (cache.get("three.webp", {8, 4}, three.loader())) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(cache.decodes(), 1u);
}

}  // namespace
}  // namespace wombi::pictures
