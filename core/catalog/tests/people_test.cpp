/*
 * Exercises the people functions of the catalog against a real database: features of faces,
 * carrying identity over when a photo's faces are replaced, automatic recognition, and the edits a
 * user makes to people. The fixture writes photos, faces and people mostly through plain SQL or
 * replace_faces, so a test can set up states the public functions would not leave behind. It then
 * calls the function under test and reads the rows back. Features are built so that their dot
 * products are known numbers, which makes similarity thresholds testable without a model. Several
 * tests loop over cases in one database, so they either clear rows between cases or give each case
 * its own photo.
 */
#include "core/catalog/people.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/catalog/settings.hpp"
#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
namespace people = bfx_core::catalog::people;
using bfx_core::i18n::Lang;
using people::NewFace;

namespace {

// Length of every feature stored by these tests. The axes used as a face's own direction go up to
// 31, so there is room for many faces that have nothing in common but the axis they are given.
constexpr std::size_t kDim = 128;

// A unit feature: weight `shared` on axis `common`, the rest on axis `own`.
std::vector<float> blend(std::size_t common, double shared, std::size_t own) {
  // Two blends with the same common axis and different own axes have a dot product of exactly
  // their shared weight, up to rounding: sqrt(0.6) · sqrt(0.6) = 0.6, and the own axes contribute
  // 0. The two axes must differ, since the second assignment would otherwise overwrite the first
  // and the vector would lose its unit length.
  std::vector<float> v(kDim, 0.0f);
  v[common] = static_cast<float>(std::sqrt(shared));
  v[own] = static_cast<float>(std::sqrt(1.0 - shared));
  return v;
}

// The default feature is all zeros, so its dot product with anything is 0. It suits tests that
// look only at geometry, marks or counts; recognition tests pass a feature.
NewFace box(double x, double y, double w, double h, std::vector<float> feature = std::vector<float>(kDim, 0.0f)) {
  NewFace f;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  // Together with a width of 0.1 this score passes is_usable. Tests that need an unusable face
  // lower the width or the score afterwards.
  f.score = 0.9;
  f.quality = 0.8;
  f.feature = std::move(feature);
  return f;
}

// The columns of photo_faces that the tests compare, read back by faces_of. An empty person
// together with pinned set is a valid state: the face was deliberately given to nobody and
// recognition must leave it so.
struct StoredFace {
  std::int64_t id;
  std::int64_t idx;
  std::optional<std::int64_t> person;
  bool pinned;
};

struct PeopleTest : bfx_test::LibraryTest {
  std::shared_ptr<db::Database> db = cat.db;

  // The counter gives every photo of a test its own file name, also across the cases of a loop
  // that clears faces and people but not photos.
  std::int64_t new_photo() { return lib.photo(photo_spec("p" + std::to_string(next_++) + ".jpg")); }

  // Replaces whatever faces the photo has, so a second call on the same photo runs the carry-over
  // of person and pin, and an empty list removes them all.
  void store(std::int64_t photo, const std::vector<NewFace>& faces) {
    ASSERT_TRUE(db->write([&](db::Connection& c) { return people::replace_faces(c, photo, faces); }));
  }
  // One face on a photo of its own; its face id.
  std::int64_t face_on_new_photo(std::vector<float> feature, double w = 0.1, double score = 0.9) {
    // A photo per face matters to recognition, which counts photos rather than faces: three alike
    // faces made this way can become a person, while the same faces on two photos cannot.
    const std::int64_t photo = new_photo();
    NewFace f = box(0.2, 0.2, w, 0.1, std::move(feature));
    f.score = score;
    store(photo, {f});
    return faces_of(photo).front().id;
  }
  // Ordered by idx, which follows the order of the list given to store, so element k here is the
  // k-th box stored. Ids are not kept by the tests across a second store on the same photo; they
  // read them again.
  std::vector<StoredFace> faces_of(std::int64_t photo) {
    return *db->read([&](db::Connection& c) {
      return c.query_all(
          "SELECT id, idx, person_id, pinned FROM photo_faces WHERE photo_id = ?1 ORDER BY idx",
          [](const db::Statement& s) {
            return StoredFace{s.column_i64(0), s.column_i64(1), s.column_opt_i64(2), s.column_i64(3) != 0};
          },
          photo);
    });
  }
  std::optional<std::int64_t> person_of(std::int64_t face) {
    return *db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT person_id FROM photo_faces WHERE id = ?1", [](const db::Statement& s) { return s.column_opt_i64(0); },
          face);
    });
  }
  // Inserts the row directly, so a person can start with any origin and without a face. An
  // in_project of 0 means the project of the fixture; another id makes a person that the functions
  // must treat as foreign.
  std::int64_t person(std::string origin = "auto", std::int64_t in_project = 0) {
    return *db->write([&](db::Connection& c) -> Result<std::int64_t> {
      auto made = c.execute("INSERT INTO people (project_id, origin, created_at) VALUES (?1, ?2, 1)",
                            in_project ? in_project : project, origin);
      if (!made) return fail(made.error());
      // Read inside the same write as the INSERT, because the last row id belongs to the
      // connection and a later insert on it would change the value.
      return c.last_insert_rowid();
    });
  }
  // Writes the columns directly and so leaves the pin exactly as asked, without the checks of
  // assign_face. Recognition may move an unpinned face set this way, which several tests rely on.
  void set_person(std::int64_t face, std::optional<std::int64_t> who, bool pinned = false) {
    ASSERT_TRUE(db->write([&](db::Connection& c) {
      return c.execute("UPDATE photo_faces SET person_id = ?2, pinned = ?3 WHERE id = ?1", face, who, pinned);
    }));
  }
  std::vector<std::int64_t> people_ids() {
    return *db->read([&](db::Connection& c) {
      return c.query_all(
          "SELECT id FROM people WHERE project_id = ?1 ORDER BY id",
          [](const db::Statement& s) { return s.column_i64(0); }, project);
    });
  }
  std::string origin_of(std::int64_t id) {
    return *db->read([&](db::Connection& c) {
      // Folds the marks into one string such as "user:1:0:Ana", so one comparison covers all four.
      // The COALESCE is needed because in SQL joining a NULL makes the whole string NULL; an
      // unnamed person therefore reads as "-".
      return c.query_row(
          "SELECT origin || ':' || vip || ':' || private || ':' || COALESCE(name, '-') FROM people "
          "WHERE id = ?1",
          [](const db::Statement& s) { return s.column_text(0); }, id);
    });
  }
  std::set<people::Pair> apart() {
    return *db->read([&](db::Connection& c) { return people::apart_pairs(c, project); });
  }

  // Starts again at 0 with each test, since the fixture object is created anew for every TEST_F.
  int next_ = 0;
};

