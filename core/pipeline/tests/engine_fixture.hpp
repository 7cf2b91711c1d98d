// An engine over a project catalog whose thumbnail and hash steps only mark
// their state columns, for tests of how runs start, race and end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/import/folders.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/tests/pipeline_fixture.hpp"

namespace bfx_test {

// `before_thumbs` runs as the thumbnail step starts; `per_photo` lengthens
// every thumbnail so that a test can act while the loop is at work.
inline bfx_core::pipeline::Services column_services(std::function<void()> before_thumbs = {},
                                                    std::chrono::milliseconds per_photo = {}) {
  using bfx_core::events::StageKind;
  using bfx_core::pipeline::LoopParams;
  using bfx_core::pipeline::PassContext;
  bfx_core::pipeline::Services s;
  s.thumbnails = [before_thumbs, per_photo](const PassContext& p) {
    if (before_thumbs) before_thumbs();
    auto stage = std::make_shared<ColumnStage>("thumb_state", StageKind::Thumbnails);
    if (per_photo.count() > 0) {
      stage->behaviour = [per_photo](std::int64_t id) -> ColumnStage::Out {
        std::this_thread::sleep_for(per_photo);
        return id;
      };
    }
    return bfx_core::pipeline::run_stage(stage, p.ctx, p.engine.cpu_pool(),
                                         LoopParams{p.engine.config().cpu + 1, 1, true, true});
  };
  s.hashing = [](const PassContext& p) {
    auto stage = std::make_shared<ColumnStage>("hash_state", StageKind::Hashing);
    stage->announce = false;
    return bfx_core::pipeline::run_stage(stage, p.ctx, p.engine.io_pool(), LoopParams{p.engine.config().io, 1});
  };
  return s;
}

class EngineFixture : public ::testing::Test, public ProjectCatalog {
 protected:
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<bfx_core::pipeline::Engine> engine;
  bfx_core::pipeline::Services services = column_services();
  bfx_core::pipeline::EngineConfig config{2, 2};

  void TearDown() override {
    if (engine) engine->shutdown();
  }

  bfx_core::pipeline::Engine& make() {
    auto made = bfx_core::pipeline::Engine::create(db, files.path() / "cache", sink, config, services);
    EXPECT_TRUE(made) << made.error().to_string();
    engine.emplace(*made);
    return *engine;
  }

  // A project folder holding `photos` empty JPEG names, added to the project.
  std::int64_t folder_with(const std::string& name, int photos) {
    make_dir(name);
    for (int i = 0; i < photos; ++i) make_file(name + "/" + std::to_string(i) + ".jpg");
    auto id = bfx_core::import::add_folder(*db, project_id, files.path() / name, true);
    EXPECT_TRUE(id);
    return *id;
  }

  // "status|message" of the latest processing job.
  std::string job() {
    return scalar<std::string>(
        "SELECT status || '|' || IFNULL(message, '-') FROM processing_jobs ORDER BY id DESC LIMIT 1");
  }
};

}  // namespace bfx_test
