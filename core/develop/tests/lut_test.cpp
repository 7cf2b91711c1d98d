#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "core/develop/lut_library.hpp"
#include "core/develop/pipeline.hpp"
#include "core/develop/scene.hpp"
#include "core/i18n.hpp"

namespace bfx_core::develop::lut {
namespace {

namespace fs = std::filesystem;

std::string identity_text(int n, std::string head = "") {
  std::string s = head + fmt::format("LUT_3D_SIZE {}\n", n);
  for (const Rgb& c : identity_table(static_cast<std::uint32_t>(n))) s += fmt::format("{} {} {}\n", c[0], c[1], c[2]);
  return s;
}

std::string error_of(std::string_view text) {
  auto r = Lut::parse(text);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().user_message();
}

TEST(CubeParse, IdentityAndShaper) {
  auto lut = Lut::parse(identity_text(2));
  ASSERT_TRUE(lut) << lut.error().user_message();
  const Rgb out = lut->apply({0.25f, 0.5f, 0.75f});
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  EXPECT_FLOAT_EQ(out[2], 0.75f);

  auto one = Lut::parse("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->shaper);
  EXPECT_EQ(one->size, 2u);
  EXPECT_EQ(one->table, identity_table(2));
  const Rgb c = one->apply({1.5f, -0.2f, 0.5f});
  EXPECT_FLOAT_EQ(c[0], 1);
  EXPECT_FLOAT_EQ(c[1], 0);
  EXPECT_FLOAT_EQ(c[2], 0.5f);

  std::string both = "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n0 0 0\n0.5 0.5 0.5\n1 1 1\n";
  for (const Rgb& e : identity_table(2)) both += fmt::format("{} {} {}\n", e[0], e[1], e[2]);
  auto b = Lut::parse(both);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->shaper->size(), 3u);
  EXPECT_EQ(b->table.size(), 8u);
}

TEST(CubeParse, KeywordsTitlesAndLineEndings) {
  auto t = Lut::parse("TITLE \"Warm #2\"\r\n" + identity_text(2));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Warm");
  auto crlf = Lut::parse("LUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1");
  ASSERT_TRUE(crlf);
  auto domain = Lut::parse(identity_text(2, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\nKEYWORD ignored\n"));
  ASSERT_TRUE(domain);
  EXPECT_FLOAT_EQ(domain->apply({1, 1, 1})[0], 0.5f);
}

TEST(CubeParse, Refusals) {
  const std::string frame = "Not a usable .cube LUT (line {}: {}).";
  EXPECT_EQ(error_of("# a\n\nTITLE x\nLUT_3D_SIZE 130\n"), fmt::format(fmt::runtime(frame), 4, "LUT_3D_SIZE"));
  EXPECT_EQ(error_of("\n\n\nLUT_3D_SIZE 33.0\n"), fmt::format(fmt::runtime(frame), 4, "LUT_3D_SIZE"));
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n\n\n\n\n\n\n\n0.1 0.2\n"),
            fmt::format(fmt::runtime(frame), 9, "three numbers expected"));
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n0 0 0 0\n"), fmt::format(fmt::runtime(frame), 2, "three numbers expected"));
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\n0 x 0\n"), fmt::format(fmt::runtime(frame), 2, "three numbers expected"));
  // Beyond a float's range, and beyond a double's too (whose parse then gives no value).
  for (const char* big : {"1e39", "1e400", "-1e400", "1.8e308", "100000000000000000000000000000000000000000",
                          "0.000000000000000000001e500"}) {
    SCOPED_TRACE(big);
    EXPECT_EQ(error_of(fmt::format("LUT_3D_SIZE 2\n0 {} 0\n", big)),
              fmt::format(fmt::runtime(frame), 2, "three numbers expected"));
  }
  EXPECT_EQ(error_of("\xEF\xBB\xBFLUT_3D_SIZE 2\n"), fmt::format(fmt::runtime(frame), 1, "three numbers expected"));
  EXPECT_EQ(error_of(identity_text(2, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0\n")), "The LUT's input range is empty.");
  EXPECT_EQ(error_of("# only a comment\n"), "The file has no LUT_3D_SIZE or LUT_1D_SIZE: not a .cube LUT.");
  std::string short33 = identity_text(33);
  short33.erase(short33.rfind('\n', short33.size() - 2) + 1);
  EXPECT_EQ(error_of(short33), "The LUT has 35936 values where its size says 35937.");
  EXPECT_EQ(error_of("LUT_3D_SIZE 2\nnan 0 0\n"), "The LUT has 0 values where its size says 8.");
  i18n::ThreadLanguage id(i18n::Lang::Indonesian);
  EXPECT_EQ(error_of("LUT_3D_SIZE x\n"), "Bukan LUT .cube yang bisa dipakai (baris 1: LUT_3D_SIZE).");
}

TEST(CubeParse, ValuesTooSmallForAFloatReadAsZero) {
  std::string text = "LUT_3D_SIZE 2\n1e-400 -1e-50 0.0000000000000000000000000000000000000000000001\n";
  for (int i = 1; i < 8; ++i) text += "0 0 0\n";
  auto lut = Lut::parse(text);
  ASSERT_TRUE(lut) << lut.error().user_message();
  EXPECT_EQ(lut->table[0], (Rgb{0, 0, 0}));
  EXPECT_TRUE(std::signbit(lut->table[0][1]));
}

TEST(CubeApply, EdgesOfTheDomain) {
  std::string text = "LUT_3D_SIZE 3\n";
  for (const Rgb& c : identity_table(3)) text += fmt::format("{} {} {}\n", c[0] * 0.5f, c[1], c[2] + 0.1f);
  auto lut = Lut::parse(text);
  ASSERT_TRUE(lut);
  const Rgb top = lut->apply({1, 1, 1});
  EXPECT_FLOAT_EQ(top[0], 0.5f);
  EXPECT_FLOAT_EQ(top[2], 1.1f);  // not clamped
  const Rgb low = lut->apply({-1, -1, -1});
  EXPECT_FLOAT_EQ(low[0], 0);
  EXPECT_FLOAT_EQ(low[2], 0.1f);
  const Rgb mid = lut->apply({0.3f, 0.6f, 0.2f});
  EXPECT_NEAR(mid[0], 0.15f, 1e-6);
  EXPECT_NEAR(mid[1], 0.6f, 1e-6);
  EXPECT_NEAR(mid[2], 0.3f, 1e-6);
}

// A table of random entries (some outside 0 .. 1, as graded LUTs have).
Lut random_lut(std::uint32_t n, std::uint32_t stream) {
  std::mt19937 gen(stream);
  std::uniform_real_distribution<float> entry(-0.1f, 1.1f);
  Lut lut;
  lut.size = n;
  lut.table.resize(std::size_t{n} * n * n);
  for (Rgb& e : lut.table) e = {entry(gen), entry(gen), entry(gen)};
  return lut;
}

// Triples that reach the lookup's edges: 0 and -0, 1, grid points and the
// values just beside them, equal fractions in different cells, values outside
// the domain, NaN and the infinities, every channel against every other (so
// the ties r = g, g = b, r = b and r = g = b all occur); then random triples,
// a third of them with two channels equal.
std::vector<float> edge_triples(const Lut& lut, std::uint32_t stream) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float top = static_cast<float>(lut.size - 1);
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -0.25f, 1.5f, nan, inf, -inf, 1e-30f, std::nextafter(1.0f, 0.0f)};
  for (float cell : {1.0f, top - 1, std::floor(top / 2)}) {
    const float grid = cell / top;
    values.push_back(grid);
    values.push_back(std::nextafter(grid, 0.0f));
    values.push_back(std::nextafter(grid, 2.0f));
    values.push_back((cell + 0.5f) / top);  // fraction 0.5 in cells apart
  }
  const float lo = lut.domain_min[0], span = lut.domain_max[0] - lut.domain_min[0];
  std::vector<float> triples;
  for (float r : values)
    for (float g : values)
      for (float b : values)
        for (float v : {r, g, b}) triples.push_back(v == v && std::isfinite(v) ? lo + v * span : v);
  std::mt19937 gen(stream);
  std::uniform_real_distribution<float> any(lut.domain_min[0] - 0.1f * span, lut.domain_max[0] + 0.1f * span);
  for (int i = 0; i < 20000; ++i) {
    float c[3] = {any(gen), any(gen), any(gen)};
    if (i % 3 == 1) c[gen() % 3] = c[(gen() % 2 + 1) % 3];
    triples.insert(triples.end(), c, c + 3);
  }
  return triples;
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Every available path, over the table, in rows of 0 to 20 triples, one long
// row, and in place: each triple's bits equal `apply`'s, and nothing past a
// row's end is written.
void expect_rows_as_apply(const Lut& lut, const std::vector<float>& in, const std::string& what) {
  const std::size_t count = in.size() / 3;
  std::vector<float> want(in.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb o = lut.apply({in[3 * i], in[3 * i + 1], in[3 * i + 2]});
    std::copy(o.begin(), o.end(), want.begin() + static_cast<std::ptrdiff_t>(3 * i));
  }
  auto first_difference = [&](const float* got, std::size_t from, std::size_t n) -> std::string {
    for (std::size_t j = 0; j < 3 * n; ++j)
      if (bits(got[j]) != bits(want[3 * from + j]))
        return fmt::format("triple {} ({}, {}, {}) channel {}: {} want {}", from + j / 3, in[3 * (from + j / 3)],
                           in[3 * (from + j / 3) + 1], in[3 * (from + j / 3) + 2], j % 3, got[j], want[3 * from + j]);
    return {};
  };
  const float sentinel = -12345.0f;
  for (VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    if (!util::runs(path)) continue;
    const std::string where = fmt::format("{}, path {}", what, static_cast<int>(path));
    std::vector<float> out(in.size(), sentinel);
    lut.apply_rows(in.data(), out.data(), count, path);
    EXPECT_EQ(first_difference(out.data(), 0, count), "") << where << ", one row";
    std::vector<float> same = in;
    lut.apply_rows(same.data(), same.data(), count, path);
    EXPECT_EQ(first_difference(same.data(), 0, count), "") << where << ", in place";
    for (std::size_t n = 0; n <= 20; ++n) {
      for (std::size_t from = 0; from + n <= count; from += 997) {
        std::vector<float> row(3 * n + 3, sentinel);
        lut.apply_rows(in.data() + 3 * from, row.data(), n, path);
        ASSERT_EQ(first_difference(row.data(), from, n), "") << where << ", row of " << n << " from " << from;
        for (std::size_t j = 3 * n; j < row.size(); ++j) ASSERT_EQ(row[j], sentinel) << where << ", row of " << n;
      }
    }
  }
}

TEST(CubeApplyRows, EqualsApplyBitForBit) {
  std::uint32_t stream = 1;
  for (std::uint32_t n : {2u, 17u, 33u, 65u}) {
    for (int k = 0; k < 2; ++k, ++stream) {
      const Lut lut = random_lut(n, stream);
      expect_rows_as_apply(lut, edge_triples(lut, stream), fmt::format("size {} table {}", n, k));
    }
  }
  const Lut identity = [] {
    Lut l;
    l.size = 33;
    l.table = identity_table(33);
    return l;
  }();
  expect_rows_as_apply(identity, edge_triples(identity, 99), "identity 33");
}

TEST(CubeApplyRows, ShaperAndDomainTablesEqualApply) {
  struct Case {
    std::string what;
    Rgb lo, hi;
    bool shaper;
  };
  const Case cases[] = {
      {"domain -0.5 .. 2", {-0.5f, -0.5f, -0.5f}, {2, 2, 2}, false},
      {"domain per channel", {0, 0.1f, -1}, {1, 0.9f, 3}, false},
      {"domain 0 .. 1 but -0 low", {-0.0f, -0.0f, -0.0f}, {1, 1, 1}, false},
      {"shaper", {0, 0, 0}, {1, 1, 1}, true},
      {"shaper and domain", {-0.25f, -0.25f, -0.25f}, {1.25f, 1.25f, 1.25f}, true},
  };
  std::uint32_t stream = 40;
  for (const Case& c : cases) {
    for (std::uint32_t n : {2u, 17u}) {
      Lut lut = random_lut(n, ++stream);
      lut.domain_min = c.lo;
      lut.domain_max = c.hi;
      if (c.shaper) {
        std::mt19937 gen(stream);
        std::uniform_real_distribution<float> curve(0.0f, 1.0f);
        std::vector<Rgb> s(n == 2 ? 9 : 4096);
        for (Rgb& e : s) e = {curve(gen), curve(gen), curve(gen)};
        lut.shaper = std::move(s);
        lut.shaper_min = c.lo;
        lut.shaper_max = c.hi;
      }
      expect_rows_as_apply(lut, edge_triples(lut, stream), fmt::format("{}, size {}", c.what, n));
    }
  }
}

TEST(LutSpaceGuess, Cases) {
  EXPECT_EQ(guess("S Log3 to 709 final"), LutSpace::SLog3);
  EXPECT_EQ(guess("Fuji F-Log"), LutSpace::FLog);
  EXPECT_EQ(guess("F-Log2 look"), LutSpace::FLog2);
  EXPECT_EQ(guess("Canon Cinema Gamut"), LutSpace::CLog2);
  EXPECT_EQ(guess("C-LOG3"), LutSpace::CLog3);
  EXPECT_EQ(guess("Golf Log"), LutSpace::FLog);
  EXPECT_EQ(guess("warm"), LutSpace::Display);
}

// The metadata beside each LUT is read back from files earlier versions
// wrote, and the window's list gives the same words.
TEST(LutMeta, StoredTextAndInfoKeepTheirBytes) {
  const Meta meta{"Warm film", LutSpace::SLog3, true, 33, false, 1700000000000};
  const std::string stored =
      "{\n  \"name\": \"Warm film\",\n  \"space\": \"sLog3\",\n  \"favorite\": true,\n  \"size\": 33,\n"
      "  \"oneD\": false,\n  \"importedAt\": 1700000000000\n}";
  EXPECT_EQ(meta.to_json().dump(2), stored);
  auto back = Meta::from_json(*json::parse(stored));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->space, LutSpace::SLog3);
  EXPECT_EQ(back->imported_at, 1700000000000);
  EXPECT_EQ(json::dump(LutInfo{"ab", meta}.to_json()),
            R"({"id":"ab","name":"Warm film","space":"sLog3","favorite":true,"size":33,"oneD":false,)"
            R"("importedAt":1700000000000})");
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"name":"a","space":"rec2020","size":2,"importedAt":1})", "unknown LUT space `rec2020` for `space`"},
           Case{R"({"name":"a","space":"display","size":2})", "missing field `importedAt`"},
           Case{R"({"name":"a","space":1,"size":2,"importedAt":1})",
                "invalid type: integer `1`, expected a string for `space`"},
       }) {
    auto read = Meta::from_json(*json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  auto defaults = Meta::from_json(*json::parse(R"({"name":"a","space":"fLog2","size":2,"importedAt":1})"));
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_FALSE(defaults->favorite);
  EXPECT_FALSE(defaults->one_d);
}

// The library is one per process; each case runs in its own process under
// ctest and empties the folder first when run together.
class LutLibrary : public ::testing::Test {
 protected:
  static fs::path folder() {
    static const fs::path f = [] {
      char tmpl[] = "/tmp/bfx-lut-XXXXXX";
      return fs::path(::mkdtemp(tmpl)) / "luts";
    }();
    return f;
  }
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(folder(), ec);
    fs::create_directories(folder());
    luts_ = std::make_unique<Library>(folder());
    source_ = folder().parent_path() / "in";
    fs::create_directories(source_);
  }
  // The folder goes with the case, so a run of the suite leaves nothing in /tmp.
  void TearDown() override {
    luts_.reset();
    std::error_code ec;
    fs::remove_all(folder().parent_path(), ec);
  }
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = source_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path source_;
  std::unique_ptr<Library> luts_;
};

TEST_F(LutLibrary, ImportNamesGuessesAndDeduplicates) {
  auto a = luts_->import(write("S-Log3_to_709-final.cube", identity_text(2)));
  ASSERT_TRUE(a) << a.error().user_message();
  EXPECT_EQ(a->meta.name, "S Log3 to 709 final");
  EXPECT_EQ(a->meta.space, LutSpace::SLog3);
  EXPECT_EQ(a->meta.size, 2u);
  EXPECT_FALSE(a->meta.one_d);
  EXPECT_TRUE(fs::exists(folder() / (a->id + ".cube")));
  auto again = luts_->import(write("other.cube", identity_text(2)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, a->id);
  EXPECT_EQ(again->meta.name, "S Log3 to 709 final");
  auto one = luts_->import(write("curve.cube", "LUT_1D_SIZE 4\n0 0 0\n0.3 0.3 0.3\n0.6 0.6 0.6\n1 1 1\n"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->meta.one_d);
  EXPECT_EQ(one->meta.size, 4u);
  auto blank = luts_->import(write("   .cube", "TITLE \"Named\"\n" + identity_text(3)));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->meta.name, "Named");
  auto bad = luts_->import(write("bad.cube", "nothing"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), error::ErrorKind::InvalidInput);
  const std::string meta_text = [&] {
    std::ifstream in(folder() / (a->id + ".json"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  EXPECT_TRUE(meta_text.starts_with("{\n  \"name\": \"S Log3 to 709 final\",\n  \"space\": \"sLog3\""));
  EXPECT_NE(meta_text.back(), '\n');
}

// A library made before its folder is known gives nothing and refuses every
// change until it is opened; once opened it keeps its folder.
TEST_F(LutLibrary, AnUnopenedLibraryRefusesUntilItHasAFolder) {
  Library later;
  const fs::path cube = write("warm.cube", identity_text(2));
  const auto refused = later.import(cube);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Other);
  EXPECT_FALSE(later.list());
  EXPECT_FALSE(later.remove(std::string(64, 'a')));
  const auto imported = luts_->import(cube);
  ASSERT_TRUE(imported);
  EXPECT_FALSE(later.get(imported->id));
  EXPECT_FALSE(later.cube_path(imported->id));

  later.open(folder());
  EXPECT_TRUE(later.get(imported->id));
  later.open(folder().parent_path() / "elsewhere");
  ASSERT_TRUE(later.list());
  EXPECT_EQ(later.list()->size(), 1u);
  EXPECT_EQ(later.cube_path(imported->id), folder() / (imported->id + ".cube"));
}

TEST_F(LutLibrary, SizeLimit) {
  const fs::path big = source_ / "big.cube";
  fs::resize_file(write("big.cube", ""), 67108865);
  auto r = luts_->import(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().user_message(), "The file is too large to be a LUT.");
}

TEST_F(LutLibrary, Latin1CommentStillApplies) {
  auto a = luts_->import(write("latin.cube", "# \xA9 maker\n" + identity_text(33)));
  ASSERT_TRUE(a);
  auto loaded = luts_->get(a->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->lut.size, 33u);
  EXPECT_EQ(luts_->get(a->id), loaded);  // served from the cache
}

// A raw scene's display LUT goes through the row lookup; each pixel is still
// the clamped develop blended with its own lookup.
TEST_F(LutLibrary, SceneRowsTakeTheLutAsEachPixelDoes) {
  std::string text = "LUT_3D_SIZE 9\n";
  for (const auto& c : identity_table(9))
    text += fmt::format("{:.6f} {:.6f} {:.6f}\n", std::pow(c[0], 0.8f), c[1] * 0.9f + 0.05f, std::sqrt(c[2]));
  const auto info = luts_->import(write("look.cube", text));
  ASSERT_TRUE(info);
  const auto loaded = luts_->get(info->id);
  ASSERT_TRUE(loaded);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> value(0, 1.5f);
  develop::SceneImage scene{std::vector<float>(37 * 5 * 3), 37, 5};
  for (float& v : scene.pixels) v = value(gen);
  develop::Develop plain;
  plain.exposure = 0.3f;
  develop::Develop with = plain;
  with.lut = develop::LutRef{info->id, 60};
  const auto look = develop::CameraLook::generic(2);
  const auto base = develop::scene::apply_scene_to(scene, plain, look, false, *luts_);
  const auto got = develop::scene::apply_scene_to(scene, with, look, false, *luts_);
  ASSERT_EQ(got.data.size(), base.data.size());
  for (std::size_t i = 0; i < base.data.size() / 3; ++i) {
    const Rgb c{base.data[3 * i], base.data[3 * i + 1], base.data[3 * i + 2]};
    const Rgb l = loaded->lut.apply(c);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(got.data[3 * i + k], std::clamp(c[k] + 0.6f * (l[k] - c[k]), 0.0f, 1.0f)) << "pixel " << i;
  }
}

TEST_F(LutLibrary, ImportRestoresACubeLostAfterAnInterruptedRemoval) {
  auto a = luts_->import(write("warm.cube", identity_text(2)));
  ASSERT_TRUE(a);
  ASSERT_TRUE(luts_->update(a->id, std::string("Kept name"), std::nullopt, true));
  fs::remove(folder() / (a->id + ".cube"));
  auto listed = luts_->list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto again = luts_->import(write("warm.cube", identity_text(2)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->meta.name, "Kept name");
  EXPECT_TRUE(again->meta.favorite);
  EXPECT_TRUE(fs::exists(folder() / (a->id + ".cube")));
  EXPECT_TRUE(luts_->get(a->id));
}

TEST_F(LutLibrary, ListSortsFavouritesFirstThenByName) {
  auto listed = luts_->list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto beta = luts_->import(write("beta.cube", identity_text(2)));
  auto alpha = luts_->import(write("alpha.cube", identity_text(3)));
  auto big = luts_->import(write("Alpha.cube", identity_text(4)));
  ASSERT_TRUE(beta && alpha && big);
  ASSERT_TRUE(luts_->update(big->id, std::nullopt, std::nullopt, true));
  write("stray.json", "{}");
  auto names = luts_->list();
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 3u);
  EXPECT_EQ((*names)[0].meta.name, "Alpha");
  EXPECT_EQ((*names)[1].meta.name, "alpha");
  EXPECT_EQ((*names)[2].meta.name, "beta");
  EXPECT_EQ((*names)[0].to_json().dump().substr(0, 7), R"({"id":")");
}

TEST_F(LutLibrary, UpdateAndRemove) {
  auto a = luts_->import(write("warm.cube", identity_text(2)));
  ASSERT_TRUE(a);
  ASSERT_TRUE(luts_->get(a->id));
  auto renamed = luts_->update(a->id, std::string(130, 'n'), LutSpace::FLog, std::nullopt);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->meta.name, std::string(120, 'n'));
  EXPECT_EQ(luts_->get(a->id)->space, LutSpace::FLog);
  auto blank = luts_->update(a->id, std::string("   "), std::nullopt, std::nullopt);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->meta.name, std::string(120, 'n'));
  EXPECT_EQ(luts_->update(std::string(64, 'A'), std::nullopt, std::nullopt, std::nullopt).error().kind(),
            error::ErrorKind::NotFound);
  EXPECT_TRUE(luts_->remove(a->id));
  EXPECT_FALSE(luts_->get(a->id));
  EXPECT_TRUE(luts_->remove(a->id));
  EXPECT_EQ(luts_->remove(std::string(64, 'A')).error().kind(), error::ErrorKind::NotFound);
}

// Loads running all the while: once an update or a removal has returned, no
// load that read the files before it may leave the old entry in the cache.
TEST_F(LutLibrary, LoadsDuringChangesNeverKeepTheOldEntry) {
  const fs::path source = write("busy.cube", identity_text(9));
  auto a = luts_->import(source);
  ASSERT_TRUE(a);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 3; ++t)
    loaders.emplace_back([&] {
      while (!stop.load()) (void)luts_->get(a->id);  // only racing the changes
    });
  int stale_spaces = 0, loadable_after_removal = 0;
  for (int i = 0; i < 400; ++i) {
    const LutSpace space = i % 2 ? LutSpace::FLog : LutSpace::SLog3;
    ASSERT_TRUE(luts_->update(a->id, std::nullopt, space, std::nullopt));
    const auto loaded = luts_->get(a->id);
    if (!loaded || loaded->space != space) ++stale_spaces;
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(luts_->import(source));
    ASSERT_TRUE(luts_->remove(a->id));
    if (luts_->get(a->id)) ++loadable_after_removal;
  }
  stop = true;
  for (auto& t : loaders) t.join();
  EXPECT_EQ(stale_spaces, 0);
  EXPECT_EQ(loadable_after_removal, 0);
}

TEST_F(LutLibrary, PicturesTakeTheLutOfTheirSettings) {
  imaging::RgbPicture src{40, 30, std::vector<std::uint8_t>(40 * 30 * 3)};
  for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<std::uint8_t>(i * 37 % 256);
  auto identity = luts_->import(write("identity.cube", identity_text(33)));
  ASSERT_TRUE(identity);
  Develop d;
  d.lut = LutRef{identity->id, 100};
  EXPECT_EQ(apply(src, d, *luts_), src);
  // A Latin-1 comment no longer silences a LUT: this one inverts.
  std::string inverse = "# \xA9 maker\nLUT_3D_SIZE 2\n";
  for (const Rgb& c : identity_table(2)) inverse += fmt::format("{} {} {}\n", 1 - c[0], 1 - c[1], 1 - c[2]);
  auto inverted = luts_->import(write("inverse.cube", inverse));
  ASSERT_TRUE(inverted);
  d.lut = LutRef{inverted->id, 100};
  const auto out = apply(src, d, *luts_);
  for (std::size_t i = 0; i < out.pixels.size(); i += 97) EXPECT_NEAR(out.pixels[i], 255 - src.pixels[i], 1);
  // A LUT made for log footage is not applied to ordinary pictures.
  ASSERT_TRUE(luts_->update(inverted->id, std::nullopt, LutSpace::SLog3, std::nullopt));
  EXPECT_EQ(apply(src, d, *luts_), src);
}

TEST_F(LutLibrary, CacheIsEmptiedWhenFull) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    auto a = luts_->import(write(fmt::format("l{}.cube", i), fmt::format("TITLE t{}\n", i) + identity_text(2)));
    ASSERT_TRUE(a);
    ids.push_back(a->id);
  }
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(luts_->get(ids[i]));
  EXPECT_EQ(luts_->cached_count(), 24u);
  ASSERT_TRUE(luts_->get(ids[24]));
  EXPECT_EQ(luts_->cached_count(), 1u);
}

}  // namespace
}  // namespace bfx_core::develop::lut