TEST(PeopleFeatures, EncodingAndDots) {
  // All three values are exact in binary, so the round trip through bytes can be compared with
  // plain equality. Three floats of four bytes give the 12 bytes expected below.
  const std::vector<float> v{1.5f, -2.0f, 0.25f};
  auto bytes = people::encode_feature(v);
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(people::decode_feature(bytes), v);
  bytes.push_back(0x7f);  // a trailing byte short of a float is ignored
  bytes.push_back(0x01);
  EXPECT_EQ(people::decode_feature(bytes), v);
  // Only the first two components count: 1.5 · 2 + (-2) · 1 = 1. The third component of v has no
  // partner and adds nothing.
  EXPECT_FLOAT_EQ(people::dot(v, std::vector<float>{2.0f, 1.0f}), 1.0f);  // the shorter length
  // Both limits let their neighbours be told apart: width 0.035 with score 0.7 passes, width 0.03
  // fails despite a high score, and score 0.65 fails despite enough width. With the first argument
  // true, neither number matters.
  EXPECT_TRUE(people::is_usable(false, 0.035, 0.7));
  EXPECT_FALSE(people::is_usable(false, 0.03, 0.9));
  EXPECT_FALSE(people::is_usable(false, 0.1, 0.65));
  EXPECT_TRUE(people::is_usable(true, 0.01, 0.1));
}

TEST_F(PeopleTest, ReplaceFacesCarriesIdentityByOverlap) {
  struct Case {
    const char* what;
    std::vector<NewFace> old_faces;
    // Runs parallel to old_faces and is indexed with it, so it needs an entry for each old face.
    // The optional int is an index into ids below, not a row id, because the people do not exist
    // yet when the table is written.
    std::vector<std::pair<std::optional<int>, bool>> old_marks;  // person index, pinned
    std::vector<NewFace> new_faces;
    std::vector<std::pair<std::optional<int>, bool>> expected;
  };
  // Boxes of IoU 0.6 and 0.7 with (0, 0, 1, 1) scaled to 0.1.
  const Case cases[] = {
      {"first analysis", {}, {}, {box(0, 0, .1, .1), box(.5, .5, .1, .1)}, {{{}, false}, {{}, false}}},
      {"an empty list removes every face", {box(0, 0, .1, .1)}, {{0, true}}, {}, {}},
      {"IoU 0.6 carries person and pin", {box(0, 0, .2, .1)}, {{0, true}}, {box(.05, 0, .2, .1)}, {{0, true}}},
      {"touching boxes do not overlap", {box(0, 0, .1, .1)}, {{0, true}}, {box(.1, 0, .1, .1)}, {{{}, false}}},
      {"equal IoUs: the later old face, the other left for later faces",
       {box(0, 0, .1, .1), box(0.0, 0.0, .1, .1)},
       {{0, false}, {1, true}},
       {box(0, 0, .1, .1), box(0.0, 0.0, .1, .1)},
       {{1, true}, {0, false}}},
      {"two new faces over one old face: the first takes it",
       {box(0, 0, .1, .1)},
       {{0, false}},
       {box(0.01, 0, .1, .1), box(0, 0, .1, .1)},
       {{0, false}, {{}, false}}},
      {"a pinned face without a person passes on its pin",
       {box(.3, .3, .1, .1)},
       {{{}, true}},
       {box(.3, .3, .1, .1)},
       {{{}, true}}},
  };
  const std::int64_t p0 = person(), p1 = person();
  // Turns the indexes of the table into row ids. The same two people serve all the cases.
  const std::int64_t ids[] = {p0, p1};
  for (const Case& c : cases) {
    // A photo of its own for each case, so no face of an earlier case can pass its person on to
    // this one.
    const std::int64_t photo = new_photo();
    store(photo, c.old_faces);
    const auto old = faces_of(photo);
    for (std::size_t k = 0; k < old.size(); ++k) {
      const auto& [who, pinned] = c.old_marks[k];
      set_person(old[k].id, who ? std::optional<std::int64_t>(ids[*who]) : std::nullopt, pinned);
    }
    // The second store is the one under test: the marks set on the old faces must reach the new
    // ones by overlap alone. For the shifted boxes the intersection is 0.15 · 0.1 = 0.015 and the
    // union 0.02 + 0.02 - 0.015 = 0.025, an IoU of 0.6.
    store(photo, c.new_faces);
    const auto now = faces_of(photo);
    // An ASSERT rather than an EXPECT, because the loop below indexes expected with the number of
    // faces found.
    ASSERT_EQ(now.size(), c.expected.size()) << c.what;
    for (std::size_t k = 0; k < now.size(); ++k) {
      const auto& [who, pinned] = c.expected[k];
      EXPECT_EQ(now[k].idx, static_cast<std::int64_t>(k)) << c.what;
      EXPECT_EQ(now[k].person, who ? std::optional<std::int64_t>(ids[*who]) : std::nullopt) << c.what << " " << k;
      EXPECT_EQ(now[k].pinned, pinned) << c.what << " " << k;
    }
  }
}

