/*
 * Tests the edits a user makes to similarity groups: choosing a best, deciding on whole groups,
 * removing members, ungrouping, creating groups by hand and undoing. Every fixture test starts
 * from one automatic group g of three scored photos and reads the outcome back through groups::get
 * or plain SQL. Two rules run through the tests: a photo is in at most one group, so placing it in
 * one takes it out of another, and a group left with fewer than two members by such an edit
 * dissolves. Removing and ungrouping return a snapshot, which restore takes to undo them, also
 * after a trip through JSON.
 */
#include "core/similarity/groups.hpp"

#include <gtest/gtest.h>

#include "core/similarity/tests/similarity_fixture.hpp"

namespace {

namespace groups = bfx_core::similarity::groups;
using bfx_core::ErrorKind;
using bfx_core::catalog::photos::Decision;
using bfx_core::similarity::GroupKind;
using groups::GroupAction;
using json = bfx_core::json::Json;

// Member initializers run in the order of declaration, after the base has set up the catalog and
// the project. The photos must therefore stay above g, which is made from their ids.
struct GroupsTest : bfx_test::GroupingTestBase {
  // Three scored photos in an automatic group ranked by score: a (90) best.
  std::int64_t a = shot("a.jpg", std::nullopt, 100, 90);
  std::int64_t b = shot("b.jpg", std::nullopt, 200, 70);
  std::int64_t c = shot("c.jpg", std::nullopt, 300, 50);
  std::int64_t g = make_auto({a, b, c});

  // Makes the group through create_manual, so it gets its label and ranking the usual way, and
  // then turns it into an automatic one by SQL. As with create_manual, the photos leave any group
  // they were in. It throws on failure because it runs in a member initializer, where the fatal
  // ASSERT macros cannot be used.
  std::int64_t make_auto(const std::vector<std::int64_t>& ids, const std::string& kind = "burst") {
    auto id = groups::create_manual(*cat.db, project, ids);
    if (!id) throw std::runtime_error(id.error().to_string());
    run("UPDATE similarity_groups SET origin = 'auto', kind = ?2 WHERE id = ?1", *id, kind);
    return *id;
  }

  std::int64_t opted_out() { return scalar("SELECT count(*) FROM photos WHERE group_opt_out = 1"); }
  std::string text_of(const bfx_core::CoreError& e) { return e.user_message(); }

  // Reduces the states to photo id and decision word and keeps their order, so comparing the
  // result also checks the best-first order of an action.
  std::vector<std::pair<std::int64_t, std::string>> decisions(
      const std::vector<bfx_core::catalog::photos::SelectionState>& s) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& x : s) out.emplace_back(x.photo_id, std::string(x.decision.word()));
    return out;
  }
};

TEST_F(GroupsTest, SummaryNamesTheBestAndTellsReasons) {
  auto s = groups::get(*cat.db, g);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->size, 3);
  EXPECT_EQ(s->best_photo_id, a);
  EXPECT_EQ(s->recommended_photo_id, a);
  EXPECT_FALSE(s->user_best_photo_id);
  EXPECT_EQ(s->first_capture, 100);
  ASSERT_EQ(s->members.size(), 3u);
  EXPECT_EQ(s->members[0].reason, "Highest quality score in the group (90)");
  EXPECT_EQ(s->members[1].reason, "20 points below the best shot");
  const auto j = s->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "kind", "origin", "size", "bestPhotoId", "recommendedPhotoId",
                                      "userBestPhotoId", "confidence", "reviewed", "firstCapture", "members"}));
  // Comparing the dumped text checks the order of the keys as well as the values. The raw string
  // needs the delimiter j because its text contains a closing parenthesis followed by a quote,
  // which would end a plain one.
  EXPECT_EQ(
      j["members"][0].dump(),
      json::parse(R"({"photoId":)" + std::to_string(a) +
                  R"j(,"rank":0,"role":"best","similarity":null,"reason":"Highest quality score in the group (90)"})j")
          .dump());
  {
    // The same stored row reads differently under another language, so the reason is put into
    // words when the group is read, not when it is ranked.
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(groups::get(*cat.db, g)->members[0].reason, "Skor kualitas tertinggi di grup ini (90)");
  }
  // A stored reason that is no known key is shown as it stands instead of failing the read.
  run("UPDATE group_members SET reason = 'made.up' WHERE photo_id = ?1", b);
  // SQLite reads 9e999 as infinity. JSON has no such number, so to_json must give null.
  run("UPDATE similarity_groups SET confidence = 9e999 WHERE id = ?1", g);
  s = groups::get(*cat.db, g);
  EXPECT_EQ(s->members[1].reason, "made.up");
  EXPECT_TRUE(s->to_json()["confidence"].is_null());
}

