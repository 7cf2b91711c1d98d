// The module seam: what a module registers (commands, media routes, pipeline
// steps, providers, storage sources, start and exit hooks), the order the
// hooks run in, refused duplicates, and the program's own module list.
#include "app/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/galleries.hpp"
#include "app/commands/modules.hpp"
#include "app/commands/storage.hpp"
#include "app/program_settings.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/catalog/tests/program_library.hpp"
#include "core/import/removal.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/page/page.hpp"
#include "core/proofing/viewing/viewing_copies.hpp"
#include "core/video/look.hpp"

using namespace brimcott_framesift_lib;
using bfx_core::json::Json;
namespace pipeline = bfx_core::pipeline;
namespace protocol = brimcott_framesift_lib::protocol;

namespace registry_test {

std::string body_text(const protocol::Response& r) { return std::string(r.body.begin(), r.body.end()); }

// One log shared by the whole process: the hooks below append "module/hook" names to it, and the
// tests compare it with the order they expect. The static vector outlives a single test, so a test
// that reads it must clear it before calling start().
std::vector<std::string>& ran() {
  static std::vector<std::string> names;
  return names;
}

// The fullest of the sample modules: one route, one pipeline step, one provider, one storage
// source, one start hook and two exit hooks. The other samples are listed beside it to add to
// these registrations or to clash with them.
void people(Registry& r) {
  r.route<protocol::Face>([](const protocol::RouteContext&, const protocol::Face& face) {
    // The body is 'F' followed by the face number as a single character, so face 7 gives "F7" and
    // the tests can tell this handler's answer from another's. It works for 0 to 9 only, since '0'
    // + 10 is no longer a digit.
    return protocol::respond(200, "image/jpeg", "no-store",
                             protocol::Bytes{'F', static_cast<std::uint8_t>('0' + face.face)});
  });
  // A step has a name and a function that fills slots of the services. This one fills faces and
  // nothing else, which is why the analysis slot is still empty when only the sample modules are
  // registered.
  r.step("faces", [](pipeline::Services& s) { s.faces = [](const pipeline::PassContext&) -> Status { return {}; }; });
  // This ranker wraps a real callable and so tests as true. The duplicate test relies on that to
  // tell it from the empty one in people_again.
  r.provide(std::make_shared<bfx_core::import::GroupRanker>(
      [](bfx_core::db::Connection&, std::int64_t) -> Status { return {}; }));
  // A source has three callables: whether an export is running, the booth event in use, and the
  // project ids in use. A null one means the source has nothing to say on that question, as here
  // for exports.
  r.storage({nullptr, [] { return std::optional<std::string>("event-1"); },
             [] {
               return bfx_core::Result<std::set<std::int64_t>>(std::set<std::int64_t>{1, 2});
             }});
  r.on_start("load", [](const App&) -> Status {
    ran().push_back("people/load");
    return {};
  });
  // Two exit hooks in one module, because a single one could not show that a module's own hooks
  // keep their order while the modules themselves run in reverse.
  r.on_exit("save", [](const App&) { ran().push_back("people/save"); });
  r.on_exit("close", [](const App&) { ran().push_back("people/close"); });
}

// The second storage source. It reports a running export, which is what makes the cache clearing
// be refused later, and it adds project 3 to the 1 and 2 of `people`.
void galleries(Registry& r) {
  r.storage({[] { return true; }, nullptr,
             [] { return bfx_core::Result<std::set<std::int64_t>>(std::set<std::int64_t>{3}); }});
  r.on_start("serve", [](const App&) -> Status {
    ran().push_back("galleries/serve");
    return {};
  });
  r.on_exit("stop", [](const App&) { ran().push_back("galleries/stop"); });
}

// Its start hook returns an error whose text the test expects back unchanged from start().
void failing(Registry& r) {
  r.on_start("broken", [](const App&) -> Status { return bfx_core::fail(bfx_core::CoreError::other("no disk")); });
}

// Listed after `failing`, so its entry appears in the log only if start() goes on past an error.
void last(Registry& r) {
  r.on_start("never", [](const App&) -> Status {
    ran().push_back("last/never");
    return {};
  });
}

// Everything a second owner of the faces might try again.
void people_again(Registry& r) {
  r.route<protocol::Face>(
      [](const protocol::RouteContext&, const protocol::Face&) { return protocol::error(500, "x"); });
  // The step has a new name but fills two slots, one of them already taken by `faces`. The clash
  // is found by slot and not by step name, and refresh_taste is there to show that the free slot
  // is not filled either.
  r.step("faces-too", [](pipeline::Services& s) {
    s.faces = [](const pipeline::PassContext&) -> Status { return {}; };
    s.refresh_taste = [](bfx_core::db::Database&, std::int64_t) -> bfx_core::Result<bool> { return false; };
  });
  // An empty ranker, which tests as false. If it took the place of the first one, the check on the
  // provided ranker would fail.
  r.provide(std::make_shared<bfx_core::import::GroupRanker>());
}

namespace photos = bfx_core::catalog::photos;

// A module with a table of its own answers a section of the photo query.
void stars(Registry& r) {
  // The catalog's own filters are registered first, so the section below is added to a working
  // photo query and its statement can be built in full.
  r.library_filters(photos::catalog_filters());
  r.library_filter(
      photos::fixed_section("starred", "st.stars > 2", {{"st", "LEFT JOIN star_counts st ON st.photo_id = p.id", {}}}));
}

// A second answer to the section, and the alias joined with another table.
void stars_again(Registry& r) {
  r.library_filter(photos::fixed_section("starred", "1"));
  // The alias st is already bound to star_counts by `stars`, and here it names star_books. One
  // statement cannot use an alias for two tables, so the registry compares the join text and
  // refuses the filter.
  r.library_filter({photos::LibraryFilter::Kind::Key,
                    "groupId",
                    {{"st", "LEFT JOIN star_books st ON st.photo_id = p.id", {}}},
                    [](const photos::FilterInput& in) -> bfx_core::Result<photos::FilterCondition> {
                      return photos::FilterCondition{"st.group_id = ?", {*in.query.filter.group_id}};
                    },
                    {}});
}

TEST(RegistryTest, ModulesRegisterThePhotoQuerysFilters) {
  constexpr modules::Module list[] = {{"stars", stars}};
  auto registry = modules::build_registry(list);
  EXPECT_TRUE(registry->refusals().empty()) << ::testing::PrintToString(registry->refusals());
  photos::PhotoQuery starred;
  starred.section = "starred";
  auto built = registry->library().build(7, starred);
  ASSERT_TRUE(built) << built.error().to_string();
  // The text searched for runs from the join through WHERE to ORDER BY without a gap. It therefore
  // also shows that no other join follows this one and that no condition beyond the project and
  // the stars was added.
  EXPECT_NE(built->sql.find("\nLEFT JOIN star_counts st ON st.photo_id = p.id WHERE p.project_id = ? AND st.stars > 2 "
                            "ORDER BY"),
            std::string::npos)
      << built->sql;
  // Without the module the section is unknown.
  auto program = modules::build_registry(modules::list());
  auto unknown = program->library().build(7, starred);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().user_message(), "unknown section 'starred'");