TEST_F(PeopleTest, ReplaceFacesThresholdAndTies) {
  const std::int64_t p0 = person(), p1 = person(), p2 = person();
  // IoU exactly 0.5 carries nothing over.
  const std::int64_t photo = new_photo();
  // Sides that are powers of two keep the areas and their quotient exact in floating point, so the
  // result shows that the limit itself is excluded rather than depending on rounding. The old face
  // is pinned as well, and even that does not pass over.
  store(photo, {box(0, 0, 0.25, 0.5)});
  set_person(faces_of(photo)[0].id, p0, true);
  store(photo, {box(0, 0, 0.125, 0.5)});  // intersection 1/16, union 1/8: exactly 0.5
  EXPECT_EQ(faces_of(photo)[0].person, std::nullopt);

  // IoUs 1, 1 and 0.8: the later of the equal ones first, the smaller one last.
  const std::int64_t tie = new_photo();
  store(tie, {box(0, 0, 0.5, 0.5), box(0, 0, 0.5, 0.5), box(0, 0, 0.5, 0.4)});
  auto old = faces_of(tie);
  set_person(old[0].id, p0);
  set_person(old[1].id, p1);
  set_person(old[2].id, p2);
  // Every new box is the same, so the order of the new faces alone decides who chooses first. Each
  // old face can be taken once: the first two use up the IoU of 1, and the third gets 0.2 / 0.25 =
  // 0.8, still above the limit.
  store(tie, {box(0, 0, 0.5, 0.5), box(0, 0, 0.5, 0.5), box(0, 0, 0.5, 0.5)});
  auto now = faces_of(tie);
  EXPECT_EQ(now[0].person, p1);  // equal IoU 1: the later old face
  EXPECT_EQ(now[1].person, p0);  // then the other IoU-1 face
  EXPECT_EQ(now[2].person, p2);  // IoU 0.8 left for the last
}

TEST_F(PeopleTest, CarryApartMovesPairsToTheSurvivor) {
  const std::int64_t a = person(), b = person(), c = person(), d = person();
  ASSERT_TRUE(people::keep_apart(*db, a, b));
  ASSERT_TRUE(people::keep_apart(*db, b, c));
  ASSERT_TRUE(people::keep_apart(*db, d, b));
  ASSERT_TRUE(people::keep_apart(*db, a, d));
  // b into a: b's partners c and d become a's; (a, a) is never made and (a, d) stays single.
  ASSERT_TRUE(db->write([&](db::Connection& conn) -> Status {
    // Runs on the connection of the open write, before the row of b is deleted, so that the pairs
    // are moved while b still exists. A failure is returned from the lambda and the deletion is
    // then not tried.
    if (auto ok = people::carry_apart(conn, b, a); !ok) return ok;
    auto gone = conn.execute("DELETE FROM people WHERE id = ?1", b);
    if (!gone) return Status(fail(gone.error()));
    return Status{};
  }));
  // Four stored pairs become two: (a, b) would turn into (a, a) and disappears, (b, c) becomes (a,
  // c), and (b, d) becomes the (a, d) that was already there.
  EXPECT_EQ(apart(), (std::set<people::Pair>{{a, c}, {a, d}}));
}

TEST_F(PeopleTest, ThreePhotosMakeAPersonTwoDoNot) {
  // Pairwise cosine 0.6 on three photos: one automatic person.
  std::vector<std::int64_t> faces;
  for (std::size_t k = 1; k <= 3; ++k) faces.push_back(face_on_new_photo(blend(0, 0.6, k)));
  // A face too narrow and one not sure enough, otherwise alike: nobody.
  const std::int64_t narrow = face_on_new_photo(blend(0, 0.6, 4), 0.03);
  // Both left-out faces have the same 0.6 similarity as the others, so only the width of 0.03 and
  // the score of 0.65 can keep them out.
  const std::int64_t unsure = face_on_new_photo(blend(0, 0.6, 5), 0.1, 0.65);
  // The value inside the result tells whether the pass changed anything. It is true when people or
  // assignments were written and false when the catalog was already as the pass wants it, as the
  // last line of this test checks.
  EXPECT_EQ(*people::recognize(*db, project), true);
  const auto ids = people_ids();
  ASSERT_EQ(ids.size(), 1u);
  for (std::int64_t f : faces) EXPECT_EQ(person_of(f), ids[0]);
  EXPECT_EQ(person_of(narrow), std::nullopt);
  EXPECT_EQ(person_of(unsure), std::nullopt);
  EXPECT_EQ(origin_of(ids[0]), "auto:0:0:-");

  // A new alike face attaches to that person; the pass is stable after it.
  const std::int64_t later = face_on_new_photo(blend(0, 0.6, 6));
  EXPECT_EQ(*people::recognize(*db, project), true);
  EXPECT_EQ(person_of(later), ids[0]);
  // No second person appears: the new face joins the existing one even though it is alone on its
  // photo, since the three-photo rule is for making a person, not for joining one.
  EXPECT_EQ(people_ids(), ids);
  EXPECT_EQ(*people::recognize(*db, project), false);
}

TEST_F(PeopleTest, ManyFacesOnTwoPhotosMakeNobody) {
  const std::int64_t first = new_photo(), second = new_photo();
  // Four faces with pairwise similarity 0.6 would be enough in number, but they lie on only two
  // photos. The count that matters is that of distinct photos.
  store(first, {box(0, 0, .1, .1, blend(0, 0.6, 1)), box(.5, 0, .1, .1, blend(0, 0.6, 2))});
  store(second, {box(0, 0, .1, .1, blend(0, 0.6, 3)), box(.5, 0, .1, .1, blend(0, 0.6, 4))});
  const std::int64_t stale = person();  // a plain automatic person without faces goes
  // True although nobody was recognized, because removing the person without faces is a change as
  // well. The second pass has nothing left to remove and returns false.
  EXPECT_EQ(*people::recognize(*db, project), true);
  EXPECT_TRUE(people_ids().empty());
  for (auto p : {first, second}) {
    for (const auto& f : faces_of(p)) EXPECT_EQ(f.person, std::nullopt);
  }
  (void)stale;  // only its deletion is looked at
  EXPECT_EQ(*people::recognize(*db, project), false);
}

