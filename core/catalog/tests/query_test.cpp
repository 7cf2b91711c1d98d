/*
 * Runs photo queries written as JSON against a small SQLite catalog and compares the photos they
 * list, and also compares the SQL text and bound parameters of built statements with text written
 * out by hand. The JSON goes through PhotoQuery::from_json, then either to build, which needs no
 * database, or to ids, which runs the statement. gtest makes a new fixture, and with it a new
 * catalog, for each database test, so rows that one test adds don't reach the next. Expected lists
 * hold small photo numbers or file names in place of catalog ids, so a wrong order can be read
 * straight from the failure message.
 */
#include "core/catalog/query.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "core/catalog/tests/library_fixture.hpp"
#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/tests/program_library.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::photos;
using bfx_core::i18n::Lang;

namespace {

// The query as the program runs it, with every module's filters.
Result<QueryStatement> build_query(std::int64_t project_id, const PhotoQuery& query) {
  return bfx_test::program_library().build(project_id, query);
}
Result<std::vector<std::int64_t>> query_ids(db::Database& db, std::int64_t project_id, const PhotoQuery& query) {
  return bfx_test::program_library().ids(db, project_id, query);
}
// Takes a connection the caller already holds, so the statement cache test can run queries and
// count cached statements on the same connection.
Result<std::vector<std::int64_t>> query_ids_in(db::Connection& c, std::int64_t project_id, const PhotoQuery& query) {
  return bfx_test::program_library().ids_in(c, project_id, query);
}

// Photos of project P, by number (capture time, size, format, marks, camera/lens, score, flags):
//  1 b.jpg    1000  300 jpeg   pick   3* fav red  Z9/50mm    80  0     group 1 (near) best
//  2 A.jpg    1000  100 jpeg   reject 0            Z9/24-70   60  0x8   group 1 alternative
//  3 c.raw    (mtime 500) 200 raw unset 0          a7/-       no analysis
//  4 d_1.jpg  3000  400 jpeg   unset  2   status error          90  0x2   group 2 (exact) best
//  5 e%.mp4   2000 1000 video  pick   5   folder 2, clip of 5 s
//  6 f.jpg    4000  100 jpeg   unset  0   folder 2             group 2 similar
//  7 g.jpg    has no selections row
// and one photo of project Q.
struct QueryTest : ::testing::Test {
  // Member order matters: C++ initialises members in the order they are declared, so the catalog
  // must come before the builder that writes to it, and the builder before the projects and
  // folders it creates.
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t p = lib.project("P");
  std::int64_t q = lib.project("Q");
  std::int64_t f1 = lib.folder(p, "/one");
  std::int64_t f2 = lib.folder(p, "/two");
  std::map<int, std::int64_t> id;  // photo number -> catalog id
  // The inverse of id. Both maps need an entry for a photo that a test adds, because run()
  // translates catalog ids back through this one.
  std::map<std::int64_t, int> number;

  void SetUp() override {
    // Fills in what the photos share; the lines after each call set only what differs. The folder
    // is f1 unless it is changed later.
    auto photo_spec = [&](std::string name, std::optional<std::int64_t> capture, std::int64_t size) {
      bfx_test::PhotoSpec s;
      s.project_id = p;
      s.folder_id = f1;
      s.file_name = std::move(name);
      s.capture_time = capture;
      s.file_size = size;
      return s;
    };
    std::vector<bfx_test::PhotoSpec> planned;
    auto s1 = photo_spec("b.jpg", 1000, 300);
    // Decisions are stored as numbers: 0 unset, 1 reject, 4 pick. An ascending decision sort
    // therefore puts rejects before picks.
    s1.decision = 4, s1.rating = 3, s1.favorite = true, s1.label = "red", s1.camera = "Z9", s1.lens = "50mm";
    s1.analysed = true, s1.score = 80;
    auto s2 = photo_spec("A.jpg", 1000, 100);
    s2.decision = 1, s2.camera = "Z9", s2.lens = "24-70", s2.analysed = true, s2.score = 60, s2.flags = 0x8;
    // With no capture time the queries fall back to file_mtime, here 500, which makes this the
    // earliest photo in capture order.
    auto s3 = photo_spec("c.raw", std::nullopt, 200);
    s3.file_mtime = 500, s3.format = "raw", s3.camera = "a7";
    auto s4 = photo_spec("d_1.jpg", 3000, 400);
    s4.rating = 2, s4.status = "error", s4.analysed = true, s4.score = 90, s4.flags = 0x2;
    auto s5 = photo_spec("e%.mp4", 2000, 1000);
    s5.format = "video", s5.decision = 4, s5.rating = 5, s5.folder_id = f2;
    auto s6 = photo_spec("f.jpg", 4000, 100);
    s6.folder_id = f2;
    // Without a selections row the inner join to that table drops this photo, so 7 appears in no
    // expected list although it belongs to project P.
    auto s7 = photo_spec("g.jpg", 1500, 10);
    s7.selection = false;
    // Shares its capture time with photos 1 and 2 but lies in project Q. It gets no number below,
    // so a query that leaked across projects would show it as -1.
    auto other = photo_spec("q.jpg", 1000, 10);
    other.project_id = q;
    other.folder_id = lib.folder(q, "/q");
    const auto ids = lib.photos({s1, s2, s3, s4, s5, s6, s7, other});
    // Relies on lib.photos returning ids in the order of its input: photo n is at index n - 1, and
    // the last entry, the photo of Q, is left out of the maps.
    for (int n = 1; n <= 7; ++n) {
      id[n] = ids[n - 1];
      number[ids[n - 1]] = n;
    }
    lib.group(p, 1, "near", {{id[1], "best"}, {id[2], "alternative"}}, id[1]);
    lib.group(p, 2, "exact", {{id[4], "best"}, {id[6], "similar"}}, id[4]);
    lib.exec("INSERT INTO video_metadata (photo_id, duration_ms) VALUES (" + std::to_string(id[5]) + ", 5000)");
    // Photos 2 and 4 share a taste score of 90 on purpose, so the taste sort has to separate them
    // by their analysis scores, 60 and 90.
    lib.exec("INSERT INTO photo_taste (photo_id, score, model_at) VALUES (" + std::to_string(id[1]) + ", 10, 0), (" +
             std::to_string(id[2]) + ", 90, 0), (" + std::to_string(id[4]) + ", 90, 0)");
  }

