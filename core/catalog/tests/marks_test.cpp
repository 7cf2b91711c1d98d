/*
 * Checks the functions that write decisions, ratings, labels and favourites against a fresh
 * temporary catalog. Rows are planted through the fixture, changed through the marks functions,
 * and compared both with the returned change and with the selections table read by SQL. The before
 * and after lists of a change are what undo and redo pass to restore_states, so several tests feed
 * them back and expect exact states. Refused or failing writes must leave the rows as they were.
 * The last test needs no catalog and covers the JSON form of a single state.
 */
#include "core/catalog/marks.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::photos;
using bfx_core::i18n::Lang;

namespace {

// Plants marks and reads them back without passing through the functions under test, so a mistake
// there cannot hide itself.
struct MarksTest : bfx_test::LibraryTest {
  // The decision is the raw stored code, not a Decision, which lets tests plant codes such as 2, 3
  // and 7. With selection false the photo gets no selections row, which the marks functions treat
  // like an unknown id.
  std::int64_t add(std::int64_t decision = 0, std::int64_t rating = 0, bool favorite = false,
                   std::optional<std::string> label = std::nullopt, bool selection = true) {
    // The counter goes up before use, giving p1.jpg, p2.jpg and so on, so photos of one test do
    // not share a file name.
    auto s = photo_spec("p" + std::to_string(++count) + ".jpg");
    s.decision = decision;
    s.rating = rating;
    s.favorite = favorite;
    s.label = std::move(label);
    s.selection = selection;
    return lib.photo(s);
  }

  struct Row {
    std::int64_t decision, rating, favorite;
    std::optional<std::string> label;
    std::int64_t updated_at;
  };
  // Call it only for a photo that has a selections row, because the result is dereferenced on
  // return.
  Row row(std::int64_t id) {
    auto r = cat.db->read([&](db::Connection& c) {
      return c.query_row(
          "SELECT decision, rating, favorite, color_label, updated_at FROM selections WHERE photo_id = ?1",
          [](const db::Statement& s) {
            // Columns are taken by position, so the SELECT list and the fields of Row must keep
            // the same order.
            return Row{s.column_i64(0), s.column_i64(1), s.column_i64(2), s.column_opt_text(3), s.column_i64(4)};
          },
          id);
    });
    EXPECT_TRUE(r) << r.error().to_string();
    return *r;
  }
  std::vector<Decision> decisions(const std::vector<SelectionState>& states) {
    std::vector<Decision> out;
    for (const auto& s : states) out.push_back(s.decision);
    return out;
  }

