// The text a pet page sends about the pictures the host draws for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "characters/characters.h"
#include "pictures/picture_state.h"

namespace wombi::pictures {
namespace {

// Feeds JSON texts to parse_picture_message and checks the result, which holds either a parsed
// message or an error. One test reads a full picture, one checks what stays empty or takes a
// default when a key is absent, one reads a path of steps, and the last goes through texts that
// must be refused. The path test and many of the refusals build their text with shown_with, which
// starts from one valid picture and swaps or drops a single key, so the outcome hangs on that key.
const char* kWalking = R"({"view": "small", "pictures": {"pet": {
  "shown": true, "asset": "assets/pets/cat_orange/walk.webp", "box": [100, 1300.5, 288, 162], "pivot": [244, 1381.5],
  "dpr": 1, "mirror": true, "tilt": 0.25, "opacity": 0.5, "loop": false, "play": 3, "rate": 1.5, "anim": "breathe",
  "motion": {"vx": -50, "vy": 0, "every": 40, "steps": 12}}}})";

// Mirror, tilt, opacity, loop, rate and anim all differ here from the defaults checked in the next
// test, so a parser that skipped one of them would fail.
TEST(PictureMessage, ReadsEveryField) {
  auto m = parse_picture_message(kWalking);
  // This has to be an ASSERT: the lines below dereference m, which holds no message after a
  // refusal. The error text is printed only on failure.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->view, ViewSize::small);
  ASSERT_EQ(m->pictures.size(), 1u);
  // Two steps: at() throws if the name is not in the map, and the star opens the optional stored
  // under it, which is empty for a picture sent as null. The reference points into m, so m must
  // outlive it.
  const PictureState& s = *m->pictures.at("pet");
  EXPECT_TRUE(s.shown);
  EXPECT_EQ(s.source.asset, "assets/pets/cat_orange/walk.webp");
  // For an asset the key is the bare path. A character's file gets a prefix instead, as checked
  // further down.
  EXPECT_EQ(s.source.key(), "assets/pets/cat_orange/walk.webp");
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 1300.5);
  EXPECT_EQ(s.width, 288);
  EXPECT_EQ(s.height, 162);
  EXPECT_EQ(s.pivot_x, 244);
  EXPECT_TRUE(s.mirror);
  // Exact comparison works because 0.25, 0.5, 1.5 and 1300.5 have exact binary values. A value
  // such as 0.1 would depend on both sides rounding alike.
  EXPECT_EQ(s.tilt, 0.25);
  EXPECT_EQ(s.opacity, 0.5);
  // loop is an optional, so this passes only if it holds false. An empty one, meaning the page did
  // not say, would not compare equal.
  EXPECT_EQ(s.loop, false);
  EXPECT_EQ(s.play, 3);
  EXPECT_EQ(s.rate, 1.5);
  EXPECT_EQ(s.anim, Anim::breathe);
  // The order is vx, vy, every, steps.
  EXPECT_EQ(s.motion, (Motion{-50, 0, 40, 12}));
}