  // Parses, runs and translates one query for project P. It uses EXPECT and not ASSERT because a
  // gtest ASSERT returns without a value and can't be used in a function that returns one.
  std::vector<int> run(const std::string& query_json) {
    auto parsed = json::parse(query_json);
    EXPECT_TRUE(parsed) << query_json;
    auto query = PhotoQuery::from_json(*parsed);
    // gtest evaluates the streamed text only when the check fails, so error() is called only on a
    // result that holds an error.
    EXPECT_TRUE(query) << query_json << ": " << query.error();
    auto ids = query_ids(*cat.db, p, *query);
    EXPECT_TRUE(ids) << query_json << ": " << ids.error().to_string();
    std::vector<int> out;
    if (ids) {
      for (auto i : *ids) out.push_back(number.count(i) ? number[i] : -1);
    }
    return out;
  }
};

TEST_F(QueryTest, SortsAndTies) {
  struct Case {
    const char* query;
    std::vector<int> order;
  };
  // In the default capture sort photos 1 and 2 tie at 1000 and the name decides: "A.jpg" before
  // "b.jpg", so 2, 1. Descending turns the name round too, giving 1, 2. Other sorts keep their
  // tie-breaker ascending: by rating descending the unrated photos 3, 2, 6 still come by time,
  // 500, 1000, 4000. Photos with no score, camera, taste or duration, and undecided ones, stay
  // last in both directions. The "groups" section lists only the near group and "duplicates" only
  // the exact one, where member rank beats the name order that would give 6, 4.
  const Case cases[] = {
      {R"({})", {3, 2, 1, 5, 4, 6}},
      {R"({"descending":true})", {6, 4, 5, 1, 2, 3}},
      {R"({"sort":"fileName"})", {2, 1, 3, 4, 5, 6}},
      {R"({"sort":"score"})", {2, 1, 4, 3, 5, 6}},
      {R"({"sort":"score","descending":true})", {4, 1, 2, 3, 5, 6}},
      {R"({"sort":"rating","descending":true})", {5, 1, 4, 3, 2, 6}},
      {R"({"sort":"rating"})", {3, 2, 6, 4, 1, 5}},
      {R"({"sort":"fileSize"})", {2, 6, 3, 1, 4, 5}},
      {R"({"sort":"fileSize","descending":true})", {5, 4, 1, 3, 2, 6}},
      {R"({"sort":"importedAt","descending":true})", {6, 5, 4, 3, 2, 1}},
      {R"({"sort":"decision"})", {2, 1, 5, 3, 4, 6}},
      {R"({"sort":"decision","descending":true})", {1, 5, 2, 3, 4, 6}},
      {R"({"sort":"camera"})", {3, 2, 1, 5, 4, 6}},
      {R"({"sort":"camera","descending":true})", {1, 2, 3, 5, 4, 6}},
      {R"({"sort":"taste"})", {1, 2, 4, 3, 5, 6}},
      {R"({"sort":"taste","descending":true})", {4, 2, 1, 3, 5, 6}},
      {R"({"sort":"duration"})", {5, 3, 1, 2, 4, 6}},  // equal times: id order
      {R"({"section":"groups","sort":"score","descending":true})", {1, 2}},
      {R"({"section":"duplicates","sort":"fileName","descending":true})", {4, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.query), c.order) << c.query;
}

// The statement joins only the tables it reads; with the library's whole
// join in its place every section, filter and sort lists the same photos in
// the same order.
TEST_F(QueryTest, LeavingOutUnreadTablesChangesNoResult) {
  // Gives one photo an edits row, so a join to that table meets a match as well as gaps.
  lib.exec("INSERT INTO photo_edits (photo_id, settings, updated_at) VALUES (" + std::to_string(id[1]) + ", '{}', 0)");
  // Swaps the text between "FROM photos p" and the WHERE for kLibraryJoin and runs the result with
  // the built parameters unchanged. This works only while kLibraryJoin begins with its own FROM
  // and holds no placeholder; one there would shift every later binding.
  const auto full_join = [&](const QueryStatement& built) -> std::vector<std::int64_t> {
    const auto from = built.sql.find("FROM photos p");
    const auto where = built.sql.find(" WHERE p.project_id = ?");
    EXPECT_TRUE(from != std::string::npos && where != std::string::npos) << built.sql;
    const std::string sql = built.sql.substr(0, from) + std::string(kLibraryJoin) + built.sql.substr(where);
    auto ids = cat.db->read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
      auto stmt = c.prepare(sql);
      if (!stmt) return fail(stmt.error());
      int index = 0;
      for (const auto& param : built.params) {
        // SQLite numbers parameters from 1, so the index goes up before the bind; result columns,
        // read below, count from 0.
        ++index;
        // The visit picks the bind overload for the type the parameter holds, such as an integer,
        // a double or a string.
        std::visit([&](const auto& v) { stmt->bind(index, v); }, param);
      }
      std::vector<std::int64_t> out;
      for (;;) {
        // A step has three outcomes: an error, false at the end of the rows, or true with a row
        // ready to read.
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(stmt->column_i64(0));
      }
    });
    EXPECT_TRUE(ids) << sql;
    return ids ? *ids : std::vector<std::int64_t>{};
  };
  std::vector<std::string> queries;
  // Ten sort words, six sections and two directions make 120 queries; the nine filters and two
  // searches below bring the total to 131.
  for (const auto sort : kSortWords) {
    for (const char* section : {"all", "best", "groups", "duplicates", "unrated", "problems"}) {
      for (const bool descending : {false, true}) {
        // Doubled braces come out of fmt as single ones, and a bool prints as true or false, which
        // is valid JSON: {"section":"best","sort":"score","descending":true}.
        queries.push_back(fmt::format(R"({{"section":"{}","sort":"{}","descending":{}}})", section, sort, descending));
      }
    }
  }
  for (const char* filter :
       {R"("camera":"Z9")", R"("lens":"50mm")", R"("minScore":70)", R"("hasIssues":true)", R"("hasIssues":false)",
        R"("groupId":1)", R"("media":"photo")", R"("includeProblems":false)",
        R"("decisions":["pick","unset"],"formats":["jpeg","raw"])"}) {
    queries.push_back(fmt::format(R"({{"filter":{{{}}}}})", filter));
  }
  queries.push_back(R"({"search":"z9"})");
  queries.push_back(R"({"search":"jpg","sort":"fileSize"})");
  for (const auto& text : queries) {
    auto query = PhotoQuery::from_json(*json::parse(text));
    ASSERT_TRUE(query) << text;
    auto statement = build_query(p, *query);
    ASSERT_TRUE(statement) << text;
    auto listed = query_ids(*cat.db, p, *query);
    ASSERT_TRUE(listed) << text;
    EXPECT_EQ(*listed, full_join(*statement)) << text;
  }
  // The default list reads no optional table at all.
  auto plain = build_query(p, PhotoQuery{});
  ASSERT_TRUE(plain);
  // The default sort reads only columns of photos. The selections join stays even though no column
  // of it is read, because it is what leaves out photos without a selections row.
  EXPECT_EQ(plain->sql.substr(0, plain->sql.find(" WHERE")),
            "SELECT p.id FROM photos p\nJOIN selections s ON s.photo_id = p.id");
}