  int count = 0;
};

// With toggle on, the decision is cleared when the whole list already has it and set on the whole
// list otherwise. Stored {4, 4, 0} with Pick becomes three picks, while {4, 4, 4} becomes three
// unset.
TEST_F(MarksTest, DecisionToggleRule) {
  using D = Decision;
  struct Case {
    const char* name;
    std::vector<std::int64_t> stored;  // stored codes of the photos
    D decision;
    bool toggle;
    std::vector<D> after;
  };
  // Code 3 reads as Pick, so {3, 4} counts as a list that has it and is cleared. Toggling Unset
  // gives Unset either way, and without toggle the decision is simply written.
  const Case cases[] = {
      {"toggle: one lacks it, all get it", {4, 4, 0}, D::Pick, true, {D::Pick, D::Pick, D::Pick}},
      {"toggle: all have it, all unset", {4, 4, 4}, D::Pick, true, {D::Unset, D::Unset, D::Unset}},
      {"toggle: former keep counts as pick", {3, 4}, D::Pick, true, {D::Unset, D::Unset}},
      {"toggle with unset always unsets", {1, 4, 0}, D::Unset, true, {D::Unset, D::Unset, D::Unset}},
      {"no toggle sets", {4, 4}, D::Pick, false, {D::Pick, D::Pick}},
      {"no toggle reject", {0, 4, 7}, D::Reject, false, {D::Reject, D::Reject, D::Reject}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    for (auto code : c.stored) ids.push_back(add(code));
    auto change = set_decision(*cat.db, ids, c.decision, c.toggle);
    ASSERT_TRUE(change) << c.name;
    EXPECT_EQ(decisions(change->after), c.after) << c.name;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The before list carries decoded decisions, so a stored 3 shows up as Pick here, not as its
      // old code.
      EXPECT_EQ(change->before[i].decision, Decision::from_stored(c.stored[i])) << c.name;
      // The table is checked as well as the returned list, since a change could report a state
      // that was not written.
      EXPECT_EQ(row(ids[i]).decision, c.after[i].stored_code()) << c.name;
    }
  }
}

TEST_F(MarksTest, StoredCodesRead) {
  // Two codes, 3 and 4, mean Pick and 1 means Reject. The others tried here, including 7 and -1,
  // fall back to Unset instead of failing.
  const std::pair<std::int64_t, Decision> table[] = {{0, Decision::Unset}, {1, Decision::Reject}, {2, Decision::Unset},
                                                     {3, Decision::Pick},  {4, Decision::Pick},   {7, Decision::Unset},
                                                     {-1, Decision::Unset}};
  for (auto [code, d] : table) EXPECT_EQ(Decision::from_stored(code), d) << code;
  // Every write stores the state whole, so an old code is rewritten.
  const auto keep = add(3), maybe = add(2);
  const std::int64_t ids[] = {keep, maybe};
  // Only the rating is asked for, yet the decision column is normalised too: 3 becomes 4 and 2
  // becomes 0, with the meaning unchanged.
  auto change = set_rating(*cat.db, ids, 2);
  ASSERT_TRUE(change);
  EXPECT_EQ(row(keep).decision, 4);
  EXPECT_EQ(row(maybe).decision, 0);
}

TEST_F(MarksTest, EmptyMissingAndRepeatedIds) {
  // An empty list is a success with two empty lists, so callers need no check of their own before
  // calling.
  auto empty = set_decision(*cat.db, {}, Decision::Pick, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->before.empty() && empty->after.empty());
  EXPECT_EQ(json::dump(empty->to_json()), R"({"before":[],"after":[]})");
  // The rating check comes first, even with nothing to write.
  EXPECT_EQ(set_rating(*cat.db, {}, 9).error().kind(), ErrorKind::InvalidInput);

  const auto a = add(), hidden = add(0, 0, false, std::nullopt, false);
  // The list mixes a real photo, an id that does not exist, a photo without a selections row, and
  // the real photo again.
  const std::int64_t ids[] = {a, 999, hidden, a};
  auto change = set_decision(*cat.db, ids, Decision::Reject, false);
  ASSERT_TRUE(change);
  // Ids without a row are dropped without an error and the repeat is kept, so four ids give two
  // entries, both for the same photo. Code that pairs the result with its input by index must
  // allow for this.
  ASSERT_EQ(change->after.size(), 2u);
  EXPECT_EQ(change->after[0].photo_id, a);
  EXPECT_EQ(change->after[1].photo_id, a);
}

TEST_F(MarksTest, SetDecisionsLastPairWins) {
  const auto a = add(), b = add();
  // The first photo is picked and later rejected in the same call.
  const std::pair<std::int64_t, Decision> pairs[] = {{a, Decision::Pick}, {b, Decision::Reject}, {a, Decision::Reject}};
  auto change = set_decisions(*cat.db, pairs);
  ASSERT_TRUE(change);
  // The after list keeps one entry per pair but shows the final state, so even the entry of the
  // first pair says Reject.
  EXPECT_EQ(decisions(change->after), (std::vector<Decision>{Decision::Reject, Decision::Reject, Decision::Reject}));
  EXPECT_EQ(row(a).decision, 1);
  EXPECT_EQ(row(b).decision, 1);
}

TEST_F(MarksTest, RatingLabelAndFavourite) {
  const auto a = add(0, 0, true), b = add(0, 0, false, "red");
  const std::int64_t ids[] = {a, b};
  auto fav = toggle_favorite(*cat.db, ids);
  ASSERT_TRUE(fav);
  // One photo was a favourite and the other was not, so the first toggle turns both on; the second
  // finds both on and turns both off.
  EXPECT_TRUE(fav->after[0].favorite && fav->after[1].favorite);
  fav = toggle_favorite(*cat.db, ids);
  EXPECT_TRUE(!fav->after[0].favorite && !fav->after[1].favorite);

  ASSERT_TRUE(set_color_label(*cat.db, ids, std::string("purple")));
  EXPECT_EQ(row(a).label, "purple");
  // A label is removed with nullopt. An empty string is not a way to clear it and is refused
  // below.
  ASSERT_TRUE(set_color_label(*cat.db, ids, std::nullopt));
  EXPECT_FALSE(row(b).label);

  // Matching is exact: the capital in Purple is enough to refuse a word that was accepted in lower
  // case above.
  for (const char* bad : {"Purple", "", "orange"}) {
    auto r = set_color_label(*cat.db, ids, std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().user_message(), std::string("unknown colour label '") + bad + "'");
  }
  EXPECT_EQ(set_rating(*cat.db, ids, 6).error().user_message(), "rating must be 0..=5, got 6");
  EXPECT_EQ(set_rating(*cat.db, ids, -1).error().user_message(), "rating must be 0..=5, got -1");
  {
    // The braces confine the Indonesian messages to these checks, so the text compared elsewhere
    // stays English.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(set_rating(*cat.db, ids, 6).error().user_message(), "rating harus 0\u20135, bukan 6");
    EXPECT_EQ(set_color_label(*cat.db, ids, std::string("Red")).error().user_message(),
              "label warna 'Red' tidak dikenal");
  }
  ASSERT_TRUE(set_rating(*cat.db, ids, 5));
  EXPECT_EQ(row(a).rating, 5);
  // Both rows were written by one call and must carry the same time, so the timestamp is taken per
  // call and not per photo.
  EXPECT_EQ(row(a).updated_at, row(b).updated_at);
}

TEST_F(MarksTest, UndoAndRedoRoundTrip) {
  // The three photos differ in decision, rating and label, so a state restored to the wrong photo
  // would show up.
  const auto a = add(4, 3, true, "green"), b = add(1, 0, false), c = add(0, 5, false, "blue");
  const std::int64_t ids[] = {a, b, c};
  struct Step {
    const char* name;
    std::function<Result<SelectionChange>()> run;
  };
  // Steps run in this order on the same photos, and each starts from the redone result of the one
  // before. The favourite step therefore still finds a mix, true, false, false, and turns the
  // three on.
  const Step steps[] = {
      {"decision", [&] { return set_decision(*cat.db, ids, Decision::Pick, true); }},
      {"rating", [&] { return set_rating(*cat.db, ids, 1); }},
      {"label", [&] { return set_color_label(*cat.db, ids, std::nullopt); }},
      {"favourite", [&] { return toggle_favorite(*cat.db, ids); }},
  };
  for (const auto& step : steps) {
    auto before = cat.db->write([&](db::Connection& conn) { return snapshot(conn, ids); });
    ASSERT_TRUE(before);
    auto change = step.run();
    ASSERT_TRUE(change) << step.name;
    // The reported before list must equal a snapshot taken just ahead of the call, because undo
    // has nothing else to go by.
    EXPECT_EQ(change->before, *before) << step.name;
    ASSERT_TRUE(restore_states(*cat.db, change->before)) << step.name;
    auto undone = cat.db->write([&](db::Connection& conn) { return snapshot(conn, ids); });
    EXPECT_EQ(*undone, *before) << step.name;
    // Redo uses the same function as undo, with the after list, so there is no separate redo path
    // to test.
    ASSERT_TRUE(restore_states(*cat.db, change->after)) << step.name;
    auto redone = cat.db->write([&](db::Connection& conn) { return snapshot(conn, ids); });
    EXPECT_EQ(*redone, change->after) << step.name;
  }
}

TEST_F(MarksTest, RestoreRefusesTheWholeListOnBadValues) {
  const auto a = add(), b = add();
  // The first entry is valid and the second has rating 6. If entries were checked and written one
  // at a time, the first photo would already be changed when the second is refused.
  const std::vector<SelectionState> bad_rating = {{a, Decision::Pick, 2, true, "red"},
                                                  {b, Decision::Pick, 6, false, {}}};
  auto r = restore_states(*cat.db, bad_rating);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().user_message(), "rating out of range");
  // Still 0, where the valid first entry would have stored 4.
  EXPECT_EQ(row(a).decision, 0);

