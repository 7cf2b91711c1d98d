// The booth shell's running-booth slot: what the screens read with and
// without a running booth.
#include <gtest/gtest.h>

#include <thread>

#include "app/cameras/drivers.hpp"
#include "app/commands/booth_shell.hpp"
#include "core/booth/store/events.hpp"
#include "core/tests/temp_dir.hpp"

namespace booth_shell_runner_test {

namespace fs = std::filesystem;
namespace machine = bfx_core::booth::machine;
using brimcott_framesift_lib::commands::booth::BoothShell;
using namespace std::chrono_literals;

// Takes one BoothShell from an empty slot to a running booth and back, checking at each stage what
// a reader of the shell sees. The runner is started on a temporary catalog, moved into the slot,
// taken out again and only then shut down. From the moment it is taken, the shell answers as if no
// booth ran, while a frame already handed out stays readable through its shared pointer.
TEST(BoothShellRunner, FreshStateWithoutABoothThenTheRunnersOwn) {
  BoothShell shell([] { return std::chrono::steady_clock::now(); },
                   brimcott_framesift_lib::cameras::drivers_with(true));
  ASSERT_EQ(shell.drivers().size(), 2u);  // the Sony driver, then the simulated one
  // Both flags are set while no booth exists, and the fresh state below still has to carry them.
  shell.guest().set({true, true});
  machine::BoothState fresh = shell.state();
  EXPECT_FALSE(fresh.running);
  EXPECT_TRUE(fresh.phase.is<machine::Phase::Idle>());
  EXPECT_FALSE(fresh.event);
  EXPECT_FALSE(fresh.template_);
  EXPECT_FALSE(fresh.camera);
  EXPECT_TRUE(fresh.guest_open);
  EXPECT_TRUE(fresh.kiosk_locked);
  EXPECT_EQ(fresh.revision, 0u);
  EXPECT_EQ(shell.running().live_view(), nullptr);

  bfx_test::TempCatalog cat("bfx-booth-shell");
  fs::create_directories(cat.dir / "event");
  bfx_core::booth::BoothSettings settings;
  settings.source.value = bfx_core::booth::CaptureSource::Camera{"simulated", std::nullopt, std::nullopt};
  auto event = bfx_core::booth::store::create_event(*cat.db, "Party", "2026-12-19", (cat.dir / "event").string(),
                                                    std::nullopt, settings);
  ASSERT_TRUE(event);
  machine::Hooks hooks;
  // The runner gets the shell's own driver list, so the "simulated" camera named in the settings
  // is looked up there.
  hooks.drivers = shell.drivers();
  bfx_core::booth::tpl::TemplateLibrary library(cat.dir / "templates");
  auto runner = machine::BoothRunner::start(cat.db, *event, library, cat.dir / "work", {}, hooks);
  ASSERT_TRUE(runner);
  shell.running().set(std::move(*runner));
  EXPECT_EQ(shell.running().event_id(), event->id);
  EXPECT_EQ(shell.running().event_uuid(), event->uuid);
  EXPECT_TRUE(shell.state().running);
  EXPECT_EQ(shell.state().event->name, "Party");
  std::shared_ptr<const bfx_core::booth::camera::LiveFrame> frame;
  // Frames come in the booth's own time. This tries up to 400 times with 5 ms between tries, about
  // two seconds, and stops at the first frame.
  for (int i = 0; i < 400 && !frame; ++i, std::this_thread::sleep_for(5ms)) frame = shell.running().live_view();
  ASSERT_NE(frame, nullptr);
  // JPEG data starts with the bytes FF D8; the second one is checked after the shutdown.
  EXPECT_EQ(frame->jpeg.at(0), 0xFF);

  auto taken = shell.running().take();
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(shell.running().event_uuid());
  EXPECT_FALSE(shell.state().running);
  taken->shutdown();
  EXPECT_FALSE(taken->state().running);
  // The reader's frame outlives the booth.
  EXPECT_EQ(frame->jpeg.at(1), 0xD8);
}

}  // namespace booth_shell_runner_test