// Four alike faces (0.6) on four photos, `votes` of them stored as person P;
// P also holds two faces of another look that person Q (the photographer's)
// takes, so P's mean keeps the four from attaching back to it.
struct VoteSetup {
  // Row ids, filled in anew for each number of votes, since the rows are deleted at the end of
  // each round.
  std::int64_t p = 0, q = 0;
  std::vector<std::int64_t> cluster;
};

TEST_F(PeopleTest, ClusterReusesAPersonOnlyWithAStrictMajority) {
  // Two of four faces is exactly half and must not be enough; three of four is more than half. The
  // two values stand on either side of the strict majority.
  for (int votes : {2, 3}) {
    VoteSetup s;
    s.p = person();
    s.q = person("user");
    for (std::size_t k = 0; k < 4; ++k) s.cluster.push_back(face_on_new_photo(blend(0, 0.6, 10 + k)));
    for (int k = 0; k < votes; ++k) set_person(s.cluster[k], s.p);
    // Pinned, so the pass cannot take these two faces away from Q and Q keeps a mean on axis 1.
    // The faces stored next under P have similarity 0.8 to them and none to the cluster on axis 0.
    for (std::size_t k = 0; k < 2; ++k) set_person(face_on_new_photo(blend(1, 0.8, 20 + k)), s.q, true);
    std::vector<std::int64_t> elsewhere;
    for (std::size_t k = 0; k < 2; ++k) {
      elsewhere.push_back(face_on_new_photo(blend(1, 0.8, 30 + k)));
      set_person(elsewhere.back(), s.p);
    }
    ASSERT_EQ(*people::recognize(*db, project), true);
    // This checks the premise of the test: P must really lose these two faces to Q. What P has
    // left is then only its votes in the cluster.
    for (std::int64_t f : elsewhere) EXPECT_EQ(person_of(f), s.q) << votes;
    const auto got = person_of(s.cluster[0]);
    ASSERT_TRUE(got.has_value());
    // Whoever the cluster goes to, it goes as a whole; the faces that were stored as P and those
    // that had no person end up together.
    for (std::int64_t f : s.cluster) EXPECT_EQ(person_of(f), got) << votes;
    const auto ids = people_ids();
    if (votes == 2) {
      EXPECT_NE(*got, s.p);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), s.p), 0);  // left without faces: deleted
    } else {
      EXPECT_EQ(*got, s.p);
    }
    // A fresh project state for the next case.
    ASSERT_TRUE(
        db->write([&](db::Connection& c) { return c.execute_batch("DELETE FROM photo_faces; DELETE FROM people"); }));
  }
}

TEST_F(PeopleTest, AlikeAutomaticPeopleMergeUnlessKeptApart) {
  for (bool kept_apart : {false, true}) {
    // Within a person 0.9, across the two 0.55.
    auto face = [&](std::size_t own_axis, std::size_t person_axis) {
      // Three weights that add up to 1: axis 0 is common to everybody, person_axis to one person,
      // and own_axis belongs to the single face. Faces of one person meet at 0.55 + 0.35 = 0.9,
      // faces of different people at 0.55 only.
      std::vector<float> v(kDim, 0.0f);
      v[0] = static_cast<float>(std::sqrt(0.55));
      v[person_axis] = static_cast<float>(std::sqrt(0.35));
      v[own_axis] = static_cast<float>(std::sqrt(0.10));
      return face_on_new_photo(v);
    };
    const std::int64_t big = person(), small = person(), other = person("user");
    std::vector<std::int64_t> big_faces, small_faces;
    for (std::size_t k = 0; k < 4; ++k) big_faces.push_back(face(10 + k, 1));
    for (std::size_t k = 0; k < 3; ++k) small_faces.push_back(face(20 + k, 2));
    for (auto f : big_faces) set_person(f, big);
    for (auto f : small_faces) set_person(f, small);
    // One pinned face in the person that will disappear. The merge has to move it too, because its
    // person is deleted, and it must still be pinned afterwards.
    set_person(small_faces[0], small, true);
    // Gives the disappearing person a pair of its own, so the merge can be seen to hand it on to
    // the survivor.
    ASSERT_TRUE(people::keep_apart(*db, small, other));
    if (kept_apart) {
      ASSERT_TRUE(people::keep_apart(*db, big, small));
    }
    // Everything else in the setup is already settled, so the merge is the only possible change.
    // When the pair is kept apart the pass has nothing to write and returns false.
    EXPECT_EQ(*people::recognize(*db, project), !kept_apart);
    for (auto f : small_faces) EXPECT_EQ(person_of(f), kept_apart ? small : big);
    if (!kept_apart) {
      // Looks up the photo of the face first, since the pin is read through faces_of. Index 0 is
      // enough because each of these photos holds one face.
      EXPECT_EQ(faces_of(*db->read([&](db::Connection& c) {
                  return c.query_row(
                      "SELECT photo_id FROM photo_faces WHERE id = ?1",
                      [](const db::Statement& s) { return s.column_i64(0); }, small_faces[0]);
                }))[0]
                    .pinned,
                true);
      EXPECT_EQ(apart(), (std::set<people::Pair>{std::minmax(big, other)}));
      EXPECT_EQ(people_ids(), (std::vector<std::int64_t>{big, other}));
    }
    ASSERT_TRUE(
        db->write([&](db::Connection& c) { return c.execute_batch("DELETE FROM photo_faces; DELETE FROM people"); }));
  }
}