  constexpr modules::Module clash[] = {{"stars", stars}, {"stars-again", stars_again}};
  // The whole list is compared, so the wording counts as well as the order, which follows the
  // order of the calls in stars_again.
  EXPECT_EQ(modules::build_registry(clash)->refusals(),
            (std::vector<std::string>{
                "library filter of module `stars-again` refused: library section 'starred' is answered twice",
                "library filter of module `stars-again` refused: join alias 'st' of library filter key 'groupId' is "
                "joined as \"LEFT JOIN star_counts st ON st.photo_id = p.id\" already"}));

  // The program's library has the filters the core tests run, in the same order, so its statements are theirs.
  const auto& filters = program->library().filters();
  const auto expected = bfx_test::program_filters();
  // This has to be an ASSERT: the loop indexes both lists with the same i and would read past the
  // end of the shorter one. The check on the joins below does the same for j.
  ASSERT_EQ(filters.size(), expected.size());
  for (std::size_t i = 0; i < filters.size(); ++i) {
    EXPECT_EQ(filters[i].kind, expected[i].kind) << i;
    EXPECT_EQ(filters[i].word, expected[i].word) << i;
    EXPECT_EQ(filters[i].order, expected[i].order) << filters[i].word;
    ASSERT_EQ(filters[i].joins.size(), expected[i].joins.size()) << filters[i].word;
    for (std::size_t j = 0; j < filters[i].joins.size(); ++j) {
      EXPECT_EQ(filters[i].joins[j].join, expected[i].joins[j].join) << filters[i].word;
      EXPECT_EQ(filters[i].joins[j].needs, expected[i].joins[j].needs) << filters[i].word;
    }
  }
  // One query that sets a section, a search, a sort and many filter keys together, so that a
  // difference in the condition or join of a filter it uses shows up in the built statement.
  auto every = photos::PhotoQuery::from_json(*bfx_core::json::parse(
      R"({"section":"best","search":"x","sort":"duration","filter":{"minRating":2,"decisions":["pick"],
      "formats":["raw"],"folderId":1,"camera":"Z9","lens":"50mm","minScore":1,"maxScore":90,"hasIssues":true,
      "favoritesOnly":true,"colorLabel":"red","groupId":12,"momentId":8,"personId":13,"includeProblems":false,
      "media":"video"}})"));
  ASSERT_TRUE(every);
  auto ours = program->library().build(5, *every);
  auto theirs = bfx_test::program_library().build(5, *every);
  ASSERT_TRUE(ours && theirs);
  EXPECT_EQ(ours->sql, theirs->sql);
  // Equal SQL is not enough, because the values are bound to `?` marks: two statements can read
  // the same and still bind different values or a different order.
  EXPECT_EQ(ours->params, theirs->params);
}