// Deleting photos directly does not dissolve a group as remove_member does: it lives on with one
// member and then with none. The readers must cope with both, and an action on the empty group is
// refused.
TEST_F(GroupsTest, BestFallsBackFromUserToRecommendedToFirstMember) {
  ASSERT_TRUE(groups::set_user_best(*cat.db, g, c));
  auto s = groups::get(*cat.db, g);
  EXPECT_EQ(s->best_photo_id, c);
  EXPECT_EQ(s->recommended_photo_id, a);
  EXPECT_EQ(s->members[0].photo_id, c);
  EXPECT_EQ(s->members[0].reason, "Chosen by you");
  run("DELETE FROM photos WHERE id IN (?1, ?2)", a, c);  // both bests cleared
  s = groups::get(*cat.db, g);
  EXPECT_EQ(s->best_photo_id, b);
  EXPECT_FALSE(s->recommended_photo_id);
  run("DELETE FROM photos WHERE id = ?1", b);
  s = groups::get(*cat.db, g);
  EXPECT_EQ(s->size, 0);
  EXPECT_FALSE(s->best_photo_id);
  auto action = groups::apply_action(*cat.db, g, GroupAction{});
  ASSERT_FALSE(action);
  EXPECT_EQ(text_of(action.error()), "group has no members");
}