TEST_F(PeopleTest, EditsDuringAPassStand) {
  std::vector<std::int64_t> faces;
  // Four faces, so that three photos remain after one is pinned away during the pass.
  for (std::size_t k = 1; k <= 4; ++k) faces.push_back(face_on_new_photo(blend(0, 0.6, k)));
  // The photographer pins one face to nobody while the pass plans.
  people::PassHooks hooks;
  // Runs after the pass has decided on its assignments and before it writes them. The plan still
  // contains faces[0], so the write itself has to notice the pin and skip the face; otherwise the
  // edit would be overwritten.
  hooks.before_assign = [&] { ASSERT_TRUE(people::assign_face(*db, faces[0], std::nullopt)); };
  EXPECT_EQ(*people::recognize(*db, project, hooks), true);
  EXPECT_EQ(person_of(faces[0]), std::nullopt);
  const auto made = person_of(faces[1]);
  ASSERT_TRUE(made);
  EXPECT_EQ(person_of(faces[3]), made);

  // Every face of the cluster pinned meanwhile: the person made for it goes.
  ASSERT_TRUE(
      db->write([&](db::Connection& c) { return c.execute_batch("DELETE FROM photo_faces; DELETE FROM people"); }));
  faces.clear();
  for (std::size_t k = 1; k <= 3; ++k) faces.push_back(face_on_new_photo(blend(0, 0.6, k)));
  hooks.before_assign = [&] {
    for (auto f : faces) ASSERT_TRUE(people::assign_face(*db, f, std::nullopt));
  };
  // The plan had a new person for these three faces, but none of them may be assigned any more. An
  // empty person must not remain, and since nothing is left changed the result is false.
  EXPECT_EQ(*people::recognize(*db, project, hooks), false);
  EXPECT_TRUE(people_ids().empty());
}

TEST_F(PeopleTest, MergeOfRecognitionRereadsThePeople) {
  auto face = [&](std::size_t own_axis, std::size_t person_axis) {
    std::vector<float> v(kDim, 0.0f);
    v[0] = static_cast<float>(std::sqrt(0.55));
    v[person_axis] = static_cast<float>(std::sqrt(0.35));
    v[own_axis] = static_cast<float>(std::sqrt(0.10));
    return face_on_new_photo(v);
  };
  // The same similarities as in the merge test above, where two such people become one. Without
  // the edit in the hook they would be merged here as well.
  const std::int64_t big = person(), small = person();
  for (std::size_t k = 0; k < 4; ++k) set_person(face(10 + k, 1), big);
  std::vector<std::int64_t> small_faces;
  for (std::size_t k = 0; k < 3; ++k) small_faces.push_back(face(20 + k, 2));
  for (auto f : small_faces) set_person(f, small);
  // Named while the pass compares: no longer a plain automatic person.
  people::PassHooks hooks;
  // Giving a name turns the origin from auto to user, so the decision to merge taken before the
  // hook no longer holds. The pass has to read the people again before it merges.
  hooks.before_merge = [&] { ASSERT_TRUE(people::rename(*db, small, "Budi")); };
  EXPECT_EQ(*people::recognize(*db, project, hooks), false);
  EXPECT_EQ(people_ids(), (std::vector<std::int64_t>{big, small}));
  for (auto f : small_faces) EXPECT_EQ(person_of(f), small);
}

TEST_F(PeopleTest, EnsureRecognizedFollowsTheFingerprintAndThePause) {
  const std::string key = people::fingerprint_key(project);
  // False because an empty project gives no change, yet the fingerprint is stored all the same, as
  // the next line checks.
  EXPECT_EQ(*people::ensure_recognized(*db, project), false);
  EXPECT_EQ(*catalog::settings::get<std::string>(*db, key), "2:0:0:0");
  std::vector<std::int64_t> faces;
  for (std::size_t k = 1; k <= 3; ++k) faces.push_back(face_on_new_photo(blend(0, 0.6, k)));
  // A pinned face without a person counts in the fingerprint but cannot join the cluster. The
  // fourth face is needed to bring the unpinned ones back to three photos.
  set_person(faces[0], std::nullopt, true);
  faces.push_back(face_on_new_photo(blend(0, 0.6, 4)));

  // Paused: nothing is written and the fingerprint stays.
  ASSERT_TRUE(db->write(
      [&](db::Connection& c) { return c.execute("UPDATE projects SET faces_removed_at = 5 WHERE id = ?1", project); }));
  // The stored fingerprint must stay old during the pause. If it were brought up to date here, the
  // call after the pause would see no difference and the new faces would never be recognized.
  EXPECT_EQ(*people::ensure_recognized(*db, project), false);
  EXPECT_EQ(*people::recognize(*db, project), false);
  EXPECT_TRUE(people_ids().empty());
  EXPECT_EQ(*catalog::settings::get<std::string>(*db, key), "2:0:0:0");

  ASSERT_TRUE(db->write([&](db::Connection& c) {
    return c.execute("UPDATE projects SET faces_removed_at = NULL WHERE id = ?1", project);
  }));
  EXPECT_EQ(*people::ensure_recognized(*db, project), true);
  // With four faces stored the second part is 4, the third is the id of the last face, and the
  // final 1 fits the one pinned face. People do not enter into it, which is why the idle person
  // added below goes unnoticed.
  EXPECT_EQ(*catalog::settings::get<std::string>(*db, key), "2:4:" + std::to_string(faces.back()) + ":1");
  EXPECT_EQ(people_ids().size(), 1u);
  EXPECT_EQ(person_of(faces[0]), std::nullopt);  // pinned to nobody
  // Unchanged: recognition does not run (a person it would delete stays).
  const std::int64_t idle = person();
  EXPECT_EQ(*people::ensure_recognized(*db, project), false);
  EXPECT_EQ(people_ids().size(), 2u);
  (void)idle;
}

TEST_F(PeopleTest, AssignFaceAndItsRefusals) {
  const std::int64_t face = face_on_new_photo(blend(0, 0.6, 1));
  const std::int64_t mine = person();
  // The same function gives a face to a person and, with nullopt, takes it away. The three
  // refusals that follow all start from a face with no person, so the last check can show that
  // none of them wrote anything.
  ASSERT_TRUE(people::assign_face(*db, face, mine));
  EXPECT_EQ(person_of(face), mine);
  ASSERT_TRUE(people::assign_face(*db, face, std::nullopt));
  EXPECT_EQ(person_of(face), std::nullopt);

  auto missing = people::assign_face(*db, 999999, mine);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: face 999999");
  // A person of another project is not found, and nothing is written.
  const std::int64_t elsewhere = person("auto", lib.project("Other"));
  auto foreign = people::assign_face(*db, face, elsewhere);
  ASSERT_FALSE(foreign);
  // The person row exists, but in another project than the face's photo, and that is reported as
  // if it did not exist. A person id found nowhere takes another path and comes back as a Database
  // error below.
  EXPECT_EQ(foreign.error().kind(), ErrorKind::NotFound);
  {
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(people::assign_face(*db, face, elsewhere).error().user_message(),
              "tidak ditemukan: orang " + std::to_string(elsewhere));
  }
  // A person that does not exist: the catalog refuses.
  auto nobody = people::assign_face(*db, face, 424242);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind(), ErrorKind::Database);
  EXPECT_EQ(person_of(face), std::nullopt);
}

