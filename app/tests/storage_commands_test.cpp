// Clearing the web view's cache: the shell's answer is awaited, the shrinking
// of the cache's WebKit folder is added to what was freed, and a shell that
// never answers, loses the request or cannot reach the view ends the command
// with the right text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/commands/storage.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/i18n.hpp"

namespace storage_commands_test {

namespace fs = std::filesystem;
using brimcott_framesift_lib::Status;

enum class Shell { Answers, Silent, Drops, Unreachable };

struct Case {
  const char* name;
  Shell shell;
  const char* language;
  // Long where the answer, or the lost request, must end the wait by itself.
  std::chrono::milliseconds timeout;
  bool ok;
  std::uint64_t freed;  // when ok
  const char* message;  // when not
};

TEST(StorageCommandsTest, TheWebViewCacheIsClearedThroughTheShell) {
  constexpr std::chrono::milliseconds kShort{50};
  constexpr std::chrono::milliseconds kLong = std::chrono::hours(1);
  const Case cases[] = {
      {"the view answers after dropping its cache", Shell::Answers, "en", kLong, true, 300, ""},
      {"the view never answers", Shell::Silent, "en", kShort, false, 0, "The web cache did not answer."},
      {"the view never answers (Indonesian)", Shell::Silent, "id", kShort, false, 0, "Cache web tidak menjawab."},
      {"the request is lost before it ran", Shell::Drops, "en", kLong, false, 0, "The web cache did not answer."},
      {"the shell cannot reach the view", Shell::Unreachable, "en", kLong, false, 0, "window `main` not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_test::AppFixture fixture;
    const fs::path web = fixture.state->cache_dir / "WebKit";
    fs::create_directories(web / "NetworkCache");
    std::ofstream(web / "NetworkCache/blob", std::ios::binary) << std::string(300, 'x');
    std::ofstream(web / "keep", std::ios::binary) << std::string(50, 'x');

    std::vector<std::function<void()>> held;  // a silent view keeps the request unanswered
    std::thread answerer;
    fixture.host->web_cache = [&](std::string_view label, std::function<void()> done) -> Status {
      EXPECT_EQ(label, "main");
      switch (c.shell) {
        case Shell::Answers:
          answerer = std::thread([web, done = std::move(done)] {
            fs::remove_all(web / "NetworkCache");
            done();
          });
          return {};
        case Shell::Silent:
          held.push_back(std::move(done));
          return {};
        case Shell::Drops:
          return {};
        case Shell::Unreachable:
          return bfx_core::fail(bfx_core::CoreError::other("window `main` not found"));
      }
      return {};
    };
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code(c.language));
    auto request = bfx_core::storage::ClearRequest::from_json(
        bfx_core::json::Json{{"parts", {"web"}}, {"includeUnreachable", false}});
    ASSERT_TRUE(request);
    auto outcome = brimcott_framesift_lib::commands::storage::clear_cache(fixture.app, *fixture.state, "main", *request,
                                                                          c.timeout);
    bfx_core::i18n::set_current(bfx_core::i18n::Lang::from_code("en"));
    if (answerer.joinable()) answerer.join();
    ASSERT_EQ(outcome.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(outcome->freed, c.freed);
      EXPECT_EQ(outcome->kept_unreachable, 0u);
      EXPECT_TRUE(fs::exists(web / "keep"));
    } else {
      EXPECT_EQ(outcome.error().kind(), bfx_core::ErrorKind::Other);
      EXPECT_EQ(outcome.error().text(), c.message);
    }
  }
}

}  // namespace storage_commands_test