TEST_F(GroupsTest, MissingGroupsAndPhotos) {
  auto missing = groups::get(*cat.db, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(text_of(missing.error()), "not found: group 999");
  EXPECT_EQ(text_of(groups::apply_action(*cat.db, 999, GroupAction{}).error()), "not found: group 999");
  EXPECT_EQ(*groups::group_of_photo(*cat.db, a), g);
  EXPECT_FALSE(*groups::group_of_photo(*cat.db, shot("free.jpg")));
  // A photo that does not exist gives the same empty answer as one without a group, not an error.
  EXPECT_FALSE(*groups::group_of_photo(*cat.db, 12345));
  // Marking a missing group as reviewed succeeds and changes nothing, unlike get and apply_action,
  // which report it as not found.
  EXPECT_TRUE(groups::set_reviewed(*cat.db, 999, true));
}

// The labels follow the order of creation: g, exact, visual. A filter text that is empty or not
// recognized falls back to all kinds.
TEST_F(GroupsTest, ListFiltersKindsInLabelOrder) {
  const auto d = shot("d.jpg"), e = shot("e.jpg"), f = shot("f.jpg"), h = shot("h.jpg");
  const auto exact = make_auto({d, e}, "exact");
  const auto visual = make_auto({f, h}, "visual");
  struct Case {
    std::string filter;
    std::vector<std::int64_t> ids;
  } cases[] = {{"duplicates", {exact, visual}},
               {"similar", {g}},
               {"all", {g, exact, visual}},
               {"", {g, exact, visual}},
               {"' OR 1=1 --", {g, exact, visual}}};
  for (const Case& k : cases) {
    const auto kinds = groups::kinds_for_filter(k.filter);
    auto listed = groups::list(*cat.db, project, kinds);
    ASSERT_TRUE(listed) << k.filter;
    std::vector<std::int64_t> ids;
    for (const auto& s : *listed) ids.push_back(s.id);
    EXPECT_EQ(ids, k.ids) << k.filter;
  }
  const auto all = groups::kinds_for_filter("all");
  EXPECT_TRUE(groups::list(*cat.db, project + 100, all)->empty());
}

// The order is c as the user best, then a with 90 and b with 70 by score. So keepTop 2 picks c and
// a and rejects b, although b was captured before c.
TEST_F(GroupsTest, ActionsDecideFromTheBestFirstOrder) {
  struct Case {
    const char* name;
    GroupAction action;
    std::vector<std::pair<std::int64_t, std::string>> after;
  } cases[] = {
      {"keepBest", {GroupAction::KeepBest, 0}, {{c, "pick"}, {a, "reject"}, {b, "reject"}}},
      {"keepTop 2", {GroupAction::KeepTop, 2}, {{c, "pick"}, {a, "pick"}, {b, "reject"}}},
      {"keepTop 0 picks one", {GroupAction::KeepTop, 0}, {{c, "pick"}, {a, "reject"}, {b, "reject"}}},
      {"keepTop beyond the group", {GroupAction::KeepTop, 9}, {{c, "pick"}, {a, "pick"}, {b, "pick"}}},
      {"pickAll", {GroupAction::PickAll, 0}, {{c, "pick"}, {a, "pick"}, {b, "pick"}}},
      {"rejectOthers leaves the best out", {GroupAction::RejectOthers, 0}, {{a, "reject"}, {b, "reject"}}},
  };
  ASSERT_TRUE(groups::set_user_best(*cat.db, g, c));  // the photographer's best leads every action
  for (const Case& k : cases) {
    // Gives the three rows the same starting decision, so the count after the undo shows that each
    // one came back. With rejectOthers the best is in neither list and keeps this value
    // throughout.
    run("UPDATE selections SET decision = 1");
    run("UPDATE similarity_groups SET reviewed = 0");
    auto change = groups::apply_action(*cat.db, g, k.action);
    ASSERT_TRUE(change) << k.name;
    EXPECT_EQ(decisions(change->after), k.after) << k.name;
    EXPECT_EQ(change->before.size(), k.after.size()) << k.name;
    EXPECT_TRUE(groups::get(*cat.db, g)->reviewed) << k.name;
    // Undo gives the decisions back and leaves the group reviewed.
    ASSERT_TRUE(bfx_core::catalog::photos::restore_states(*cat.db, change->before));
    EXPECT_EQ(scalar("SELECT count(*) FROM selections WHERE decision = 1"), 3) << k.name;
    EXPECT_TRUE(groups::get(*cat.db, g)->reviewed) << k.name;
  }
}

// The type keepAll is read as PickAll, unknown keys are ignored, and n is required for keepTop but
// stays 0 for the types that do not use it.
TEST_F(GroupsTest, ActionJson) {
  struct Case {
    const char* text;
    std::optional<GroupAction::Type> type;
    std::uint32_t n;
    const char* error;
  } cases[] = {
      {R"({"type":"keepBest"})", GroupAction::KeepBest, 0, ""},
      {R"({"type":"keepTop","n":3,"other":1})", GroupAction::KeepTop, 3, ""},
      {R"({"type":"keepAll"})", GroupAction::PickAll, 0, ""},
      {R"({"type":"pickAll"})", GroupAction::PickAll, 0, ""},
      {R"({"type":"rejectOthers"})", GroupAction::RejectOthers, 0, ""},
      {R"({"type":"keepTop"})", std::nullopt, 0, "missing field `n`"},
      {R"({"type":"keepTop","n":-1})", std::nullopt, 0, "`n`"},
      {R"({"n":1})", std::nullopt, 0, "missing field `type`"},
      {R"({"type":"keep"})", std::nullopt, 0,
       "unknown variant `keep`, expected one of `keepBest`, `keepTop`, `keepAll`, `pickAll`, `rejectOthers`"},
  };
  for (const Case& k : cases) {
    auto got = GroupAction::from_json(json::parse(k.text));
    if (k.type) {
      ASSERT_TRUE(got) << k.text;
      EXPECT_EQ(got->type, *k.type) << k.text;
      EXPECT_EQ(got->n, k.n) << k.text;
    } else {
      ASSERT_FALSE(got) << k.text;
      // Looks for a part of the message, since for a negative n the test fixes just the field name
      // and not the full wording.
      EXPECT_NE(got.error().find(k.error), std::string::npos) << got.error();
    }
  }
}

// The refusal comes as InvalidInput with a message in the current language, and the group keeps
// having no user best.
TEST_F(GroupsTest, SetUserBestNeedsAMember) {
  const auto other = shot("o.jpg");
  auto refused = groups::set_user_best(*cat.db, g, other);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::InvalidInput));
  EXPECT_EQ(text_of(refused.error()), "photo " + std::to_string(other) + " is not in group " + std::to_string(g));
  {
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(text_of(groups::set_user_best(*cat.db, g, other).error()),
              "foto " + std::to_string(other) + " tidak ada di grup " + std::to_string(g));
  }
  EXPECT_FALSE(groups::get(*cat.db, g)->user_best_photo_id);
}