TEST_F(PeopleTest, MarksFollowTheOriginTable) {
  struct Step {
    people::Mark mark;
    people::MarkValue value;
    const char* after;  // origin:vip:private:name
  };
  const std::int64_t p = person();
  // The steps build on each other: each starts from the marks the previous one left, so their
  // order is part of the test. Setting VIP forces the origin to user, hiding clears VIP, and name
  // and private leave a hidden person hidden.
  const Step steps[] = {
      {people::Mark::Vip, std::int64_t{1}, "user:1:0:-"},
      {people::Mark::Hidden, std::string("hidden"), "hidden:0:0:-"},  // hiding clears VIP
      {people::Mark::Private, std::int64_t{1}, "hidden:0:1:-"},       // stays hidden
      {people::Mark::Name, std::string("Ana"), "hidden:0:1:Ana"},     // stays hidden
      {people::Mark::Vip, std::int64_t{1}, "user:1:1:Ana"},           // VIP shows it
      {people::Mark::Hidden, std::string("hidden"), "hidden:0:1:Ana"},
      {people::Mark::Hidden, std::string("user"), "user:0:1:Ana"},  // VIP not restored
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(people::edit(*db, p, s.mark, s.value));
    EXPECT_EQ(origin_of(p), s.after);
  }
  auto missing = people::edit(*db, 999, people::Mark::Vip, std::int64_t{1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: person 999");
}

TEST_F(PeopleTest, RenameTrimsAndCounts) {
  const std::int64_t p = person();
  std::string eighty;
  // Each of these characters takes two bytes in UTF-8, so 80 of them are 160 bytes. The name is
  // accepted, which shows that the limit counts characters, not bytes.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  // With the spaces around it the text has 84 characters, so trimming has to come before counting.
  // It also comes before the refusal of control characters, as the newline at the end is dropped
  // while one inside a name is refused. The ideographic and no-break spaces are trimmed like
  // ordinary ones.
  ASSERT_TRUE(people::rename(*db, p, "\u3000 " + eighty + "\u00a0\n"));
  EXPECT_EQ(origin_of(p), "user:0:0:" + eighty);
  auto refused = people::rename(*db, p, eighty + "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().user_message(), "names are at most 80 characters");
  {
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(people::rename(*db, p, eighty + "a").error().user_message(), "nama maksimal 80 karakter");
  }
  EXPECT_EQ(origin_of(p), "user:0:0:" + eighty);
  // Nothing is left after trimming, and the name is stored as NULL rather than as empty text. The
  // origin stays user; clearing a name does not make the person automatic again.
  ASSERT_TRUE(people::rename(*db, p, "   "));
  EXPECT_EQ(origin_of(p), "user:0:0:-");
}

// A person's name is shown in lists and titles and written into exports:
// control characters are refused as in project and moment names, and the
// stored name stays.
TEST_F(PeopleTest, RenameRefusesControlCharacters) {
  const std::int64_t p = person();
  ASSERT_TRUE(people::rename(*db, p, "Ana"));
  // The first name is given its length because a string built from a plain literal would end at
  // the NUL. The escape character is written as two adjacent literals, since the following a would
  // otherwise be read as another hex digit.
  struct Case {
    std::string name;
    const char* shown;
  } cases[] = {
      {std::string("An\0a", 4), "\\u{0}"},
      {"An\na", "\\n"},
      {"An\ta", "\\t"},
      {"An\x1b"
       "a",
       "\\u{1b}"},
  };
  for (const Case& c : cases) {
    auto refused = people::rename(*db, p, c.name);
    ASSERT_FALSE(refused) << c.shown;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().user_message(), std::string("person name cannot contain \u201c") + c.shown + "\u201d");
    // Lives until the end of this round of the loop, so the English message is checked before it
    // and the next round starts in English again.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(people::rename(*db, p, c.name).error().user_message(),
              std::string("nama orang tidak boleh berisi \u201c") + c.shown + "\u201d");
  }
  EXPECT_EQ(origin_of(p), "user:0:0:Ana");
}

TEST_F(PeopleTest, MergeCombinesMarksAndPairs) {
  const std::int64_t vip = person(), named = person("hidden"), third = person(), fourth = person();
  ASSERT_TRUE(people::edit(*db, vip, people::Mark::Vip, std::int64_t{1}));
  ASSERT_TRUE(people::edit(*db, named, people::Mark::Name, std::string("Sari")));
  const std::int64_t face = face_on_new_photo(blend(0, 0.6, 1));
  set_person(face, vip);
  ASSERT_TRUE(people::keep_apart(*db, vip, third));
  // The two people merged below are themselves kept apart. That pair holds back only the automatic
  // merge; an explicit merge goes through and removes it.
  ASSERT_TRUE(people::keep_apart(*db, vip, named));
  ASSERT_TRUE(people::keep_apart(*db, named, fourth));

  // Merging a person into itself succeeds and changes nothing. The next merge still finds the
  // person with its VIP mark, face and pairs.
  ASSERT_TRUE(people::merge(*db, vip, vip));
  ASSERT_TRUE(people::merge(*db, vip, named));
  // The first argument goes into the second. The survivor keeps its own name, takes over VIP and
  // is no longer hidden, as VIP and hidden do not go together.
  EXPECT_EQ(origin_of(named), "user:1:0:Sari");
  EXPECT_EQ(person_of(face), named);
  EXPECT_TRUE(faces_of(*db->read([&](db::Connection& c) {
                return c.query_row(
                    "SELECT photo_id FROM photo_faces WHERE id = ?1",
                    [](const db::Statement& s) { return s.column_i64(0); }, face);
              }))[0]
                  .pinned);
  EXPECT_EQ(apart(), (std::set<people::Pair>{std::minmax(named, third), std::minmax(named, fourth)}));
  EXPECT_EQ(people_ids(), (std::vector<std::int64_t>{named, third, fourth}));

  // An unnamed survivor takes the name over.
  ASSERT_TRUE(people::merge(*db, named, third));
  EXPECT_EQ(origin_of(third), "user:1:0:Sari");

  const std::int64_t foreign = person("auto", lib.project("Other"));
  auto across = people::merge(*db, fourth, foreign);
  ASSERT_FALSE(across);
  // The message names the person to be merged away, although that one exists: the two are not in
  // the same project. Neither of them may be touched across projects.
  EXPECT_EQ(across.error().user_message(), "not found: person " + std::to_string(fourth));
  auto gone = people::merge(*db, 777, third);
  EXPECT_EQ(gone.error().user_message(), "not found: person 777");
}

TEST_F(PeopleTest, KeepApartStoresOnePair) {
  const std::int64_t a = person(), b = person();
  ASSERT_TRUE(people::keep_apart(*db, b, a));
  ASSERT_TRUE(people::keep_apart(*db, a, b));
  ASSERT_TRUE(people::keep_apart(*db, a, a));
  // The pair is stored with the smaller id first, so the two calls with swapped arguments meet in
  // one pair; a swapped one would show up here as a second element. Keeping a person apart from
  // itself succeeds and stores nothing.
  EXPECT_EQ(apart(), (std::set<people::Pair>{{a, b}}));
  const std::int64_t foreign = person("auto", lib.project("Other"));
  auto across = people::keep_apart(*db, a, foreign);
  // Here the second argument is the one reported for a pair across projects, while merge reports
  // its first.
  EXPECT_EQ(across.error().user_message(), "not found: person " + std::to_string(foreign));
  EXPECT_EQ(people::keep_apart(*db, 555, a).error().user_message(), "not found: person 555");
}

TEST_F(PeopleTest, ListAndFacesOfPhoto) {
  const std::int64_t vip = person(), many = person(), hidden = person(), empty = person();
  ASSERT_TRUE(people::edit(*db, vip, people::Mark::Vip, std::int64_t{1}));
  ASSERT_TRUE(people::edit(*db, hidden, people::Mark::Hidden, std::string("hidden")));
  ASSERT_TRUE(people::edit(*db, many, people::Mark::Name, std::string("Ana")));
  const std::int64_t shared = new_photo();
  // Stored in the order 0.6, 0.1, 0.4 from the left edge, so that the order by position expected
  // from faces_of_photo differs from the stored one.
  NewFace clear = box(0.6, 0.1, 0.3, 0.3);
  NewFace faint = box(0.1, 0.1, 0.1, 0.1);
  NewFace stranger = box(0.4, 0.1, 0.1, 0.1);
  store(shared, {clear, faint, stranger});
  const auto on_shared = faces_of(shared);
  set_person(on_shared[0].id, many);
  set_person(on_shared[1].id, many);
  set_person(on_shared[2].id, hidden);
  set_person(face_on_new_photo(blend(0, 0.6, 1)), many);
  set_person(face_on_new_photo(blend(0, 0.6, 2)), vip);
  ASSERT_TRUE(db->write(
      [&](db::Connection& c) { return c.execute("UPDATE selections SET decision = 4 WHERE photo_id = ?1", shared); }));

  const auto listed = *people::list(*db, project);
  ASSERT_EQ(listed.size(), 4u);
  // Compares the whole text, so names, values and order of the keys are all fixed. The cover id is
  // taken from the result itself; a missing one would become -1 here and fail against the null it
  // is written as, so the check demands that there is one.
  EXPECT_EQ(listed[0].to_json().dump(), bfx_core::json::Json({{"id", vip},
                                                              {"name", nullptr},
                                                              {"vip", true},
                                                              {"hidden", false},
                                                              {"private", false},
                                                              {"photoCount", 1},
                                                              {"pickCount", 0},
                                                              {"coverFaceId", listed[0].cover_face_id.value_or(-1)}})
                                            .dump());
  EXPECT_EQ(listed[1].id, many);
  // Three faces but two photos: the two faces on the shared photo count once. The same photo is
  // the one with the decision set above, hence a pick count of 1.
  EXPECT_EQ(listed[1].photo_count, 2);
  EXPECT_EQ(listed[1].pick_count, 1);
  EXPECT_EQ(listed[1].cover_face_id, on_shared[0].id);  // the clearest
  EXPECT_EQ(listed[2].id, hidden);
  EXPECT_TRUE(listed[2].hidden);
  EXPECT_EQ(listed[3].id, empty);
  EXPECT_EQ(listed[3].photo_count, 0);
  EXPECT_EQ(listed[3].cover_face_id, std::nullopt);

  const auto on_photo = *people::faces_of_photo(*db, shared);
  ASSERT_EQ(on_photo.size(), 3u);
  EXPECT_EQ(on_photo[0].id, on_shared[1].id);  // left to right
  EXPECT_EQ(on_photo[1].id, on_shared[2].id);
  EXPECT_EQ(on_photo[1].person_id, std::nullopt);  // hidden shows nobody
  EXPECT_EQ(on_photo[2].to_json().dump(), bfx_core::json::Json({{"id", on_shared[0].id},
                                                                {"bbox", {0.6, 0.1, 0.3, 0.3}},
                                                                {"personId", many},
                                                                {"personName", "Ana"},
                                                                {"vip", false},
                                                                {"private", false}})
                                              .dump());
  // An unknown photo or project gives an empty list and no error.
  EXPECT_TRUE(people::faces_of_photo(*db, 424242)->empty());
  EXPECT_TRUE(people::list(*db, 424242)->empty());
}

TEST(PeopleNames, Keys) {
  // Keys are for comparing names, so they ignore surrounding spaces, the no-break space included,
  // and the case of letters, also outside ASCII.
  EXPECT_EQ(people::name_key(" Ana\u00a0"), "ana");
  EXPECT_EQ(people::name_key("\u00c9LODIE"), "\u00e9lodie");
  EXPECT_EQ(people::name_key("\u0130"), people::name_key("i\u0307"));  // root locale, not Turkish
  EXPECT_NE(people::name_key("Ana"), people::name_key("Ani"));
}

TEST_F(PeopleTest, Lookalikes) {
  // Two people whose means meet at exactly 0.4: unit axes mixed so that the
  // float dot product is 0.4 (0.5 · 0.8 = 0.4 in single precision).
  auto feature = [](float on0, std::size_t axis, float on_axis) {
    std::vector<float> v(kDim, 0.0f);
    v[0] = on0;
    v[axis] = on_axis;
    return v;
  };
  struct Case {
    const char* what;
    std::optional<std::string> name_a, name_b;
    float b_on0;  // a has 0.5 on axis 0; b has b_on0
    bool share_photo;
    bool hide_b;
    bool b_unusable;
    bool pairs;
  };
  // The largest float below 0.8. Halving is exact, so the product with 0.5 lands just below 0.4,
  // and together with the other cases this shows that 0.4 itself still counts as alike.
  const float below = std::nextafter(0.8f, 0.0f);
  const Case cases[] = {
      {"same name after trimming and lower case", "Ana", " ana ", 0.8f, false, false, false, true},
      {"one unnamed", "Ana", std::nullopt, 0.8f, false, false, false, true},
      {"just below 0.4", std::nullopt, std::nullopt, below, false, false, false, false},
      {"different names", "Ana", "Budi", 0.8f, false, false, false, false},
      {"a shared photo", std::nullopt, std::nullopt, 0.8f, true, false, false, false},
      {"a hidden person", std::nullopt, std::nullopt, 0.8f, false, true, false, false},
      {"unusable faces only", std::nullopt, std::nullopt, 0.8f, false, false, true, false},
  };
  for (const Case& c : cases) {
    // Only the people are deleted; photos and faces of earlier cases stay. The expected pair can
    // then come only from the two people made next.
    ASSERT_TRUE(db->write([&](db::Connection& conn) { return conn.execute_batch("DELETE FROM people"); }));
    const std::int64_t a = person(), b = person();
    if (c.name_a) {
      ASSERT_TRUE(people::edit(*db, a, people::Mark::Name, *c.name_a));
    }
    if (c.name_b) {
      ASSERT_TRUE(people::edit(*db, b, people::Mark::Name, *c.name_b));
    }
    if (c.hide_b) {
      ASSERT_TRUE(people::edit(*db, b, people::Mark::Hidden, std::string("hidden")));
    }
    // a: five faces on five photos, b: two faces (one on a's photo when shared).
    std::vector<std::int64_t> a_faces;
    for (std::size_t k = 0; k < 5; ++k) {
      const std::int64_t photo = new_photo();
      // Each face is a little wider than the one before, from 0.10 to 0.14, which gives the
      // clearness a known order. The feature is the same on all five, so the mean of a has the
      // direction of a single face, with 0.5² + 0.75 = 1.
      NewFace f = box(0.1, 0.1, 0.1 + 0.01 * k, 0.1, feature(0.5f, 1, std::sqrt(0.75f)));
      std::vector<NewFace> faces{f};
      if (k == 0 && c.share_photo) faces.push_back(box(0.6, 0.1, 0.1, 0.1, feature(c.b_on0, 2, 0.6f)));
      store(photo, faces);
      const auto stored = faces_of(photo);
      set_person(stored[0].id, a);
      a_faces.push_back(stored[0].id);
      if (stored.size() > 1) set_person(stored[1].id, b);
    }
    std::vector<std::int64_t> b_faces;
    // One face fewer when b already has a face on the first photo of a, so b has two faces in
    // every case.
    for (std::size_t k = 0; k < (c.share_photo ? 1u : 2u); ++k) {
      b_faces.push_back(
          face_on_new_photo(feature(c.b_on0, 2, 0.6f), c.b_unusable ? 0.02 : 0.1, c.b_unusable ? 0.5 : 0.9));
      set_person(b_faces.back(), b);
    }
    const auto pairs = *people::lookalikes(*db, project);
    if (!c.pairs) {
      EXPECT_TRUE(pairs.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(pairs.size(), 1u) << c.what;
    // Both reasons point the same way in the cases with a pair: a has five photos against two, and
    // in the case with one name it is a that is named.
    EXPECT_EQ(pairs[0].into, a) << c.what;  // named, or more photos
    EXPECT_EQ(pairs[0].from, b) << c.what;
    EXPECT_EQ(pairs[0].similarity, 0.4f) << c.what;
    // The four clearest of a (wider is clearer), b's two.
    EXPECT_EQ(pairs[0].into_faces, (std::vector<std::int64_t>{a_faces[4], a_faces[3], a_faces[2], a_faces[1]}));
    EXPECT_EQ(pairs[0].from_faces.size(), 2u);
    const auto j = pairs[0].to_json();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The order of the keys is checked too, not only their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"from", "into", "similarity", "fromFaces", "intoFaces"}));
  }
  // Kept apart: never offered again.
  const auto ids = people_ids();
  ASSERT_TRUE(db->write([&](db::Connection& conn) {
    return conn.execute("UPDATE people SET origin = 'auto' WHERE project_id = ?1", project);
  }));
  ASSERT_EQ(ids.size(), 2u);
  // The last case of the table left b with faces that are too small and too unsure. Making them
  // usable brings the pair back.
  ASSERT_TRUE(db->write([&](db::Connection& conn) {
    return conn.execute("UPDATE photo_faces SET w = 0.1, score = 0.9 WHERE person_id = ?1", ids[1]);
  }));
  // Shows that the pair is offered at this point, so the empty list after keep_apart can have no
  // other cause.
  ASSERT_EQ(people::lookalikes(*db, project)->size(), 1u);
  ASSERT_TRUE(people::keep_apart(*db, ids[0], ids[1]));
  EXPECT_TRUE(people::lookalikes(*db, project)->empty());
}

}  // namespace