TEST(RegistryTest, AModuleRegistersRoutesStepsProvidersSourcesAndHooks) {
  // The order of this list matters: start hooks run along it, and exit hooks run through the
  // modules from its end.
  constexpr modules::Module list[] = {{"people", people}, {"galleries", galleries}};
  auto registry = modules::build_registry(list);
  EXPECT_TRUE(registry->refusals().empty());
  EXPECT_EQ(registry->modules(), (std::vector<std::string>{"people", "galleries"}));

  EXPECT_TRUE(registry->pipeline_services().faces);
  EXPECT_FALSE(registry->pipeline_services().analysis);
  ASSERT_TRUE(registry->provided<bfx_core::import::GroupRanker>());
  EXPECT_EQ(registry->start_order(), (std::vector<std::string>{"people/load", "galleries/serve"}));
  // The exit runs the last module first, a module's hooks in their order.
  EXPECT_EQ(registry->exit_order(), (std::vector<std::string>{"galleries/stop", "people/save", "people/close"}));

  bfx_test::AppFixture f;
  // serve() and the storage commands are given the application and not the registry, so the
  // registry has to be among the application's states before they are called.
  f.app.states().manage(registry);
  ran().clear();
  ASSERT_TRUE(registry->start(f.app));
  registry->exit(f.app);
  EXPECT_EQ(ran(), (std::vector<std::string>{"people/load", "galleries/serve", "galleries/stop", "people/save",
                                             "people/close"}));

  // The route answers the media scheme; a kind nobody serves is a 404.
  auto face = protocol::serve(f.app, {"GET", "bfx://localhost/face/7", {}});
  EXPECT_EQ(face.status, 200);
  EXPECT_EQ(body_text(face), "F7");
  auto font = protocol::serve(f.app, {"GET", "bfx://localhost/video-lut/1", {}});
  EXPECT_EQ(font.status, 404);
  EXPECT_EQ(body_text(font), "not found");

  // The storage commands ask every source.
  auto used = commands::storage::in_use(f.app);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->booth, (std::set<std::string>{"event-1"}));
  // The union of the sources: {1, 2} from `people` and {3} from `galleries`. The booth set above
  // has one entry because the second source leaves that callable null.
  EXPECT_EQ(used->projects, (std::set<std::int64_t>{1, 2, 3}));
  // One source that says yes is enough; `people` has no answer to this question.
  EXPECT_TRUE(commands::storage::exports_running(f.app));
  auto request = bfx_core::storage::ClearRequest::from_json(
      Json{{"parts", Json::array({"previews"})}, {"includeUnreachable", false}});
  ASSERT_TRUE(request) << request.error();
  // The request itself is valid, as checked above, so the refusal comes from the running export
  // that `galleries` reports.
  auto refused = commands::storage::clear_cache(f.app, *f.state, "main", *request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "An export is running. Clear the cache once it has finished.");
}

TEST(RegistryTest, StartStopsAtTheFirstFailingHook) {
  constexpr modules::Module list[] = {{"people", people}, {"failing", failing}, {"last", last}};
  auto registry = modules::build_registry(list);
  bfx_test::AppFixture f;
  ran().clear();
  auto started = registry->start(f.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "no disk");
  // The hook before the failing one has run and stays in the log, while the one after it was never
  // reached.
  EXPECT_EQ(ran(), std::vector<std::string>{"people/load"});
}