// Removing the user best clears that choice, and the group turns manual. The rest is ranked again:
// c now trails a by 90 - 50 = 40 points. The removed photo is opted out of grouping.
TEST_F(GroupsTest, RemovingAMember) {
  ASSERT_TRUE(groups::set_user_best(*cat.db, g, b));
  ASSERT_TRUE(groups::remove_member(*cat.db, g, b));
  auto s = groups::get(*cat.db, g);
  EXPECT_EQ(s->origin, "manual");
  EXPECT_EQ(s->size, 2);
  EXPECT_FALSE(s->user_best_photo_id);
  EXPECT_EQ(s->members[1].reason, "40 points below the best shot");
  EXPECT_EQ(opted_out(), 1);

  auto again = groups::remove_member(*cat.db, g, b);
  ASSERT_FALSE(again);
  EXPECT_EQ(text_of(again.error()), "not found: photo " + std::to_string(b) + " in group " + std::to_string(g));
  // The refused second removal must not opt anything out, so the count stays at 1.
  EXPECT_EQ(opted_out(), 1);

  // Read before the removal, as it is the state that the restored pair is compared with at the
  // end.
  auto pair = groups::get(*cat.db, g);
  auto dissolved = groups::remove_member(*cat.db, g, a);  // a pair dissolves
  ASSERT_TRUE(dissolved);
  EXPECT_TRUE(groups::get(*cat.db, g).error().is(ErrorKind::NotFound));
  EXPECT_EQ(opted_out(), 2);  // the last photo is free, not opted out
  EXPECT_FALSE(*groups::group_of_photo(*cat.db, c));
  // Its snapshot brings the pair back, as it was, with the photo no longer opted out.
  ASSERT_TRUE(groups::restore(*cat.db, *dissolved, true));
  EXPECT_EQ(groups::get(*cat.db, g)->to_json(), pair->to_json());
  // Restoring clears the opt-out of a, which is in the snapshot. The count goes from 2 to 1
  // because b was removed earlier and is not part of it.
  EXPECT_EQ(opted_out(), 1);
}

TEST_F(GroupsTest, ARemovalIsUndoneByItsSnapshot) {
  ASSERT_TRUE(groups::set_user_best(*cat.db, g, b));
  const auto before = groups::get(*cat.db, g);
  auto was = groups::remove_member(*cat.db, g, b);
  ASSERT_TRUE(was);
  // The snapshot holds the group as it was before the removal, so the removed photo is among its
  // three members.
  EXPECT_EQ(was->members.size(), 3u);
  EXPECT_EQ(groups::get(*cat.db, g)->size, 2);
  // Without leave to replace, the group still there refuses it, unchanged.
  auto refused = groups::restore(*cat.db, *was);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Database));
  EXPECT_EQ(groups::get(*cat.db, g)->size, 2);
  // The third argument lets restore replace the group that still has this id. Without it the id is
  // taken and the insert fails, as the refused call above shows.
  ASSERT_TRUE(groups::restore(*cat.db, *was, true));
  EXPECT_EQ(groups::get(*cat.db, g)->to_json(), before->to_json());
  EXPECT_EQ(opted_out(), 0);
  // Another group that took the id since is not the same group: it stays.
  auto again = groups::remove_member(*cat.db, g, b);
  ASSERT_TRUE(again);
  // A different creation time stands for another group under the same id. Restore compares it
  // before replacing, so an undo does not overwrite a group it does not belong to.
  run("UPDATE similarity_groups SET created_at = created_at + 1 WHERE id = ?1", g);
  EXPECT_FALSE(groups::restore(*cat.db, *again, true));
  EXPECT_EQ(groups::get(*cat.db, g)->size, 2);
}