  // A label outside the five words never reaches the catalog.
  const std::vector<SelectionState> bad_label = {{a, Decision::Pick, 2, true, "red"},
                                                 {b, Decision::Pick, 1, false, std::string(100000, 'x')}};
  r = restore_states(*cat.db, bad_label);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(row(a).decision, 0);
  EXPECT_FALSE(row(b).label);
  {
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(restore_states(*cat.db, bad_rating).error().user_message(), "rating di luar rentang");
  }
  // The refused label is quoted in full, so the message grows with the input and is not cut.
  EXPECT_EQ(r.error().user_message(), "unknown colour label '" + std::string(100000, 'x') + "'");
  EXPECT_TRUE(restore_states(*cat.db, {}));

  // A label of an older catalog stays restorable on the photo that holds it,
  // so undoing another change of that photo is exact; it cannot spread.
  ASSERT_TRUE(cat.db->write([&](bfx_core::db::Connection& c) -> bfx_core::Status {
    // Written by SQL because set_color_label refuses this word.
    auto n = c.execute("UPDATE selections SET color_label = 'orange' WHERE photo_id = ?1", a);
    if (!n) return bfx_core::fail(n.error());
    return {};
  }));
  auto rated = set_rating(*cat.db, std::vector<std::int64_t>{a}, 4);
  ASSERT_TRUE(rated);
  // The before list holds rating 0 and the label 'orange'. It is accepted because this photo holds
  // that label, even though the word is outside the five.
  ASSERT_TRUE(restore_states(*cat.db, rated->before)) << "undo of a photo with an older label";
  EXPECT_EQ(row(a).rating, 0);
  EXPECT_EQ(row(a).label, "orange");
  auto spread = rated->before;
  // The same state is pointed at another photo, where the exception must not apply.
  spread[0].photo_id = b;
  r = restore_states(*cat.db, spread);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().user_message(), "unknown colour label 'orange'");
  EXPECT_FALSE(row(b).label);
  // Unknown photo ids change nothing and are no error.
  const std::vector<SelectionState> unknown = {{12345, Decision::Reject, 1, false, std::nullopt}};
  // Callers cannot tell from the result that a photo was gone, only that nothing failed.
  EXPECT_TRUE(restore_states(*cat.db, unknown));
}