TEST(PictureMessage, LeavesOutWhatTheMessageLeavesOut) {
  const struct {
    const char* text;
    size_t pictures;
    std::optional<ViewSize> view;
    // The defaults let a row leave out the last two columns when it expects neither a watch nor a
    // ground request.
    bool watch = false;
    bool ground = false;
  } cases[] = {
      {R"({})", 0, std::nullopt},
      {R"({"view": "full"})", 0, ViewSize::full},
      {R"({"view": [10, -20, 300, 40]})", 0, ViewSize::box},
      {R"({"pictures": {"visitor": null}})", 1, std::nullopt},
      {R"({"pictures": {"pet": {"shown": false}, "visitor": null}})", 2, std::nullopt},
      {R"({"watch": {"body": [160, 120]}})", 0, std::nullopt, true},
      {R"({"watch": {"body": [160, 120], "extra": [[120, 10, 24, 24]]}})", 0, std::nullopt, true},
      {R"({"ground": true})", 0, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto m = parse_picture_message(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    // The count includes pictures sent as null, so a text with only "visitor": null gives 1, not
    // 0.
    EXPECT_EQ(m->pictures.size(), c.pictures) << c.text;
    EXPECT_EQ(m->view, c.view) << c.text;
    EXPECT_EQ(m->watch.has_value(), c.watch) << c.text;
    EXPECT_EQ(m->ground, c.ground) << c.text;
  }
  auto watch = parse_picture_message(R"({"watch": {"body": [160, 120], "extra": [[120, 10, 24, 20]]}})");
  // The order matters: the first operand checks that the text was parsed, the second that the
  // message carries a watch. Both must hold before the lines below reach through them.
  ASSERT_TRUE(watch && watch->watch);
  EXPECT_EQ(watch->watch->width, 160);
  EXPECT_EQ(watch->watch->height, 120);
  // The size is asserted first because indexing an empty vector is undefined.
  ASSERT_EQ(watch->watch->extra.size(), 1u);
  EXPECT_EQ(watch->watch->extra[0].x, 120);
  EXPECT_EQ(watch->watch->extra[0].height, 20);
  // A mask: 2048 bytes of bits, row by row, the highest bit first; null
  // takes it away.
  std::string bits(2048, '\0');
  bits[0] = '\x80';
  // A row is 16 bytes, or 128 pixels, so 2048 bytes make 128 rows. Byte 16 * 5 + 1 = 81 is the
  // second byte of row 5 and covers columns 8 to 15; its lowest bit is column 15.
  bits[16 * 5 + 1] = '\x01';
  auto masked = parse_picture_message(R"({"masks": {"pet": ")" + base64(bits) + R"(", "visitor": null}})");
  ASSERT_TRUE(masked) << masked.error();
  const BodyMask& mask = *masked->masks.at("pet");
  EXPECT_TRUE(mask.opaque(0, 0));
  // The clear neighbours matter as much as the set pixels: read lowest bit first, byte 0 would set
  // (7, 0) instead of (0, 0).
  EXPECT_FALSE(mask.opaque(1, 0));
  EXPECT_TRUE(mask.opaque(15, 5));
  EXPECT_FALSE(mask.opaque(15, 6));
  // A null mask keeps its name in the map with an empty value, so it can be told from a mask the
  // message never mentioned.
  EXPECT_FALSE(masked->masks.at("visitor").has_value());
  // Four numbers fill view_box, while view itself becomes ViewSize::box, as the table above
  // checks.
  EXPECT_EQ(parse_picture_message(R"({"view": [10, -20, 300, 40]})")->view_box, (ViewBox{10, -20, 300, 40}));
  auto gone = parse_picture_message(R"({"pictures": {"visitor": null}})");
  EXPECT_FALSE(gone->pictures.at("visitor").has_value());
  // Defaults of a shown picture: facing right, upright, opaque, played as
  // often as the file says, at normal speed, still; the pivot is the box's centre.
  auto plain = parse_picture_message(
      R"({"pictures": {"pet": {"shown": true, "character": "owl", "file": "fly.webp", "box": [0, 0, 100, 50], "dpr": 2}}})");
  ASSERT_TRUE(plain) << plain.error();
  const PictureState& s = *plain->pictures.at("pet");
  EXPECT_EQ(s.source.character, "owl");
  EXPECT_EQ(s.source.file, "fly.webp");
  EXPECT_EQ(s.source.key(), "character:owl/fly.webp");
  EXPECT_FALSE(s.mirror);
  EXPECT_EQ(s.tilt, 0);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_FALSE(s.loop.has_value());
  EXPECT_EQ(s.rate, 1);
  EXPECT_EQ(s.anim, Anim::none);
  EXPECT_FALSE(s.motion);
  // With no pivot sent it is worked out from the box: 0 + 100 / 2 = 50 across and 0 + 50 / 2 = 25
  // down.
  EXPECT_EQ(s.pivot_x, 50);
  EXPECT_EQ(s.pivot_y, 25);
}

// A shown picture of the cat with `key` set to the JSON `value` (null drops it).
std::string shown_with(const std::string& key, const std::string& value) {
  // Each key here has a refusal row that drops or spoils it, apart from shown, whose rows write
  // out their own text. If the base stopped being valid, the refusal rows would pass for the wrong
  // reason, which is why the last test ends by parsing it with a harmless change.
  nlohmann::json pet = {{"shown", true}, {"asset", "assets/pets/cat_orange/walk.webp"}, {"box", {0, 0, 288, 162}}, {"dpr", 1}};
  // The value is JSON text, so a string needs its own quotes inside the raw literal, as in
  // R"("spin")". Malformed text throws here and never reaches the parser under test.
  nlohmann::json v = nlohmann::json::parse(value);
  // Null removes the key, so this helper tests a missing key and cannot send a literal null.
  if (v.is_null()) pet.erase(key);
  else pet[key] = v;
  // The doubled braces matter: a list of pairs that start with a string becomes an object, while a
  // single {"pet", pet} would become an array of two.
  return nlohmann::json{{"pictures", {{"pet", pet}}}}.dump();
}

TEST(PictureMessage, ReadsAPathOfThePagesSteps) {
  // The first run has three numbers and the second a fourth, the optional turn. The motion gives
  // no vx, vy or steps, so those must come back as 0, 0 and empty.
  auto path = parse_picture_message(shown_with("motion", R"({"every": 40, "path": [[2, 0, 30], [1.5, -0.5, 1, 0.2]]})"));
  ASSERT_TRUE(path) << path.error();
  const PictureState& s = *path->pictures.at("pet");
  EXPECT_EQ(s.motion, (Motion{0, 0, 40, std::nullopt}));
  ASSERT_EQ(s.path.size(), 2u);
  EXPECT_EQ(s.path[0], (PathRun{2, 0, 30, std::nullopt}));
  EXPECT_EQ(s.path[1], (PathRun{1.5, -0.5, 1, 0.2}));
}

TEST(PictureMessage, RefusesWhatNoPageMeans) {
  // The brackets balance, so this is well-formed JSON, unlike the "pet walks" row. It nests 23
  // levels: three objects and twenty arrays.
  std::string deep = R"({"pictures": {"pet": {"motion": )" + std::string(20, '[') + std::string(20, ']') + "}}}";
  const struct {
    const char* what;
    // This is an owning string because many rows take the temporary returned by shown_with; a
    // plain pointer into it would dangle once the table is built.
    std::string text;
  } cases[] = {
      {"not JSON", "pet walks"},
      {"not an object", "[1, 2]"},
      {"nested too deep", deep},
      {"too long", std::string(70000, ' ') + "{}"},
      {"an unknown view", R"({"view": "huge"})"},
      {"a watch that is not an object", R"({"watch": true})"},
      {"a ground watch that is not true", R"({"ground": 1})"},
      {"a watch without the body's size", R"({"watch": {"extra": []}})"},
      {"a watch with a negative size", R"({"watch": {"body": [-1, 10]}})"},
      {"an extra rectangle of three numbers", R"({"watch": {"body": [10, 10], "extra": [[1, 2, 3]]}})"},
      {"a mask that is no base64", R"({"masks": {"pet": "not base64!"}})"},
      {"a mask of the wrong size", R"({"masks": {"pet": "AAAA"}})"},
      {"a mask that is a number", R"({"masks": {"pet": 7}})"},
      {"a path of no runs", shown_with("motion", R"({"every": 40, "path": []})")},
      {"a path run of two numbers", shown_with("motion", R"({"every": 40, "path": [[1, 2]]})")},
      {"a path run of no steps", shown_with("motion", R"({"every": 40, "path": [[1, 2, 0]]})")},
      {"a path run of half a step", shown_with("motion", R"({"every": 40, "path": [[1, 2, 1.5]]})")},
      {"a path longer than any walk", shown_with("motion", R"({"every": 40, "path": [[1, 0, 6000], [1, 0, 6000]]})")},
      {"a path step across the desktop", shown_with("motion", R"({"every": 40, "path": [[5000, 0, 1]]})")},
      {"a view box of three", R"({"view": [0, 0, 10]})"},
      {"a view box of fractions", R"({"view": [0.5, 0, 10, 10]})"},
      {"an empty view box", R"({"view": [0, 0, 0, 10]})"},
      {"a view box far off", R"({"view": [1000000, 0, 10, 10]})"},
      {"pictures not an object", R"({"pictures": [1]})"},
      {"a name with a capital", R"({"pictures": {"Pet": null}})"},
      {"a name with a slash", R"({"pictures": {"a/b": null}})"},
      {"too many pictures",
       R"({"pictures": {"a": null, "b": null, "c": null, "d": null, "e": null, "f": null, "g": null, "h": null, "i": null}})"},
      {"a picture that is a number", R"({"pictures": {"pet": 3}})"},
      {"shown missing", R"({"pictures": {"pet": {"dpr": 1}}})"},
      {"shown as text", R"({"pictures": {"pet": {"shown": "yes"}}})"},
      {"no file", R"({"pictures": {"pet": {"shown": true, "box": [0, 0, 1, 1], "dpr": 1}}})"},
      {"an asset and a character", shown_with("character", R"("x")")},
      {"no dpr", shown_with("dpr", "null")},
      {"no box", shown_with("box", "null")},
      {"an asset outside the assets", shown_with("asset", R"("../secret.webp")")},
      {"an asset going up", shown_with("asset", R"("assets/../../x.webp")")},
      {"an asset that is no WebP", shown_with("asset", R"("assets/pets/cat_orange/manifest.json")")},
      {"an asset with a double slash", shown_with("asset", R"("assets//x.webp")")},
      {"a file going up", R"({"pictures": {"pet": {"shown": true, "character": "x", "file": "../a.webp", "box": [0, 0, 1, 1], "dpr": 1}}})"},
      {"a file in a folder", R"({"pictures": {"pet": {"shown": true, "character": "x", "file": "a/b.webp", "box": [0, 0, 1, 1], "dpr": 1}}})"},
      {"a character id with a slash", R"({"pictures": {"pet": {"shown": true, "character": "x/y", "file": "a.webp", "box": [0, 0, 1, 1], "dpr": 1}}})"},
      {"a video file", R"({"pictures": {"pet": {"shown": true, "character": "x", "file": "a.webm", "box": [0, 0, 1, 1], "dpr": 1}}})"},
      {"box of three", shown_with("box", R"([0, 0, 1])")},
      {"box with text", shown_with("box", R"([0, 0, "1", 1])")},
      {"an empty box", shown_with("box", R"([0, 0, 0, 10])")},
      {"a negative width", shown_with("box", R"([0, 0, -5, 10])")},
      {"a box far off", shown_with("box", R"([1e9, 0, 10, 10])")},
      {"a picture larger than any screen", shown_with("box", R"([0, 0, 9000, 10])")},
      {"dpr zero", shown_with("dpr", R"(0)")},
      {"dpr huge", shown_with("dpr", R"(100)")},
      {"mirror as a number", shown_with("mirror", R"(1)")},
      {"tilt of many turns", shown_with("tilt", R"(100)")},
      {"opacity above one", shown_with("opacity", R"(1.5)")},
      {"play negative", shown_with("play", R"(-1)")},
      {"play a fraction", shown_with("play", R"(1.5)")},
      {"rate zero", shown_with("rate", R"(0)")},
      {"an unknown animation", shown_with("anim", R"("spin")")},
      {"motion not an object", shown_with("motion", R"(5)")},
      {"motion without a step", shown_with("motion", R"({"vx": 1, "vy": 0})")},
      {"motion every zero ms", shown_with("motion", R"({"vx": 1, "vy": 0, "every": 0})")},
      {"motion at light speed", shown_with("motion", R"({"vx": 1e12, "vy": 0, "every": 40})")},
      {"motion with steps below none", shown_with("motion", R"({"vx": 1, "vy": 0, "every": 40, "steps": -1})")},
      {"a pivot of one number", shown_with("pivot", R"([1])")},
  };
  // EXPECT lets the loop go on, so one run lists every text wrongly accepted. Only the refusal is
  // checked, not the wording of the error.
  for (const auto& c : cases) {
    auto m = parse_picture_message(c.text);
    EXPECT_FALSE(m) << c.what << ": " << c.text;
  }
  // The table's own base message is sound.
  EXPECT_TRUE(parse_picture_message(shown_with("mirror", R"(true)"))) << shown_with("mirror", R"(true)");
}

}  // namespace
}  // namespace wombi::pictures