// Groups follow their label even when a later label's members score better,
// and each group keeps its members' rank order over the score.
TEST_F(QueryTest, GroupsComeInLabelOrderWhateverTheSort) {
  auto photo = [&](std::string name, double score) {
    auto s = bfx_test::photo_in(p, f1, std::move(name));
    s.capture_time = 5000;
    s.analysed = true;
    s.score = score;
    return s;
  };
  const auto ids = lib.photos({photo("h.jpg", 95), photo("i.jpg", 99)});
  id[8] = ids[0], number[ids[0]] = 8;
  id[9] = ids[1], number[ids[1]] = 9;
  // Label 0 is written after labels 1 and 2, so insertion order can't produce the expected list.
  // Within the group photo 8 ranks first with 95 although photo 9 has 99; a plain descending score
  // sort would give 9, 8, 1, 2.
  lib.group(p, 0, "near", {{id[8], "best"}, {id[9], "alternative"}}, id[8]);
  for (const char* q : {R"({"section":"groups","sort":"score","descending":true})",
                        R"({"section":"groups","sort":"score"})", R"({"section":"groups","sort":"fileName",
                        "descending":true})"}) {
    EXPECT_EQ(run(q), (std::vector<int>{8, 9, 1, 2})) << q;
  }
}

TEST_F(QueryTest, SectionsAndFilters) {
  lib.exec("INSERT INTO collections (id, project_id, name, created_at) VALUES (1, " + std::to_string(p) + ", 'c', 0)");
  // Photo 5 goes in before photo 3, yet the expected list is 3, 5: a collection is listed in the
  // query's sort order, not in the order photos were added.
  lib.exec("INSERT INTO collection_photos (collection_id, photo_id, added_at) VALUES (1, " + std::to_string(id[5]) +
           ", 0), (1, " + std::to_string(id[3]) + ", 0)");
  lib.exec("INSERT INTO proof_galleries (id, project_id, token, name, created_at) VALUES (9, " + std::to_string(p) +
           ", 't', 'g', 0)");
  // Two viewers love the same photo, and the gallery section must still list it once. A plain join
  // to proof_loves would return it twice.
  lib.exec("INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at) VALUES (9, " + std::to_string(id[4]) +
           ", 'ann', 0), (9, " + std::to_string(id[4]) + ", 'bob', 0)");
  lib.exec("INSERT INTO people (id, project_id, created_at) VALUES (3, " + std::to_string(p) + ", 0)");
  lib.exec("INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, feature, person_id) VALUES (" +
           std::to_string(id[5]) + ", 0, 0, 0, 1, 1, 1, x'00', 3)");
  // The groupId filter takes the id of the group's row, which need not equal its label 2, so the
  // id is read back through a member.
  const auto group2 = cat.db->read([&](db::Connection& c) {
    return c.query_row(
        "SELECT group_id FROM group_members WHERE photo_id = ?1",
        [](const db::Statement& s) { return s.column_i64(0); }, id[4]);
  });
  // The query is a std::string because some cases are put together from ids at run time; a const
  // char* into such a temporary would dangle once the array is built.
  struct Case {
    std::string query;
    std::vector<int> order;
  };
  // An empty section, camera, color label or list means no condition, not "match nothing", and so
  // does a media word in the wrong case such as "Video". The camera filter is exact, so "z9" finds
  // nothing, while the search ignores case and finds photos 2 and 1. Both score limits are
  // inclusive: photo 1 with 80 passes minScore 80 and maxScore 80. Photos without analysis count
  // as having no issues. "%" is searched literally and finds only "e%.mp4", and "two/" finds
  // nothing because the folder's own path isn't searched.
  const Case cases[] = {
      {R"({"section":""})", {3, 2, 1, 5, 4, 6}},
      {R"({"section":"best"})", {1, 4}},
      {R"({"section":"picks"})", {1, 5}},
      {R"({"section":"rejected"})", {2}},
      {R"({"section":"unrated"})", {3, 6}},
      {R"({"section":"favorites"})", {1}},
      {R"({"section":"problems"})", {4}},
      {R"({"section":"collection","collectionId":1})", {3, 5}},
      {R"({"section":"gallery","galleryId":9})", {4}},
      {R"({"filter":{"minRating":2}})", {1, 5, 4}},
      {R"({"filter":{"decisions":["keep","reject"]}})", {2, 1, 5}},
      {R"({"filter":{"decisions":[]}})", {3, 2, 1, 5, 4, 6}},
      {R"({"filter":{"formats":["raw","video"]}})", {3, 5}},
      {R"({"filter":{"formats":[]}})", {3, 2, 1, 5, 4, 6}},
      {R"({"filter":{"folderId":)" + std::to_string(f2) + "}}", {5, 6}},
      {R"({"filter":{"camera":"Z9"}})", {2, 1}},
      {R"({"filter":{"camera":"z9"}})", {}},
      {R"({"filter":{"camera":""}})", {3, 2, 1, 5, 4, 6}},
      {R"({"filter":{"lens":"50mm"}})", {1}},
      {R"({"filter":{"minScore":80}})", {1, 4}},
      {R"({"filter":{"maxScore":80.0}})", {2, 1}},
      {R"({"filter":{"hasIssues":true}})", {2, 4}},
      {R"({"filter":{"hasIssues":false}})", {3, 1, 5, 6}},
      {R"({"filter":{"favoritesOnly":true}})", {1}},
      {R"({"filter":{"colorLabel":"red"}})", {1}},
      {R"({"filter":{"colorLabel":""}})", {3, 2, 1, 5, 4, 6}},
      {R"({"filter":{"groupId":)" + std::to_string(*group2) + "}}", {4, 6}},
      {R"({"filter":{"personId":3}})", {5}},
      {R"({"filter":{"includeProblems":false}})", {3, 2, 1, 5, 6}},
      {R"({"filter":{"includeProblems":true}})", {3, 2, 1, 5, 4, 6}},
      {R"({"filter":{"media":"photo"}})", {3, 2, 1, 4, 6}},
      {R"({"filter":{"media":"video"}})", {5}},
      {R"({"filter":{"media":"Video"}})", {3, 2, 1, 5, 4, 6}},
      {R"({"search":"%"})", {5}},
      {R"({"search":"d_"})", {4}},
      {R"({"search":" \t "})", {3, 2, 1, 5, 4, 6}},
      {R"({"search":"z9"})", {2, 1}},
      {R"({"search":"two/"})", {}},
      {R"({"section":"picks","filter":{"media":"photo","minRating":3}})", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.query), c.order) << c.query;
}