// Ungrouping opts out all three members, so a later regroup does not put them together again;
// restoring takes that back.
TEST_F(GroupsTest, UngroupAndRestoreAreAnUndoPair) {
  // Gives the fields values a new group would not have, so a field lost in the snapshot or in its
  // JSON would show in the comparison at the end.
  run("UPDATE similarity_groups SET confidence = 0.75, reviewed = 1, created_at = 77 WHERE id = ?1", g);
  run("UPDATE group_members SET similarity = 0.5 WHERE photo_id = ?1", b);
  ASSERT_TRUE(groups::set_user_best(*cat.db, g, b));
  const auto before = groups::get(*cat.db, g);
  auto snapshot = groups::ungroup(*cat.db, g);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(opted_out(), 3);
  const auto j = snapshot->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectId", "label", "kind", "origin", "bestPhotoId",
                                            "userBestPhotoId", "confidence", "reviewed", "createdAt", "members"}));
  // The snapshot keeps the stored key of the reason, not its translated text. Its bestPhotoId is
  // the recommended photo a, whereas the summary's bestPhotoId would be b, the user's choice.
  EXPECT_EQ(j["members"][0]["reason"], "best.chosen");
  EXPECT_EQ(j["bestPhotoId"], a);
  EXPECT_TRUE(groups::get(*cat.db, g).error().is(ErrorKind::NotFound));

  auto read_back = groups::GroupSnapshot::from_json(json::parse(j.dump()));
  ASSERT_TRUE(read_back);
  ASSERT_TRUE(groups::restore(*cat.db, *read_back));
  EXPECT_EQ(opted_out(), 0);
  const auto after = groups::get(*cat.db, g);
  EXPECT_EQ(after->to_json(), before->to_json());
  // Taking the restored group apart again must give an identical snapshot, createdAt included. The
  // restore after it puts the group back for the last check.
  EXPECT_EQ(groups::ungroup(*cat.db, g)->to_json(), j);
  ASSERT_TRUE(groups::restore(*cat.db, *read_back));

  auto twice = groups::restore(*cat.db, *read_back);
  ASSERT_FALSE(twice);
  // The group already exists, and restore without leave to replace fails on its id and leaves the
  // group as it was.
  EXPECT_TRUE(twice.error().is(ErrorKind::Database));
  EXPECT_EQ(groups::get(*cat.db, g)->to_json(), before->to_json());
}

// Ungrouping opted out three photos and deleting c leaves two. The count staying at 2 after the
// failed restore shows that the opt-outs it would have cleared were not touched.
TEST_F(GroupsTest, RestoreRefusesWhatNoLongerFits) {
  auto snapshot = groups::ungroup(*cat.db, g);
  ASSERT_TRUE(snapshot);
  // A member deleted meanwhile: a database error, and nothing changes.
  run("DELETE FROM photos WHERE id = ?1", c);
  auto gone = groups::restore(*cat.db, *snapshot);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorKind::Database));
  EXPECT_EQ(opted_out(), 2);
  // A member of another project: refused before anything is written.
  const auto other_project = lib.project("Other");
  auto foreign_spec = bfx_test::photo_in(other_project, lib.folder(other_project, "/other"), "x.jpg");
  const auto foreign = lib.photo(foreign_spec);
  // Swaps the deleted member for a photo that exists but belongs to another project, so that this
  // is the one thing left to refuse.
  snapshot->members.pop_back();
  snapshot->members.push_back({foreign, 2, "similar", std::nullopt, std::nullopt});
  auto refused = groups::restore(*cat.db, *snapshot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "photo " + std::to_string(foreign) + " is not in this project");
  EXPECT_EQ(scalar("SELECT count(*) FROM similarity_groups"), 0);
}

TEST_F(GroupsTest, RestoreTidiesTheGroupThatLosesAPhoto) {
  // Group ids are row ids: a later group must not take the ungrouped one's id.
  make_auto({shot("x.jpg"), shot("y.jpg")});
  auto snapshot = groups::ungroup(*cat.db, g);
  ASSERT_TRUE(snapshot);
  const auto d = shot("d.jpg", std::nullopt, 50, 99);
  // These groups claim the photos freed by the ungrouping. Restoring g takes a from the first,
  // leaving d, and b and c from the second, leaving one photo, so neither keeps the two members it
  // needs.
  auto pair = groups::create_manual(*cat.db, project, {a, d});
  auto trio = groups::create_manual(*cat.db, project, {b, c, shot("e.jpg")});
  ASSERT_TRUE(pair && trio);
  ASSERT_TRUE(groups::set_user_best(*cat.db, *trio, b));
  ASSERT_TRUE(groups::restore(*cat.db, *snapshot));
  EXPECT_TRUE(groups::get(*cat.db, *pair).error().is(ErrorKind::NotFound));  // one member left
  EXPECT_FALSE(*groups::group_of_photo(*cat.db, d));
  auto left = groups::get(*cat.db, *trio);  // lost b and c: one member, gone too
  EXPECT_FALSE(left);
  EXPECT_EQ(groups::get(*cat.db, g)->size, 3);
}

