// An ingest in process, over the fake engine: a body that throws after the
// copy (here the engine's start of the new project) still ends its job with
// the "ingest" event's "failed" envelope, so the window does not wait for
// an end that never comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/modules.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/ingest/tests/fixture.hpp"

namespace ingest_job_test {

namespace fs = std::filesystem;
using bfx_core::json::Json;
using namespace ingest_test;

TEST(IngestJobTest, AnIngestWhoseBodyThrowsStillSendsItsFailedEvent) {
  bfx_test::AppFixture f;
  // Only the ingest module starts: it manages the state its commands use.
  brimcott_framesift_lib::Registry ingest_only;
  ASSERT_TRUE(ingest_only.begin_module("ingest"));
  brimcott_framesift_lib::commands::register_ingest(ingest_only);
  ASSERT_TRUE(ingest_only.start(f.app));

  const fs::path source = f.home / "shoot";
  const fs::path destination = f.home / "Photos";
  write_bytes(source / "IMG_0001.JPG", exif_jpeg({"2024:05:17 10:00:00", "Canon", "Canon EOS R5", {}}));
  fs::create_directories(destination);
  f.host->dialog_answers = {std::vector<fs::path>{source}, std::vector<fs::path>{destination}};
  ASSERT_TRUE(f.call("pick_ingest_source").ok);
  ASSERT_TRUE(f.call("pick_ingest_folder", {{"purpose", "destination"}}).ok);
  f.engine->start_throws = "the engine went away";

  const auto started =
      f.call("start_ingest", {{"source", fs::canonical(source).string()},
                              {"destination", fs::canonical(destination).string()},
                              {"options", {{"jobName", "Wedding"}, {"jobFolder", false}, {"rename", false}}}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  const std::int64_t job = started.value.get<std::int64_t>();
  std::optional<Json> last;
  ASSERT_TRUE(f.host->wait_for([&](bfx_test::FakeHost& host) {
    for (const auto& e : host.events_named("ingest")) {
      if (e.payload["jobId"] == job && e.payload["type"] != "progress") last = e.payload;
    }
    return last.has_value();
  })) << "the ingest sent no last event";
  EXPECT_EQ(*last, (Json{{"type", "failed"},
                         {"jobId", job},
                         {"error", {{"code", "internal"}, {"message", "the engine went away"}}}}));
  // The copy was made before the throw, and the source is free again.
  std::vector<std::string> copied;
  for (const auto& e : fs::recursive_directory_iterator(destination)) {
    if (e.is_regular_file() && e.path().extension() == ".JPG") copied.push_back(e.path().filename().string());
  }
  EXPECT_EQ(copied, std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_EQ(f.engine->starts.size(), 1u);
  EXPECT_TRUE(f.app.jobs().busy("ingest").empty());
}

}  // namespace ingest_job_test