// Names and lenses compare without case; "_" in the search text is literal.
struct QueryTextTest : bfx_test::LibraryTest {
  // Catalog id to file name. Each test fills it after inserting its photos, before calling run().
  std::map<std::int64_t, std::string> name;

  std::vector<std::string> run(const std::string& query_json) {
    auto query = PhotoQuery::from_json(*json::parse(query_json));
    EXPECT_TRUE(query) << query_json;
    auto ids = query_ids(*cat.db, project, *query);
    EXPECT_TRUE(ids) << query_json;
    std::vector<std::string> out;
    // An id missing from the map comes out as an empty string, because operator[] inserts one, so
    // an unexpected photo still makes the comparison fail.
    for (const auto i : ids ? *ids : std::vector<std::int64_t>{}) out.push_back(name[i]);
    return out;
  }
};

TEST_F(QueryTextTest, CaseAndLiteralWildcards) {
  auto photo = [&](std::string file, std::int64_t capture, std::optional<std::string> lens) {
    auto s = photo_spec(file);
    s.capture_time = capture;
    // A camera is set only together with a lens, so the two photos without a lens have no camera
    // either and must come last in both camera sorts.
    if (lens) s.camera = "Z9", s.lens = lens;
    return s;
  };
  // Inserted so that neither byte order nor id order gives the expected order.
  const std::vector<bfx_test::PhotoSpec> planned = {photo("B.jpg", 1000, "Bx"), photo("a.jpg", 1000, "ax"),
                                                    photo("xay.jpg", 2000, {}), photo("x_y.jpg", 3000, {})};
  const auto ids = lib.photos(planned);
  for (std::size_t i = 0; i < ids.size(); ++i) name[ids[i]] = planned[i].file_name;
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // NOCASE folds letters to lower case, so "x_y" comes before "xay": "_" is 95 and "a" is 97. As
  // wildcards "x_y" would also find "xay.jpg" and "x%y" would find both; taken literally they find
  // one and none. "AX" matches through the lens "ax", not through a file name.
  const Case cases[] = {
      {R"({"sort":"fileName"})", {"a.jpg", "B.jpg", "x_y.jpg", "xay.jpg"}},
      {R"({"sort":"fileName","descending":true})", {"xay.jpg", "x_y.jpg", "B.jpg", "a.jpg"}},
      {R"({"sort":"captureTime"})", {"a.jpg", "B.jpg", "xay.jpg", "x_y.jpg"}},
      {R"({"sort":"camera"})", {"a.jpg", "B.jpg", "xay.jpg", "x_y.jpg"}},
      {R"({"sort":"camera","descending":true})", {"B.jpg", "a.jpg", "xay.jpg", "x_y.jpg"}},
      {R"({"search":"x_y"})", {"x_y.jpg"}},
      {R"({"search":"X_Y"})", {"x_y.jpg"}},
      {R"({"search":"xay"})", {"xay.jpg"}},
      {R"({"search":"x%y"})", {}},
      {R"({"search":"AX"})", {"a.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.query), c.names) << c.query;
}

TEST_F(QueryTest, MomentsAreTiedToTheProject) {
  const auto m1 = lib.moment(p, 900);
  // Lies between the two visible moments. If it counted as a boundary, m1 would end at 2500 and
  // lose photo 4, taken at 3000.
  const auto hidden = lib.moment(p, 2500, "hidden");
  const auto m3 = lib.moment(p, 3500, "user");
  // A moment of another project starting before everything: without the tie
  // to the project it would list every photo of P.
  const auto foreign = lib.moment(q, 0);
  // A moment runs from its start up to the next visible one. m1 has no visible moment before it,
  // so it also takes earlier photos: photo 3 at 500 is listed although m1 starts at 900. It ends
  // before 3500, which leaves photo 6 at 4000 to m3. For hidden, unknown and foreign moments the
  // start subquery finds no row and gives NULL, and a comparison with NULL lists nothing.
  const std::pair<std::int64_t, std::vector<int>> cases[] = {
      {m1, {3, 2, 1, 5, 4}}, {m3, {6}}, {hidden, {}}, {424242, {}}, {foreign, {}}};
  for (const auto& [moment, order] : cases) {
    EXPECT_EQ(run(R"({"filter":{"momentId":)" + std::to_string(moment) + "}}"), order) << moment;
  }
}

TEST_F(QueryTest, InputErrors) {
  struct Case {
    const char* query;
    const char* english;
    const char* indonesian;
  };
  // These queries pass from_json; the error comes only when the statement is built. A collection
  // id doesn't stand in for a missing gallery id.
  const Case cases[] = {
      {R"({"section":"Picks"})", "unknown section 'Picks'", "bagian 'Picks' tidak dikenal"},
      {R"({"section":"collection"})", "collection id required", "id koleksi diperlukan"},
      {R"({"section":"gallery","collectionId":1})", "gallery id required", "id galeri diperlukan"},
  };
  for (const auto& c : cases) {
    auto query = PhotoQuery::from_json(*json::parse(c.query));
    ASSERT_TRUE(query);
    auto r = query_ids(*cat.db, p, *query);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().user_message(), c.english);
    // Has to follow the English check, since the scope lasts to the end of the loop body. The
    // query runs again inside it, so the message is both created and read in Indonesian.
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(query_ids(*cat.db, p, *query).error().user_message(), c.indonesian);
  }
  // Readers refuse nulls where no null is allowed, unknown words and repeated keys.
  for (const char* bad : {R"({"section":null})", R"({"sort":null})", R"({"descending":null})", R"({"sort":"Score"})",
                          R"({"filter":{"favoritesOnly":null}})", R"({"filter":{"decisions":["maybe","nope"]}})",
                          R"({"filter":null})", R"({"filter":{"minRating":1.5}})", R"([])"}) {
    // The text itself is valid JSON, so the refusal below comes from from_json and not from the
    // parser.
    auto parsed = json::parse(bad);
    ASSERT_TRUE(parsed) << bad;
    EXPECT_FALSE(PhotoQuery::from_json(*parsed)) << bad;
  }
  // A repeated key is refused by json::parse itself, before from_json is reached.
  EXPECT_FALSE(json::parse(R"({"sort":"score","sort":"rating"})"));
  // Unknown keys are ignored; an unknown project lists nothing.
  auto loose = PhotoQuery::from_json(*json::parse(R"({"zoom":3,"filter":{"colour":"red"}})"));
  ASSERT_TRUE(loose);
  EXPECT_TRUE(query_ids(*cat.db, 999999, *loose)->empty());
}

using P = QueryStatement::Param;
// The moment condition binds these two as its open ends: the minimum when no visible moment comes
// earlier, the maximum when none comes later.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Builds a statement from JSON without a database. On a failed build it returns an empty
// statement, so callers can go on searching its text and report the mismatch.
QueryStatement built(std::int64_t project_id, const std::string& query_json) {
  auto parsed = json::parse(query_json);
  EXPECT_TRUE(parsed) << query_json;
  auto query = PhotoQuery::from_json(*parsed);
  EXPECT_TRUE(query) << query_json;
  auto statement = build_query(project_id, *query);
  EXPECT_TRUE(statement) << query_json;
  return statement ? *statement : QueryStatement{};
}

// Counting "?" is enough because filter values are bound and not written into the text, and the
// literals in the SQL, such as 'hidden' or 'video', contain no question mark.
std::size_t placeholders(const std::string& sql) {
  return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
}

// Every filter key, the search and a scoped section at once: the whole text
// and the parameters in binding order are written out here.
TEST(QueryStatementTest, EveryConditionInItsPlace) {
  // In the raw string the JSON "\\" stands for one backslash, so the search text is x_y\% once the
  // outer spaces are trimmed. The repeated "pick" is deliberate: it must keep its own placeholder.
  const auto q = built(5, R"({"section":"collection","collectionId":7,"search":"  x_y\\% ","sort":"camera",
      "descending":true,"filter":{"minRating":2,"decisions":["pick","reject","pick"],"formats":["raw","jpeg"],
      "folderId":11,"camera":"Z9","lens":"50mm","minScore":10.5,"maxScore":90,"hasIssues":true,
      "favoritesOnly":true,"colorLabel":"red","groupId":12,"momentId":8,"personId":13,"includeProblems":false,
      "media":"video"}})");
  // Capture time with the file time as fallback, used by the moment bounds as well as by the
  // camera sort.
  const std::string t = "COALESCE(p.capture_time, p.file_mtime)";
  // Conditions come in a fixed order: project, section, filters, search. Group members are joined
  // without the groups table because the groupId filter reads only gm.group_id.
  const std::string expected =
      "SELECT p.id FROM photos p\n"
      "JOIN selections s ON s.photo_id = p.id\n"
      "LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
      "LEFT JOIN photo_metadata m ON m.photo_id = p.id\n"
      "LEFT JOIN group_members gm ON gm.photo_id = p.id"
      // Tables nothing reads are left out (the groups, the edits and the clips here).
      " WHERE p.project_id = ?"
      " AND p.id IN (SELECT photo_id FROM collection_photos WHERE collection_id = ?)"
      " AND s.rating >= ?"
      " AND s.decision IN (?,?,?)"
      " AND p.format IN (?,?)"
      " AND p.folder_id = ?"
      " AND m.camera_model = ?"
      " AND m.lens_model = ?"
      " AND a.score >= ?"
      " AND a.score <= ?"
      " AND COALESCE(a.technical_flags, 0) != 0"
      " AND s.favorite = 1"
      " AND s.color_label = ?"
      " AND gm.group_id = ?"
      " AND " +
      t +
      " >= (SELECT CASE WHEN EXISTS (SELECT 1 FROM moments e WHERE e.project_id = mo.project_id AND e.origin != "
      "'hidden' AND e.starts_at < mo.starts_at)\n"
      "THEN mo.starts_at ELSE ? END\n"
      // The moment is tied to the queried project (one more parameter).
      "FROM moments mo WHERE mo.id = ? AND mo.project_id = ? AND mo.origin != 'hidden')\n"
      "AND " +
      t +
      " < COALESCE((SELECT min(x.starts_at) FROM moments x JOIN moments mo ON mo.project_id = x.project_id\n"
      "WHERE mo.id = ? AND x.origin != 'hidden' AND x.starts_at > mo.starts_at), ?)"
      " AND p.id IN (SELECT photo_id FROM photo_faces WHERE person_id = ?)"
      " AND NOT (p.status != 'ok' OR p.error_code IS 'damaged')"
      " AND p.format = 'video'"
      " AND (p.file_name LIKE ? ESCAPE '\\' OR p.rel_path LIKE ? ESCAPE '\\' OR m.camera_model LIKE ? ESCAPE '\\' OR "
      "m.lens_model LIKE ? ESCAPE '\\')"
      " ORDER BY m.camera_model IS NULL, m.camera_model COLLATE NOCASE DESC, m.lens_model COLLATE NOCASE DESC, " +
      t + ", p.id";
  EXPECT_EQ(q.sql, expected);
  // Each "_", "\" and "%" of the search text gets a backslash, and the whole is wrapped in "%":
  // x_y\% becomes %x\_y\\\%%. It is bound four times, once per searched column.
  const P pattern = std::string("%x\\_y\\\\\\%%");
  // Variants are equal only when they hold the same type, so maxScore 90 has to arrive as the
  // double 90.0 and the ids as 64-bit integers. The moment filter takes five entries: kMin, moment
  // 8, project 5, moment 8 again and kMax. Conditions written as constants, such as favoritesOnly
  // or media, bind nothing.
  const std::vector<P> params = {std::int64_t{5},
                                 std::int64_t{7},
                                 std::int64_t{2},
                                 std::int64_t{4},
                                 std::int64_t{1},
                                 std::int64_t{4},
                                 std::string("raw"),
                                 std::string("jpeg"),
                                 std::int64_t{11},
                                 std::string("Z9"),
                                 std::string("50mm"),
                                 10.5,
                                 90.0,
                                 std::string("red"),
                                 std::int64_t{12},
                                 kMin,
                                 std::int64_t{8},
                                 std::int64_t{5},
                                 std::int64_t{8},
                                 kMax,
                                 std::int64_t{13},
                                 pattern,
                                 pattern,
                                 pattern,
                                 pattern};
  EXPECT_EQ(q.params, params);
  // SQLite reads an unbound parameter as NULL instead of failing, so a count that is too low would
  // only show as missing photos.
  EXPECT_EQ(placeholders(q.sql), q.params.size());

  // The false and absent forms of the two-way keys.
  const auto other = built(1, R"({"search":" 50% ","filter":{"hasIssues":false,"includeProblems":true,
      "media":"photo","favoritesOnly":false}})");
  // The expected text runs unbroken from the WHERE to the search, which shows that includeProblems
  // true and favoritesOnly false add no condition.
  EXPECT_NE(other.sql.find(" WHERE p.project_id = ? AND COALESCE(a.technical_flags, 0) = 0 AND p.format != 'video' AND "
                           "(p.file_name LIKE ?"),
            std::string::npos)
      << other.sql;
  EXPECT_EQ(other.params, (std::vector<P>{std::int64_t{1}, std::string("%50\\%%"), std::string("%50\\%%"),
                                          std::string("%50\\%%"), std::string("%50\\%%")}));

  const auto best = built(1, R"({"section":"best"})");
  // In SQLite "&" binds tighter than "=", so the test reads (flags & 1181) = 0 without
  // parentheses. 1181 is 1024 + 128 + 16 + 8 + 4 + 1: a flag of 0x8 rules a group's best photo out
  // unless the user chose it, while 0x2 doesn't. A photo in no group, where gm.photo_id is NULL,
  // needs a score of at least 75 and the 1024 bit clear.
  EXPECT_NE(best.sql.find(" WHERE p.project_id = ? AND ((gm.role = 'best' AND (g.user_best_photo_id = gm.photo_id OR "
                          "COALESCE(a.technical_flags, 0) & 1181 = 0))\nOR (gm.photo_id IS NULL AND a.score >= 75 AND "
                          "COALESCE(a.technical_flags, 0) & 1024 = 0)) "
                          "ORDER BY"),
            std::string::npos)
      << best.sql;
}