TEST(RegistryTest, DuplicateRegistrationsAreRefused) {
  // The third entry repeats the name `people` with a different function. The refusal goes by name,
  // so `galleries` is turned away although its function was not registered before.
  constexpr modules::Module list[] = {{"people", people}, {"again", people_again}, {"people", galleries}};
  auto registry = modules::build_registry(list);
  const auto& refusals = registry->refusals();
  // Three refusals come from `again`, for its route, step and provider, and one from the repeated
  // module name. The size is asserted first because the lines below index the list.
  ASSERT_EQ(refusals.size(), 4u) << ::testing::PrintToString(refusals);
  EXPECT_NE(refusals[0].find("media route"), std::string::npos) << refusals[0];
  EXPECT_NE(refusals[1].find("pipeline step `faces-too` of module `again` fills slot faces (filled by `faces`)"),
            std::string::npos)
      << refusals[1];
  EXPECT_NE(refusals[2].find("provider"), std::string::npos) << refusals[2];
  EXPECT_EQ(refusals[3], "module `people` is in the module list twice");
  // A refused step takes none of its slots; the first provider stays.
  EXPECT_FALSE(registry->pipeline_services().refresh_taste);
  // The star reaches the ranker behind the shared pointer, so this tests whether it holds a
  // callable and not merely whether a provider exists.
  EXPECT_TRUE(*registry->provided<bfx_core::import::GroupRanker>());
  // The galleries' hooks under the refused name were not registered.
  EXPECT_EQ(registry->start_order(), std::vector<std::string>{"people/load"});
}

TEST(RegistryTest, AModulesRouteReplacesTheMediaSchemesDefault) {
  // The module's route wins whether it is listed after the media scheme or before it.
  constexpr modules::Module after[] = {{"media", protocol::register_media}, {"people", people}};
  constexpr modules::Module before[] = {{"people", people}, {"media", protocol::register_media}};
  // Each array is wrapped in a span explicitly; in a plain braced list the arrays would decay to
  // pointers and lose their lengths.
  for (auto list : {std::span<const modules::Module>(after), std::span<const modules::Module>(before)}) {
    auto registry = modules::build_registry(list);
    EXPECT_TRUE(registry->refusals().empty()) << ::testing::PrintToString(registry->refusals());
    // owned() tells a module's own route from a default. Face is owned through `people`, Font and
    // Picture have just the media scheme's defaults, and Mask is owned because register_media
    // registers it as a full route.
    EXPECT_TRUE(registry->routes().owned<protocol::Face>());
    EXPECT_FALSE(registry->routes().owned<protocol::Font>());
    EXPECT_FALSE(registry->routes().owned<protocol::Picture>());
    EXPECT_TRUE(registry->routes().owned<protocol::Mask>());
    bfx_test::AppFixture f;
    f.app.states().manage(registry);
    // Shows that the handler from `people` is the one that answers, in both list orders: face 3
    // gives '0' + 3, hence "F3".
    EXPECT_EQ(body_text(protocol::serve(f.app, {"GET", "bfx://localhost/face/3", {}})), "F3");
    // Without the develop engine a live preview is not built.
    auto live =
        protocol::serve(f.app, {"GET", "bfx://localhost/develop/0123abcd-4567-89ab-cdef-0123456789ab/1?v=1", {}});
    // The status is the same as for a kind without a route, so the body is what shows that the
    // default handler answered: it has a message of its own instead of "not found".
    EXPECT_EQ(live.status, 404);
    EXPECT_EQ(body_text(live), "the develop engine is not built into this version yet");
  }
  // A second default for a kind is still a clash.
  constexpr modules::Module twice[] = {{"media", protocol::register_media}, {"media-again", protocol::register_media}};
  EXPECT_FALSE(modules::build_registry(twice)->refusals().empty());
}