// A photo labelled by an older catalog with a word outside the five keeps
// that label through undo: the before list of a change that replaced it is
// restored exactly, redo and undo again work, and the label still cannot be
// put on a photo that never held it.
TEST_F(MarksTest, UndoRestoresAnOlderCatalogsLabelItReplaced) {
  // The fixture writes labels unchecked, which is how 'orange' gets into the catalog here.
  const auto a = add(0, 0, false, "orange"), b = add(), c = add(0, 0, false, "red");
  struct Step {
    const char* name;
    std::function<Result<SelectionChange>()> change;
  };
  // The old label can be lost in two ways, by another word or by clearing, and undo has to recover
  // it from both.
  const Step steps[] = {
      {"label",
       [&] {
         return set_color_label(*cat.db, std::vector<std::int64_t>{a, c}, std::string("red"));
       }},
      {"clear",
       [&] {
         return set_color_label(*cat.db, std::vector<std::int64_t>{a, b}, std::nullopt);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto change = step.change();
    ASSERT_TRUE(change) << change.error().to_string();
    ASSERT_EQ(change->before[0].color_label, "orange");
    // At this point the row no longer holds the old word, so undo cannot be allowed merely because
    // the current label matches.
    EXPECT_NE(row(a).label, "orange");
    auto undone = restore_states(*cat.db, change->before);
    ASSERT_TRUE(undone) << undone.error().to_string();
    EXPECT_EQ(row(a).label, "orange");
    ASSERT_TRUE(restore_states(*cat.db, change->after));
    EXPECT_EQ(row(a).label, change->after[0].color_label);
    // A second undo after the redo checks that the first one did not use up the right to restore
    // the label.
    ASSERT_TRUE(restore_states(*cat.db, change->before));
    EXPECT_EQ(row(a).label, "orange");
  }
  // What photo a held proves nothing for photo b, nor does another word for a.
  for (const auto& [id, label] : {std::pair{b, std::string("orange")}, std::pair{a, std::string("teal")}}) {
    // The first photo did hold 'orange', so this shows that the permission belongs to a pair of
    // photo and word, not to either alone.
    const std::vector<SelectionState> forged = {{id, Decision::Unset, 0, false, label}};
    auto r = restore_states(*cat.db, forged);
    ASSERT_FALSE(r) << id << " " << label;
    EXPECT_EQ(r.error().user_message(), "unknown colour label '" + label + "'");
  }
  EXPECT_FALSE(row(b).label);
  EXPECT_EQ(row(a).label, "orange");
  // New marks still take only the five words.
  EXPECT_FALSE(set_color_label(*cat.db, std::vector<std::int64_t>{b}, std::string("orange")));
}

// A write that fails part way leaves every photo as it was.
TEST_F(MarksTest, AFailedWriteChangesNothing) {
  const auto a = add(1, 2, false, "red"), b = add(0, 3, true);
  // The trigger aborts updates of the second photo only. A write in list order has then already
  // changed the first photo, and that change must be rolled back.
  lib.exec("CREATE TRIGGER refuse BEFORE UPDATE ON selections WHEN NEW.photo_id = " + std::to_string(b) +
           " BEGIN SELECT RAISE(ABORT, 'boom'); END");
  const auto before_a = row(a), before_b = row(b);
  const std::int64_t ids[] = {a, b};
  // These values pass validation, so the failure has to come from the database and not from the
  // checks ahead of it.
  const std::vector<SelectionState> states = {{a, Decision::Pick, 5, true, "blue"}, {b, Decision::Pick, 5, false, {}}};
  struct Case {
    const char* name;
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"decision",
       [&]() -> Status {
         // Drops the change and keeps the error, so both cases fit the same Status signature.
         if (auto r = set_decision(*cat.db, ids, Decision::Pick, false); !r) return fail(r.error());
         return {};
       }},
      {"restore", [&] { return restore_states(*cat.db, states); }},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Database) << c.name;
    // The text raised by the trigger must survive in the full error, or a failed write could not
    // be traced to its cause.
    EXPECT_NE(r.error().to_string().find("boom"), std::string::npos) << c.name << ": " << r.error().to_string();
    for (const auto& [id, before] : {std::pair{a, before_a}, std::pair{b, before_b}}) {
      const auto now = row(id);
      EXPECT_EQ(now.decision, before.decision) << c.name;
      EXPECT_EQ(now.rating, before.rating) << c.name;
      EXPECT_EQ(now.favorite, before.favorite) << c.name;
      EXPECT_EQ(now.label, before.label) << c.name;
      // An unchanged time shows that the row was not rewritten with its old values.
      EXPECT_EQ(now.updated_at, before.updated_at) << c.name;
    }
  }
}