TEST(QueryStatementTest, OrderByFollowsTheSortTable) {
  const std::string t = "COALESCE(p.capture_time, p.file_mtime)";
  const std::string taste = "(SELECT ta.score FROM photo_taste ta WHERE ta.photo_id = p.id)";
  // DIR stands for the direction.
  const std::pair<const char*, std::string> table[] = {
      {"captureTime", t + " DIR, p.file_name COLLATE NOCASE DIR"},
      {"fileName", "p.file_name COLLATE NOCASE DIR"},
      {"score", "a.score IS NULL, a.score DIR"},
      {"rating", "s.rating DIR, " + t},
      {"fileSize", "p.file_size DIR"},
      {"importedAt", "p.id DIR"},
      {"decision", "s.decision = 0, s.decision DIR, " + t},
      {"camera", "m.camera_model IS NULL, m.camera_model COLLATE NOCASE DIR, m.lens_model COLLATE NOCASE DIR, " + t},
      {"taste", taste + " IS NULL, " + taste + " DIR, a.score DIR"},
      {"duration", "vm.duration_ms IS NULL, vm.duration_ms DIR, " + t},
  };
  // Must be an ASSERT: the loop indexes table by the position in kSortWords and would run past its
  // end if a sort word had no row here.
  ASSERT_EQ(std::size(table), kSortWords.size());
  for (std::size_t i = 0; i < kSortWords.size(); ++i) {
    const auto& [word, expression] = table[i];
    EXPECT_EQ(kSortWords[i], word);
    for (const bool descending : {false, true}) {
      std::string expected = expression;
      // Replaces each DIR in turn. The search resumes at the place just changed and still ends,
      // because neither "ASC" nor "DESC" contains "DIR".
      for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR", at)) {
        expected.replace(at, 3, descending ? "DESC" : "ASC");
      }
      const std::string sort = fmt::format(R"("sort":"{}","descending":{})", word, descending);
      for (const char* section : {"all", "groups", "duplicates", "picks"}) {
        const auto q = built(1, fmt::format(R"({{"section":"{}",{}}})", section, sort));
        // section is a char pointer; wrapping the literal in std::string makes this compare the
        // text and not the addresses.
        const bool grouped = section == std::string("groups") || section == std::string("duplicates");
        const std::string order =
            grouped ? " ORDER BY g.label, gm.rank, " + expected + ", p.id" : " ORDER BY " + expected + ", p.id";
        // The comparison takes everything from here to the end of the statement, so text added
        // after the sort would fail as well.
        const auto at = q.sql.find(" ORDER BY");
        ASSERT_NE(at, std::string::npos) << q.sql;
        EXPECT_EQ(q.sql.substr(at), order) << section << " " << sort;
      }
    }
  }
}

