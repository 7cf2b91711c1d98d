// Running outside tools: arguments verbatim without a shell, the C locale,
// no input, both outputs drained, and no child left after the limit.
#include "core/util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/i18n.hpp"
#include "core/tests/fake_tools.hpp"
#include "core/tests/test_support.hpp"

namespace process_test {

using namespace bfx_core;
using namespace std::chrono_literals;

// Whether the process has ended: gone, or a zombie waiting for whoever
// adopted it. Asked for up to two seconds (a kill takes a moment).
bool ends_soon(pid_t pid) {
  const auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
  };
  for (int i = 0; i < 200; ++i) {
    if (ended()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunTool, PassesArgumentsVerbatimWithTheCLocaleAndNoInput) {
  bfx_test::FakeTools tools;
  tools.add("show", R"(for a in "$@"; do printf '[%s]\n' "$a"; done
printf 'LC_ALL=%s LANG=%s\n' "$LC_ALL" "$LANG"
readlink /proc/self/fd/0
cat
)");
  ::setenv("LANG", "id_ID.UTF-8", 1);
  auto out = util::run("show", {"a b", "$HOME", "; rm -rf x", "", "--"});
  ::unsetenv("LANG");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "[a b]\n[$HOME]\n[; rm -rf x]\n[]\n[--]\nLC_ALL=C LANG=C\n/dev/null\n");
}

TEST(RunTool, AnswersAndFailuresInBothLanguages) {
  bfx_test::FakeTools tools;
  tools.add("says-why", "echo '  the queue is gone  ' >&2\nexit 2\n");
  tools.add("quiet-fail", "exit 3\n");
  tools.add("bad-bytes", "printf 'ok\\377\\n'\n");
  struct Case {
    std::string program;
    bool ok;
    std::string english;
    std::string indonesian;
  } cases[] = {
      {"bad-bytes", true, "ok\xEF\xBF\xBD\n", "ok\xEF\xBF\xBD\n"},
      {"says-why", false, "the queue is gone", "the queue is gone"},
      {"quiet-fail", false, "quiet-fail: exit status 3", "quiet-fail: exit status 3"},
      {"no-such-tool-here", false,
       "no-such-tool-here could not be started: ", "no-such-tool-here tidak dapat dijalankan: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    for (const auto lang : {i18n::Lang::English, i18n::Lang::Indonesian}) {
      bfx_test::LanguageScope scope(lang);
      const std::string& want = lang == i18n::Lang::English ? c.english : c.indonesian;
      auto out = util::run(c.program, {});
      ASSERT_EQ(out.has_value(), c.ok);
      if (c.ok) {
        EXPECT_EQ(*out, want);
      } else {
        EXPECT_EQ(out.error().kind(), ErrorKind::Other);
        EXPECT_TRUE(out.error().text().starts_with(want)) << out.error().text();
        if (c.program == "no-such-tool-here") {
          EXPECT_GT(out.error().text().size(), want.size());
        }
      }
    }
  }
}

TEST(RunTool, DrainsBothPipesWhileTheToolWrites) {
  bfx_test::FakeTools tools;
  // Far more than a pipe holds, on both streams, interleaved.
  tools.add("chatty",
            "i=0; while [ $i -lt 2000 ]; do echo 'out line of some length ........................'; "
            "echo 'err line of some length ........................' >&2; i=$((i+1)); done\n");
  auto ran = util::run_tool("chatty", {}, 20s);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(ran->succeeded());
  EXPECT_EQ(ran->output.size(), 2000u * 49u);
  EXPECT_EQ(ran->errors.size(), 2000u * 49u);
}

TEST(RunTool, KillsAHangingToolAndWhatItStartedAtTheLimit) {
  bfx_test::FakeTools tools;
  const auto pid_file = tools.dir() / "sleeper";
  tools.add("hang", "sleep 30 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  auto out = util::run("hang", {}, 400ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "hang did not answer in time");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  const pid_t sleeper = std::stoi(tools.read("sleeper"));
  // The sleeper was in the tool's process group: it is gone too.
  EXPECT_TRUE(ends_soon(sleeper));
  bfx_test::LanguageScope scope(i18n::Lang::Indonesian);
  EXPECT_EQ(util::run("hang", {}, 100ms).error().text(), "hang tidak menjawab tepat waktu");
}

TEST(RunTool, AToolThatEndsIsNotHeldUpByWhatItLeftRunning) {
  bfx_test::FakeTools tools;
  // The background sleep keeps the output pipe open after the tool ends.
  tools.add("leaves", "sleep 3 &\necho done\n");
  const auto started = std::chrono::steady_clock::now();
  auto out = util::run("leaves", {});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(RunTool, AToolEndsWithTheProgramThatStartedIt) {
  bfx_test::FakeTools tools;
  const auto pid_file = tools.dir() / "pid";
  // The tool writes its id, then waits far longer than the test.
  tools.add("stays", "echo $$ > '" + pid_file.string() + ".part'\nmv '" + pid_file.string() + ".part' '" +
                         pid_file.string() + "'\nexec sleep 60\n");
  // The program: a child of the test that runs the tool until it is killed.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)util::run_tool("stays", {}, 120s);
    ::_exit(0);
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  const pid_t tool = std::stoi(tools.read("pid"));
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  const bool ended = ends_soon(tool);
  if (!ended) ::kill(tool, SIGKILL);
  EXPECT_TRUE(ended);
}

TEST(RunTool, FindsToolsOnThePathAsExecDoes) {
  bfx_test::FakeTools tools;
  tools.add("answers", "echo here\n");
  // A file of the name that may not be run is passed over for the next one.
  const auto later = tools.dir() / "later";
  std::filesystem::create_directories(later);
  std::ofstream(tools.dir() / "shadowed") << "not a program\n";
  std::ofstream(later / "shadowed", std::ios::binary) << "#!/bin/sh\necho later\n";
  std::filesystem::permissions(later / "shadowed", std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string path = old ? old : "";
  ::setenv("PATH", (tools.dir().string() + ":" + later.string() + ":" + path).c_str(), 1);
  EXPECT_EQ(util::run("answers", {}).value_or("failed"), "here\n");
  EXPECT_EQ(util::run("shadowed", {}).value_or("failed"), "later\n");
  EXPECT_EQ(util::run((tools.dir() / "answers").string(), {}).value_or("failed"), "here\n");
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace process_test