TEST(RegistryTest, TheProgramsModulesRegisterWithoutClashesInTheirOrder) {
  auto registry = modules::build_registry(modules::list());
  EXPECT_TRUE(registry->refusals().empty()) << ::testing::PrintToString(registry->refusals());
  EXPECT_TRUE(registry->command_table()->find("pick_and_import_folders")->built);
  EXPECT_TRUE(registry->pipeline_services().thumbnails);
  EXPECT_TRUE(registry->pipeline_services().analysis);
  // The develop engine serves the pictures as shown and gives the clip looks its LUT lookup.
  EXPECT_TRUE(registry->routes().owned<protocol::Picture>());
  EXPECT_TRUE(registry->routes().owned<protocol::Full>());
  EXPECT_TRUE(registry->routes().owned<protocol::LiveDevelop>());
  EXPECT_TRUE(registry->provided<bfx_core::video::LutLookup>());
  // The AI module hands its cut-out engine over; post rendering serves the looks.
  EXPECT_TRUE(registry->provided<bfx_core::posts::cutout::Segmenter>());
  EXPECT_TRUE(registry->routes().owned<protocol::Adjusted>());
  EXPECT_TRUE(registry->routes().owned<protocol::Edge>());
  const auto start = registry->start_order();
  // front() and back() on an empty vector are undefined, so the test must end here if no hook was
  // registered.
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.front(), "core/folders");
  EXPECT_EQ(start.back(), "shell/splash");
  const auto exit = registry->exit_order();
  // The remote-control site, the running booth and the gallery server stop before the engine and the catalog go.
  EXPECT_EQ(exit, (std::vector<std::string>{"shell/kiosk", "videos/media-route", "videos/viewing-copies",
                                            "booth-events/booth-remote", "booth-events/booth-runner",
                                            "galleries/gallery-server", "core/engine", "core/last-opened"}));
  EXPECT_TRUE(registry->provided<commands::GallerySharing>());
  // The galleries' viewing copies have their maker, joined at exit before the engine and catalog go.
  EXPECT_TRUE(registry->provided<bfx_core::proofing::viewing::ViewingCopies>());
  // The clip module starts the media route after the catalog.
  auto at = [&](const std::string& hook) { return std::find(start.begin(), start.end(), hook) - start.begin(); };
  // Without this check a missing media route would get the position start.size() and pass the
  // comparison below. A missing core/catalog needs no such check, since its position would then be
  // too large and the comparison would fail.
  ASSERT_LT(at("videos/media-route"), static_cast<std::ptrdiff_t>(start.size()));
  EXPECT_LT(at("core/catalog"), at("videos/media-route"));
  const std::string p = "0123abcd-4567-89ab-cdef-0123456789ab";
  for (const std::string& path :
       std::vector<std::string>{"thumb/" + p + "/1", "full/1", "develop/" + p + "/1", "face/1", "live/1", "video-lut/1",
                                "font/0123456789abcdef01234567.ttf"}) {
    // parse() is given the path with its leading slash and without scheme or host. The loop just
    // looks up a route for the parsed target and calls no handler, so the ids and the font name
    // need not exist.
    auto target = protocol::parse("/" + path);
    ASSERT_TRUE(target) << path;
    EXPECT_TRUE(registry->routes().find(*target)) << path;
  }
}

// A stand-in engine that can cut out anything and never does.
class AnyEngine final : public bfx_core::posts::cutout::Segmenter {
 public:
  // A value here means that cutting out is available, and Subjects is what the command reports as
  // "subjects".
  std::expected<bfx_core::posts::cutout::CutoutEngine, std::string> engine() const override {
    return bfx_core::posts::cutout::CutoutEngine::Subjects;
  }
  std::string stamp() const override { return "any"; }
  std::expected<bfx_core::posts::cutout::Mask, bfx_core::posts::cutout::CutoutError> mask(
      std::span<const std::uint8_t>) const override {
    // Making a mask fails for any input, which is enough here because the test asks which engine
    // is in use and never cuts anything out.
    return std::unexpected(bfx_core::posts::cutout::CutoutError{});
  }
};

TEST(RegistryTest, EachApplicationCutsOutWithTheEngineItWasGiven) {
  constexpr modules::Module posts[] = {{"post-render", commands::register_post_render}};
  // One registry is started for both applications, so an engine kept in the registry instead of in
  // the application would show up in the wrong one.
  auto registry = modules::build_registry(posts);
  // Two applications in one process: one is given an engine, the other none.
  bfx_test::AppFixture given, plain;
  auto settings = std::make_shared<ProgramSettings>();
  settings->segmenter = std::make_shared<AnyEngine>();
  // The settings go in before start(), so that the engine is already among the application's
  // states when the start hooks run. The second application gets no settings and has to start
  // without them.
  ASSERT_TRUE(given.app.states().manage(settings));
  ASSERT_TRUE(registry->start(given.app));
  ASSERT_TRUE(registry->start(plain.app));
  EXPECT_EQ(given.call("cutout_support").value, (Json{{"engine", "subjects"}, {"note", nullptr}}));
  EXPECT_EQ(plain.call("cutout_support").value,
            (Json{{"engine", nullptr}, {"note", "Removing backgrounds is not available on this system."}}));
  // Compares pointers: the application must hold the very object it was given, not another engine
  // that gives the same answers.
  EXPECT_EQ(given.state->posts->cutouts.segmenter(), settings->segmenter);
  EXPECT_EQ(plain.state->posts->cutouts.segmenter(), nullptr);
}

}  // namespace registry_test
