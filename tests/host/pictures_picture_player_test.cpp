// A picture as the host plays it: frames at the file's timing, the page's
// changes shown without an empty frame, placed, mirrored, tilted and moved
// as the page says.
#include <gtest/gtest.h>

#include <cmath>

#include "pictures/picture_player.h"

namespace wombi::pictures {
namespace {

std::shared_ptr<const Frames> frames_of(Size size, std::vector<int> durations, int loop_count = 0) {
  auto f = std::make_shared<Frames>();
  f->loop_count = loop_count;
  f->size = size;
  f->source = size;
  for (int d : durations) f->frames.push_back({std::vector<uint8_t>(static_cast<size_t>(size.width) * size.height * 4), d});
  return f;
}

PictureState shown(const std::string& asset, double x, double y, double w, double h) {
  PictureState s;
  s.shown = true;
  s.source.asset = asset;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.pivot_x = x + w / 2;
  s.pivot_y = y + h / 2;
  return s;
}

// A player showing `s` with `frames` from time 0.
PicturePlayer playing(const PictureState& s, std::shared_ptr<const Frames> frames) {
  PicturePlayer p;
  auto need = p.want(s, 0);
  EXPECT_TRUE(need);
  EXPECT_TRUE(p.ready(*need, std::move(frames), 0));
  return p;
}

const char* kWalk = "assets/pets/cat_orange/walk.webp";
const char* kSit = "assets/pets/cat_orange/sit.webp";
const char* kEat = "assets/pets/cat_orange/eat.webp";

TEST(PicturePlayer, PlaysFramesAtTheFilesTiming) {
  auto p = playing(shown(kWalk, 0, 0, 8, 4), frames_of({8, 4}, {100, 250, 100}));
  const struct {
    int64_t at;
    int frame;
    int64_t next;
  } cases[] = {{0, 0, 100}, {99, 0, 100}, {100, 1, 350}, {349, 1, 350}, {350, 2, 450}, {450, 0, 550}, {4500, 0, 4600}};
  for (const auto& c : cases) {
    EXPECT_EQ(p.at(c.at).frame, c.frame) << "at " << c.at;
    EXPECT_EQ(p.next_change(c.at), c.next) << "at " << c.at;
  }
}

TEST(PicturePlayer, AOneShotHoldsItsLastFrameUntilPlayedAgain) {
  PictureState once = shown(kWalk, 0, 0, 8, 4);
  once.loop = false;
  auto p = playing(once, frames_of({8, 4}, {100, 100}));
  EXPECT_EQ(p.at(150).frame, 1);
  EXPECT_EQ(p.at(5000).frame, 1);
  EXPECT_EQ(p.next_change(5000), PicturePlayer::kNever);
  // The same play number again changes nothing; a new one plays it again.
  p.want(once, 6000);
  EXPECT_EQ(p.at(6000).frame, 1);
  once.play = 1;
  p.want(once, 7000);
  EXPECT_EQ(p.at(7000).frame, 0);
  EXPECT_EQ(p.at(7100).frame, 1);
  // A new play number while it still plays lets it play on.
  once.play = 2;
  p.want(once, 7050);
  EXPECT_EQ(p.at(7100).frame, 1);
}

TEST(PicturePlayer, PlaysAsOftenAsTheFileSaysUnlessThePageSays) {
  PictureState s = shown(kWalk, 0, 0, 8, 4);
  auto twice = playing(s, frames_of({8, 4}, {100, 100}, 2));
  EXPECT_EQ(twice.at(250).frame, 0);  // the second round
  EXPECT_FALSE(twice.ended(399));
  EXPECT_TRUE(twice.ended(400));
  EXPECT_EQ(twice.at(400).frame, 1);
  EXPECT_EQ(twice.at(9000).frame, 1);
  EXPECT_EQ(twice.next_change(400), PicturePlayer::kNever);
  // A page that wants it without end, or once, has its way.
  s.loop = true;
  auto forever = playing(s, frames_of({8, 4}, {100, 100}, 2));
  EXPECT_EQ(forever.at(450).frame, 0);
  EXPECT_FALSE(forever.ended(9000));
  s.loop = false;
  auto once = playing(s, frames_of({8, 4}, {100, 100}, 0));
  EXPECT_TRUE(once.ended(200));
  EXPECT_EQ(once.at(250).frame, 1);
}

TEST(PicturePlayer, PlaybackSpeedFollowsThePageWithoutAJump) {
  PictureState s = shown(kWalk, 0, 0, 8, 4);
  s.rate = 2;
  auto p = playing(s, frames_of({8, 4}, {100, 100, 100, 100}));
  EXPECT_EQ(p.at(50).frame, 1);
  EXPECT_EQ(p.next_change(50), 100);
  s.rate = 0.5;
  p.want(s, 120);  // at clip position 240
  EXPECT_EQ(p.at(120).frame, 2);
  EXPECT_EQ(p.next_change(120), 240);
}

TEST(PicturePlayer, ANewPictureReplacesTheOldOnlyOnceItsFramesAreReady) {
  auto p = playing(shown(kWalk, 0, 0, 8, 4), frames_of({8, 4}, {100, 100, 100}));
  PictureState sit = shown(kSit, 0, 0, 8, 4);
  sit.mirror = true;
  auto need = p.want(sit, 150);
  ASSERT_TRUE(need);
  EXPECT_EQ(need->source.asset, kSit);
  // Asked once, however often the page repeats itself meanwhile.
  EXPECT_FALSE(p.want(sit, 160));
  // Until then the old picture goes on, as it was, never an empty frame.
  EXPECT_TRUE(p.visible());
  EXPECT_EQ(p.state().source.asset, kWalk);
  EXPECT_FALSE(p.at(170).mirror);
  EXPECT_EQ(p.at(170).frame, 1);
  // Ready: the new one from its first frame, mirrored from the same moment.
  ASSERT_TRUE(p.ready(*need, frames_of({8, 4}, {500, 500}), 180));
  EXPECT_EQ(p.state().source.asset, kSit);
  EXPECT_EQ(p.at(180).frame, 0);
  EXPECT_TRUE(p.at(180).mirror);
  EXPECT_FALSE(p.pending());
}

TEST(PicturePlayer, FramesThePageNoLongerWantsAreNotShown) {
  auto p = playing(shown(kWalk, 0, 0, 8, 4), frames_of({8, 4}, {100}));
  auto need = p.want(shown(kSit, 0, 0, 8, 4), 10);
  ASSERT_TRUE(need);
  // The page went back to the picture on screen before the new one came.
  EXPECT_FALSE(p.want(shown(kWalk, 0, 0, 8, 4), 20));
  EXPECT_FALSE(p.ready(*need, frames_of({8, 4}, {100}), 30));
  EXPECT_EQ(p.state().source.asset, kWalk);
  // A failure keeps what is shown.
  auto again = p.want(shown(kSit, 0, 0, 8, 4), 40);
  ASSERT_TRUE(again);
  p.failed(*again);
  EXPECT_EQ(p.state().source.asset, kWalk);
  EXPECT_FALSE(p.pending());
  // Asked for one clip and then another: the first one's frames, come late,
  // never show; the old picture stays until the last one asked is ready.
  auto first = p.want(shown(kSit, 0, 0, 8, 4), 50);
  auto second = p.want(shown(kEat, 0, 0, 8, 4), 60);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(p.ready(*first, frames_of({8, 4}, {100}), 70));
  EXPECT_EQ(p.state().source.asset, kWalk);
  EXPECT_TRUE(p.visible());
  EXPECT_TRUE(p.ready(*second, frames_of({8, 4}, {100}), 80));
  EXPECT_EQ(p.state().source.asset, kEat);
}

TEST(PicturePlayer, HiddenAndShownAgain) {
  PictureState s = shown(kWalk, 0, 0, 8, 4);
  auto p = playing(s, frames_of({8, 4}, {100, 100}));
  PictureState hidden;
  EXPECT_FALSE(p.want(hidden, 150));
  EXPECT_FALSE(p.visible());
  EXPECT_EQ(p.next_change(150), PicturePlayer::kNever);
  // The same picture again needs no new frames and starts from its first.
  EXPECT_FALSE(p.want(s, 1150));
  EXPECT_TRUE(p.visible());
  EXPECT_EQ(p.at(1150).frame, 0);
}

TEST(PicturePlayer, PlacesTheFrameAsTheStyleSheetPlacesAPicture) {
  const struct {
    const char* what;
    double x, y, w, h, dpr;
    Size frames;
    bool mirror;
    double pivot_x;  // NAN: the box's centre
    Rect want;
  } cases[] = {
      {"the box", 100, 200, 8, 4, 1, {8, 4}, false, NAN, {100, 200, 8, 4}},
      {"a wider box: centred", 100, 200, 16, 4, 1, {8, 4}, false, NAN, {104, 200, 8, 4}},
      {"a taller box: on its bottom", 100, 200, 8, 10, 1, {8, 4}, false, NAN, {100, 206, 8, 4}},
      {"mirrored about the box's centre", 100, 200, 8, 4, 1, {8, 4}, true, NAN, {100, 200, 8, 4}},
      {"mirrored about a point left of it", 100, 200, 8, 4, 1, {8, 4}, true, 90, {72, 200, 8, 4}},
      {"device pixels", 10, 20, 8, 4, 2, {16, 8}, false, NAN, {20, 40, 16, 8}},
  };
  for (const auto& c : cases) {
    PictureState s = shown(kWalk, c.x, c.y, c.w, c.h);
    s.dpr = c.dpr;
    s.mirror = c.mirror;
    if (!std::isnan(c.pivot_x)) s.pivot_x = c.pivot_x;
    auto p = playing(s, frames_of(c.frames, {100}));
    Placement at = p.at(0);
    EXPECT_TRUE(at.plain) << c.what;
    EXPECT_EQ(at.mirror, c.mirror) << c.what;
    EXPECT_EQ(at.window, c.want) << c.what;
  }
}

TEST(PicturePlayer, TheWindowHoldsOnlyTheDrawnPartOfTheFrames) {
  PictureState s = shown(kWalk, 100, 200, 8, 4);
  auto fr = std::make_shared<Frames>(*frames_of({8, 4}, {100}));
  fr->drawn = Rect{1, 1, 3, 2};
  auto p = playing(s, fr);
  Placement at = p.at(0);
  ASSERT_TRUE(at.plain);
  EXPECT_EQ(at.window, (Rect{101, 201, 3, 2}));
  EXPECT_EQ(at.part, (Rect{1, 1, 3, 2}));
  double fx, fy;
  at.to_frame.apply(0.5, 0.5, fx, fy);
  EXPECT_NEAR(fx, 1.5, 1e-9);
  EXPECT_NEAR(fy, 1.5, 1e-9);
  // Mirrored about the box's centre, the part comes from the other side.
  s.mirror = true;
  p.want(s, 10);
  at = p.at(10);
  EXPECT_EQ(at.window, (Rect{104, 201, 3, 2}));
  at.to_frame.apply(0.5, 0.5, fx, fy);
  EXPECT_NEAR(fx, 3.5, 1e-9);
  // Turned, the window bounds the turned part, not the turned frame.
  s.mirror = false;
  s.tilt = std::acos(-1.0) / 2;
  p.want(s, 20);
  at = p.at(20);
  ASSERT_FALSE(at.plain);
  EXPECT_EQ(at.window.width, 2);
  EXPECT_EQ(at.window.height, 3);
}

TEST(PicturePlayer, MovesInTheStepsThePageGaveTwoAtATime) {
  PictureState s = shown(kWalk, 100, 0, 8, 4);
  s.motion = Motion{-50, 0, 40, std::nullopt};
  auto p = playing(s, frames_of({8, 4}, {100000}));
  const struct {
    int64_t at;
    int x;
  } cases[] = {{0, 100}, {40, 100}, {79, 100}, {80, 96}, {159, 96}, {160, 92}, {1000, 52}};
  for (const auto& c : cases) EXPECT_EQ(p.at(c.at).window.x, c.x) << "at " << c.at;
  EXPECT_EQ(p.next_change(0), 80);
  EXPECT_EQ(p.next_change(41), 80);
  EXPECT_EQ(p.next_change(80), 160);
  // The next message says where the box is now and starts the steps again.
  s.x = 97;
  s.motion = std::nullopt;
  p.want(s, 90);
  EXPECT_EQ(p.at(500).window.x, 97);
  EXPECT_EQ(p.next_change(500), PicturePlayer::kNever);
  // A walk the page knows ends: so many steps, then it stands there, the
  // odd last step taken alone.
  s.motion = Motion{50, 0, 40, 3};
  p.want(s, 1000);
  EXPECT_EQ(p.at(1079).window.x, 97);
  EXPECT_EQ(p.at(1080).window.x, 97 + 4);
  EXPECT_EQ(p.next_change(1080), 1120);
  EXPECT_EQ(p.at(1120).window.x, 97 + 6);
  EXPECT_EQ(p.at(5000).window.x, 97 + 6);
  EXPECT_EQ(p.next_change(1121), PicturePlayer::kNever);
}

TEST(PicturePlayer, FollowsThePathOfThePagesOwnStepsAndStandsAtItsEnd) {
  PictureState s = shown(kWalk, 100, 50, 8, 4);
  // Two steps of 2 px right, then three of 3 px up turned by 0.1, then one
  // back; steps this long are moved one at a time.
  s.motion = Motion{0, 0, 40, std::nullopt};
  s.path = {{2, 0, 2, std::nullopt}, {0, -3, 3, 0.1}, {-1, 0, 1, std::nullopt}};
  s.dpr = 2;
  auto p = playing(s, frames_of({16, 8}, {100000}));
  const struct {
    int64_t at;
    int x, y;
    bool turned;
  } cases[] = {{0, 200, 100, false}, {39, 200, 100, false}, {40, 204, 100, false}, {80, 208, 100, false},
               {120, 208, 94, true}, {160, 208, 88, true}, {200, 208, 82, true}, {240, 206, 82, true}, {5000, 206, 82, true}};
  for (const auto& c : cases) {
    Placement pl = p.at(c.at);
    if (c.turned) {
      ASSERT_FALSE(pl.plain) << "at " << c.at;
      // Turned about the pivot, which rides with the box.
      double cx = pl.window.x + pl.window.width / 2.0, cy = pl.window.y + pl.window.height / 2.0;
      EXPECT_NEAR(cx, c.x + 8, 1) << "at " << c.at;
      EXPECT_NEAR(cy, c.y + 4, 1) << "at " << c.at;
    } else {
      EXPECT_TRUE(pl.plain) << "at " << c.at;
      EXPECT_EQ(pl.window.x, c.x) << "at " << c.at;
      EXPECT_EQ(pl.window.y, c.y) << "at " << c.at;
    }
    auto moved = p.moved_by(c.at);
    EXPECT_EQ(moved.x, c.x - 200) << "at " << c.at;
    EXPECT_EQ(moved.y, c.y - 100) << "at " << c.at;
  }
  EXPECT_EQ(p.next_change(0), 40);
  EXPECT_EQ(p.next_change(80), 120);
  EXPECT_EQ(p.next_change(200), 240);
  EXPECT_EQ(p.next_change(240), PicturePlayer::kNever);
  // A walk's short steps go two at a time.
  s.path = {{1, 0, 10, std::nullopt}};
  s.tilt = 0;
  auto walk = playing(s, frames_of({16, 8}, {100000}));
  EXPECT_EQ(walk.next_change(0), 80);
  EXPECT_EQ(walk.at(79).window.x, 200);
  EXPECT_EQ(walk.at(80).window.x, 204);
}

TEST(PicturePlayer, AnAnimatedWalkMovesWhenItsFrameChanges) {
  PictureState s = shown(kWalk, 100, 0, 8, 4);
  s.motion = Motion{-50, 0, 40, std::nullopt};
  auto p = playing(s, frames_of({8, 4}, {125, 125, 125, 125}));
  // Every step taken by the frame's start, and no move between frames.
  const struct {
    int64_t at;
    int x;
    int64_t next;
  } cases[] = {{0, 100, 125}, {80, 100, 125}, {124, 100, 125}, {125, 94, 250}, {249, 94, 250}, {250, 88, 375}};
  for (const auto& c : cases) {
    EXPECT_EQ(p.at(c.at).window.x, c.x) << "at " << c.at;
    EXPECT_EQ(p.next_change(c.at), c.next) << "at " << c.at;
  }
  // A walk that ends stops where the page said, at the next frame.
  s.x = 88;
  s.motion = Motion{-50, 0, 40, 2};
  p.want(s, 260);
  EXPECT_EQ(p.at(374).window.x, 88);
  EXPECT_EQ(p.at(375).window.x, 84);
  EXPECT_EQ(p.at(2000).window.x, 84);
}

TEST(PicturePlayer, SlowFramesAndLongStridesKeepTheirOwnMoves) {
  const struct {
    std::vector<int> frames;
    Motion m;
    int64_t first;  // the first move
  } cases[] = {
      {{200, 200}, Motion{-50, 0, 40, std::nullopt}, 80},    // frames too far apart
      {{125, 125}, Motion{-100, 0, 40, std::nullopt}, 40},   // 12.5 px a frame
  };
  for (const auto& c : cases) {
    PictureState s = shown(kWalk, 100, 0, 8, 4);
    s.motion = c.m;
    auto p = playing(s, frames_of({8, 4}, c.frames));
    EXPECT_EQ(p.next_change(0), c.first) << c.frames[0] << " " << c.m.vx;
    EXPECT_NE(p.at(c.first).window.x, 100) << c.frames[0] << " " << c.m.vx;
  }
}

TEST(PicturePlayer, ATurnedPictureGlidingByFractionsOfAPixelMovesWithoutANewDrawing) {
  PictureState s = shown(kWalk, 0.3, 0, 8, 4);
  s.tilt = 0.2;
  s.motion = Motion{30.3, -10.1, 66, std::nullopt};
  auto p = playing(s, frames_of({8, 4}, {100000}));
  Placement first = p.at(0);
  ASSERT_FALSE(first.plain);
  for (int64_t t : {66, 132, 660}) {
    Placement later = p.at(t);
    EXPECT_EQ(later.to_frame, first.to_frame) << "at " << t;
    EXPECT_EQ(later.window.width, first.window.width);
    EXPECT_NEAR(later.window.x - first.window.x, 30.3 * static_cast<double>(t) / 1000, 0.5) << "at " << t;
  }
}

TEST(PicturePlayer, FastStepsAndGlidesAreMovedOneAtATime) {
  PictureState s = shown(kWalk, 100, 0, 8, 4);
  const struct {
    Motion m;
    int64_t first;  // the first move
  } cases[] = {
      {Motion{-100, 0, 40, std::nullopt}, 40},  // 4 px a step: two would be 8
      {Motion{30, 20, 66, std::nullopt}, 66},   // a glide's step
  };
  for (const auto& c : cases) {
    s.motion = c.m;
    auto p = playing(s, frames_of({8, 4}, {100000}));
    EXPECT_EQ(p.next_change(0), c.first) << c.m.vx;
    EXPECT_NE(p.at(c.first).window.x, 100) << c.m.vx;
  }
}

TEST(PicturePlayer, BreathesAndRocksWithoutEnd) {
  PictureState s = shown(kWalk, 0, 100, 8, 4);
  s.anim = Anim::breathe;
  auto p = playing(s, frames_of({8, 4}, {100000}));
  // Up 4 px and back over 3 s, in steps, every cycle alike.
  const struct {
    int64_t at;
    int y;
  } breath[] = {{0, 100}, {249, 100}, {250, 99}, {1250, 96}, {1600, 96}, {2999, 100}, {3000, 100}, {4250, 96}};
  for (const auto& c : breath) {
    EXPECT_EQ(p.at(c.at).window.y, c.y) << "at " << c.at;
    EXPECT_EQ(p.at(c.at + 3600000).window.y, c.y) << "an hour after " << c.at;
    EXPECT_TRUE(p.at(c.at).plain);
  }
  EXPECT_EQ(p.next_change(0), 250);
  EXPECT_LT(p.next_change(3600000), 3600000 + 300);

  s.anim = Anim::rock;
  p.want(s, 10000);
  EXPECT_TRUE(p.at(10000).plain);  // upright at the start
  Placement tilted = p.at(10500);
  EXPECT_FALSE(tilted.plain);
  // Turned a little: a window a little larger than the frame around it.
  EXPECT_GE(tilted.window.width, 8);
  EXPECT_GT(tilted.window.height, 4);
  EXPECT_LT(p.next_change(3600000 + 10000), 3600000 + 10000 + 400);
}

TEST(PicturePlayer, APulseGrowsThePictureOnceAboutItsCentre) {
  PictureState s = shown(kWalk, 0, 0, 100, 50);
  s.anim = Anim::pulse;
  auto p = playing(s, frames_of({100, 50}, {100000}));
  Placement top = p.at(200);
  EXPECT_FALSE(top.plain);
  EXPECT_EQ(top.window, (Rect{-7, -4, 114, 58}));
  EXPECT_TRUE(p.at(400).plain);
  EXPECT_EQ(p.at(400).window, (Rect{0, 0, 100, 50}));
  EXPECT_EQ(p.next_change(400), PicturePlayer::kNever);
}

TEST(PicturePlayer, TiltTurnsThePictureAboutThePivot) {
  PictureState s = shown(kWalk, 0, 0, 8, 4);
  s.tilt = std::acos(-1.0) / 2;  // a quarter turn clockwise
  auto p = playing(s, frames_of({8, 4}, {100}));
  Placement at = p.at(0);
  ASSERT_FALSE(at.plain);
  EXPECT_EQ(at.window, (Rect{2, -2, 4, 8}));
  // The window's top-right pixel shows the frame's top-left one.
  double fx, fy;
  at.to_frame.apply(3.5, 0.5, fx, fy);  // window pixel centre (3.5, 0.5)
  EXPECT_NEAR(fx, 0.5, 1e-9);
  EXPECT_NEAR(fy, 0.5, 1e-9);
  // Mirrored too: the mirror comes before the tilt, as the page's layers do.
  s.mirror = true;
  p.want(s, 10);
  at = p.at(10);
  at.to_frame.apply(3.5, 0.5, fx, fy);
  EXPECT_NEAR(fx, 7.5, 1e-9);
  EXPECT_NEAR(fy, 0.5, 1e-9);
}

}  // namespace
}  // namespace wombi::pictures