// Lists of up to eight values get one "?" per value, in list order with
// duplicates kept; longer ones travel as one JSON array.
TEST(QueryStatementTest, ListParameters) {
  struct Case {
    std::string filter;
    std::string condition;
    std::vector<P> params;  // after the project id
  };
  std::string eight = "[", nine = "[", nine_array = "[";
  std::vector<P> eight_params;
  // Builds the lists on both sides of the limit: eight holds f0 to f7, nine adds f8.
  for (int i = 0; i < 9; ++i) {
    const std::string word = "\"f" + std::to_string(i) + "\"";
    if (i < 8) {
      eight += (i ? "," : "") + word;
      eight_params.emplace_back("f" + std::to_string(i));
    }
    nine += (i ? "," : "") + word;
  }
  eight += "]", nine += "]", nine_array = nine;
  // A long list of formats is bound as the same compact JSON the query held, while decision words
  // are first turned into their stored numbers, so eight picks and a reject become
  // [4,4,4,4,4,4,4,4,1].
  const Case cases[] = {
      {R"("decisions":["pick","pick"])", " AND s.decision IN (?,?)", {std::int64_t{4}, std::int64_t{4}}},
      {R"("decisions":["unset","pick","reject"])",
       " AND s.decision IN (?,?,?)",
       {std::int64_t{0}, std::int64_t{4}, std::int64_t{1}}},
      {R"("formats":["raw"])", " AND p.format IN (?)", {std::string("raw")}},
      {R"("formats":["video","raw","video"])",
       " AND p.format IN (?,?,?)",
       {std::string("video"), std::string("raw"), std::string("video")}},
      {R"("formats":)" + eight, " AND p.format IN (?,?,?,?,?,?,?,?)", eight_params},
      {R"("formats":)" + nine, " AND p.format IN (SELECT value FROM json_each(?))", {nine_array}},
      {R"("decisions":["pick","pick","pick","pick","pick","pick","pick","pick","reject"])",
       " AND s.decision IN (SELECT value FROM json_each(?))",
       {std::string("[4,4,4,4,4,4,4,4,1]")}},
  };
  for (const auto& c : cases) {
    const auto q = built(3, R"({"filter":{)" + c.filter + "}}");
    // The ORDER BY directly after the condition shows that the filter adds this one condition and
    // nothing else.
    EXPECT_NE(q.sql.find(" WHERE p.project_id = ?" + c.condition + " ORDER BY"), std::string::npos) << c.filter << "\n"
                                                                                                    << q.sql;
    std::vector<P> params = {std::int64_t{3}};
    params.insert(params.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(q.params, params) << c.filter;
    EXPECT_EQ(placeholders(q.sql), q.params.size()) << c.filter;
  }
}

TEST_F(QueryTest, LongListsNeitherFailNorGrowTheStatementCache) {
  std::string decisions = "[";
  std::string formats = "[";
  // 40000 values exceed SQLite's default limit of 32766 bound parameters, so one placeholder per
  // value would fail. Decisions are one pick followed by rejects, which matches photos 2, 1 and 5;
  // among the formats only entry 7, "raw", belongs to a photo.
  for (int i = 0; i < 40000; ++i) {
    decisions += i ? ",\"reject\"" : "\"pick\"";
    formats += (i ? ",\"" : "\"") + std::string(i == 7 ? "raw" : "x" + std::to_string(i)) + "\"";
  }
  EXPECT_EQ(run(R"({"filter":{"decisions":)" + decisions + "]}}"), (std::vector<int>{2, 1, 5}));
  EXPECT_EQ(run(R"({"filter":{"formats":)" + formats + "]}}"), (std::vector<int>{3}));
  // Repeated values in short lists must not repeat the photo: only 2 is a rejected jpeg, and it is
  // listed once.
  EXPECT_EQ(run(R"({"filter":{"decisions":["reject","reject"],"formats":["jpeg","jpeg","raw"]}})"),
            (std::vector<int>{2}));

  // One cached statement per short list length; every long list shares one.
  auto sizes = cat.db->read([&](db::Connection& c) -> Result<std::vector<std::size_t>> {
    // The first entry is the count before the loop, so the test compares growth and doesn't depend
    // on what the connection had cached already.
    std::vector<std::size_t> out{c.cached_statements()};
    for (const int n : {1, 2, 2, 8, 9, 500, 9}) {
      PhotoQuery listed;
      listed.filter.min_rating = 0;  // a shape no earlier query used
      listed.filter.formats = std::vector<std::string>();
      for (int i = 0; i < n; ++i) listed.filter.formats->push_back("f" + std::to_string(i));
      if (auto r = query_ids_in(c, p, listed); !r) return fail(r.error());
      out.push_back(c.cached_statements());
    }
    return out;
  });
  ASSERT_TRUE(sizes);
  const std::size_t b = sizes->front();
  // Lengths 1, 2 and 8 each add a statement and the second 2 reuses one. The first 9 adds the JSON
  // array form, which 500 and the last 9 share, so the count ends at b + 4.
  EXPECT_EQ(*sizes, (std::vector<std::size_t>{b, b + 1, b + 2, b + 2, b + 3, b + 4, b + 4, b + 4}));
}

}  // namespace