// Repeated ids count once: {a, a} is a single photo and is refused, while {d, d, a} makes a group
// of two.
TEST_F(GroupsTest, CreatingManualGroups) {
  auto one = groups::create_manual(*cat.db, project, {a, a});
  ASSERT_FALSE(one);
  EXPECT_EQ(text_of(one.error()), "a group needs at least two photos");
  EXPECT_EQ(scalar("SELECT count(*) FROM similarity_groups"), 1);

  const auto d = shot("d.jpg");
  auto repeated = groups::create_manual(*cat.db, project, {d, d, a});
  ASSERT_TRUE(repeated);
  auto s = groups::get(*cat.db, *repeated);
  EXPECT_EQ(s->size, 2);
  EXPECT_EQ(s->kind, "near");
  EXPECT_EQ(s->origin, "manual");
  EXPECT_EQ(s->label, 2);
  EXPECT_FALSE(s->members[1].similarity);
  // The group that lost a keeps two members: manual now, ranked again.
  auto old = groups::get(*cat.db, g);
  EXPECT_EQ(old->origin, "manual");
  EXPECT_EQ(old->size, 2);
  // Without a, b with score 70 leads c with 50, and the ranks start again at 0.
  EXPECT_EQ(old->recommended_photo_id, b);
  EXPECT_EQ(old->members[0].rank, 0);

  // Taking both of a pair's photos elsewhere dissolves it.
  auto both = groups::create_manual(*cat.db, project, {b, c});
  ASSERT_TRUE(both);
  EXPECT_TRUE(groups::get(*cat.db, g).error().is(ErrorKind::NotFound));
  EXPECT_EQ(groups::get(*cat.db, *both)->label, 3);

  const auto other_project = lib.project("Other");
  const auto foreign = lib.photo(bfx_test::photo_in(other_project, lib.folder(other_project, "/o"), "x.jpg"));
  auto refused = groups::create_manual(*cat.db, project, {d, foreign});
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "photo " + std::to_string(foreign) + " is not in this project");
  // The refused call named d as well, but d is still in its earlier group: the call moved nothing
  // before it failed.
  EXPECT_EQ(*groups::group_of_photo(*cat.db, d), *repeated);
  auto missing = groups::create_manual(*cat.db, project, {d, 99999});
  EXPECT_EQ(text_of(missing.error()), "photo 99999 is not in this project");
}

// reset_opt_outs returns how many photos it freed: none at first, and three after the ungrouping.
TEST_F(GroupsTest, OptOutsAndProjectRanking) {
  EXPECT_EQ(*groups::reset_opt_outs(*cat.db, project), 0);
  ASSERT_TRUE(groups::ungroup(*cat.db, g));
  EXPECT_EQ(*groups::reset_opt_outs(*cat.db, project), 3);
  EXPECT_EQ(opted_out(), 0);

  const auto d = make_auto({a, b, c});
  // The scores 90, 70 and 50 become 10, 30 and 50. This changes the order without touching the
  // group, so the new best can come only from rerank_project.
  run("UPDATE photo_analysis SET score = 100 - score");  // c is best now
  ASSERT_TRUE(groups::rerank_project(*cat.db, project));
  EXPECT_EQ(groups::get(*cat.db, d)->best_photo_id, c);
}

// Strict applies to the types and to the required keys. Both best photo ids, the confidence, and a
// member's similarity and reason may be absent, and the whole number 1 is accepted as a
// similarity.
TEST(GroupSnapshotJson, ReadsTheElevenKeysStrictly) {
  const std::string base =
      R"({"id":4,"projectId":1,"label":2,"kind":"near","origin":"auto","reviewed":false,"createdAt":5,"members":[)"
      R"({"photoId":1,"rank":0,"role":"best"},{"photoId":2,"rank":1,"role":"similar","similarity":1,"reason":"x"}]})";
  auto ok = groups::GroupSnapshot::from_json(json::parse(base));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->confidence);
  EXPECT_EQ(ok->members[1].similarity, 1.0);
  struct Case {
    const char* name;
    std::string from, to;
  } refused[] = {
      {"no createdAt", R"("createdAt":5,)", ""},
      {"null members", R"("members":[)", R"("members":null,"x":[)"},
      {"member without role", R"("role":"similar",)", ""},
      {"fractional rank", R"("rank":1,)", R"("rank":2.5,)"},
      {"reviewed as a number", R"("reviewed":false)", R"("reviewed":0)"},
  };
  for (const Case& c : refused) {
    std::string text = base;
    // The text to replace must occur in base: if find returned npos, replace would throw
    // out_of_range.
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_FALSE(groups::GroupSnapshot::from_json(json::parse(text))) << c.name << ": " << text;
  }
  // Cuts base before its members and adds an empty list. A snapshot without members can be read,
  // since an emptied group can be ungrouped too.
  std::string empty = base.substr(0, base.find("\"members\":[")) + R"("members":[]})";
  EXPECT_TRUE(groups::GroupSnapshot::from_json(json::parse(empty)));
}

}  // namespace