TEST_F(MarksTest, TensOfThousandsOfIdsInOneTransaction) {
  // 40,000 ids exceed 32,766, SQLite's usual default limit on bound parameters in one statement,
  // so a single IN list with a parameter per id would fail.
  std::vector<bfx_test::PhotoSpec> specs(40000);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    specs[i].project_id = project;
    specs[i].folder_id = folder;
    specs[i].file_name = "bulk" + std::to_string(i) + ".jpg";
  }
  const auto ids = lib.photos(specs);
  auto change = set_decision(*cat.db, ids, Decision::Pick, false);
  ASSERT_TRUE(change) << change.error().to_string();
  EXPECT_EQ(change->after.size(), ids.size());
  // The last id is the one that is missed if the work is split into batches and the final batch is
  // dropped.
  EXPECT_EQ(row(ids.back()).decision, 4);
  ASSERT_TRUE(restore_states(*cat.db, change->before));
  EXPECT_EQ(row(ids.back()).decision, 0);
}

TEST(SelectionStateJson, ReadAndWrite) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  // A state may come as an object or as an array of exactly five values. In an object the colour
  // label may be left out, while the array needs its null. Numbers must be integers, so even 3.0
  // is refused, and 18446744073709551615 does not fit a signed 64-bit id.
  const Case cases[] = {
      {R"({"photoId":1,"decision":"keep","rating":2,"favorite":true,"colorLabel":"red"})", true, ""},
      {R"({"photoId":1,"decision":"maybe","rating":2,"favorite":false})", true, ""},
      {R"([1,"pick",2,true,null])", true, ""},
      {R"([1,"pick",2,true])", false, "invalid length 4"},
      {R"([1,"pick",2,true,null,6])", false, "invalid length 6"},
      {R"({"decision":"pick","favorite":true})", false, "missing field `photoId`"},
      {R"({"photoId":1,"rating":2,"favorite":true})", false, "missing field `decision`"},
      {R"({"photoId":1,"decision":"pick","rating":2.5,"favorite":true})", false, "rating"},
      {R"({"photoId":1,"decision":"pick","rating":3.0,"favorite":true})", false, "rating"},
      {R"({"photoId":1,"decision":"pick","rating":2,"favorite":1})", false, "favorite"},
      {R"({"photoId":1,"decision":"Pick","rating":2,"favorite":true})", false,
       "unknown variant `Pick`, expected one of `maybe`, `unset`, `reject`, `keep`, `pick`"},
      {R"({"photoId":1,"decision":"pick","rating":2,"favorite":true,"colorLabel":5})", false, "colorLabel"},
      {R"({"photoId":18446744073709551615,"decision":"pick","rating":2,"favorite":true})", false, "photoId"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto s = SelectionState::from_json(*parsed);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) {
      // A part of the message is compared, enough to show that the error names the offending field
      // or value.
      EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.text << " -> " << s.error();
    }
  }
  auto keep = SelectionState::from_json(*json::parse(R"({"photoId":7,"decision":"keep","rating":0,"favorite":false})"));
  // The old word keep is accepted on input but written as pick, and a missing label is written as
  // an explicit null.
  EXPECT_EQ(json::dump(keep->to_json()),
            R"({"photoId":7,"decision":"pick","rating":0,"favorite":false,"colorLabel":null})");
  // A repeated key is refused by the parser itself, before from_json could choose one of the two
  // values.
  EXPECT_FALSE(json::parse(R"({"photoId":1,"photoId":2})"));
}

}  // namespace
