// The printer list through bfx-headless, with stand-in spooler tools first
// on PATH: the default first, states and remarks, a printer the spooler
// lists without a state, and a spooler that hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/tests/headless_driver.hpp"
#include "core/tests/fake_tools.hpp"

namespace booth_printers_headless_test {

using Json = bfx_core::json::Json;

std::string path_with(const bfx_test::FakeTools& tools) {
  const char* old = std::getenv("PATH");
  return tools.dir().string() + ":" + (old ? old : "/usr/bin:/bin");
}

TEST(BoothPrinterList, DefaultFirstWithStatesAndRemarks) {
  bfx_test::FakeTools tools;
  // The script answers by its first argument: names, default, then states. Office is named under
  // -e but has no -p entry, which gives "unknown" below. PDF's two indented lines become one
  // detail joined by a space, while Booth's "Ready to print." ends up as null.
  tools.add("lpstat", R"(case "$1" in
-e) printf 'Booth\nPDF\nOffice\n';;
-d) echo 'system default destination: PDF';;
-p) printf 'printer Booth is idle.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC\n\tReady to print.\n'
    printf 'printer PDF disabled since Sat 19 Dec 2026 09:00:00 AM UTC -\n\tMedia empty\n\tDoor open\n';;
esac
)");
  bfx_test::Headless app({}, {{"PATH", path_with(tools)}});
  const Json reply = app.command("list_printers");
  ASSERT_TRUE(reply.contains("ok")) << bfx_core::json::dump(reply);
  EXPECT_EQ(bfx_core::json::dump(reply["ok"]),
            R"({"supported":true,"printers":[)"
            R"({"name":"PDF","isDefault":true,"state":"stopped","detail":"Media empty Door open"},)"
            R"({"name":"Booth","isDefault":false,"state":"idle","detail":null},)"
            R"({"name":"Office","isDefault":false,"state":"unknown","detail":null}]})");
}

TEST(BoothPrinterList, AHangingSpoolerGivesAnEmptyListAndLeavesNoChild) {
  bfx_test::FakeTools tools;
  const auto pids = tools.dir() / "pids";
  // exec replaces the shell with sleep under the same pid, so the number written to the file is
  // that of the process that hangs.
  tools.add("lpstat", "echo $$ >> '" + pids.string() + "'\nexec sleep 60\n");
  // Each run's limit is a second instead of the program's 8.
  bfx_test::Headless app({}, {{"PATH", path_with(tools)}, {"BFX_TEST_SPOOLER_LIMIT_MS", "1000"}});
  const auto started = std::chrono::steady_clock::now();
  const Json reply = app.command("list_printers");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.contains("ok")) << bfx_core::json::dump(reply);
  EXPECT_EQ(bfx_core::json::dump(reply["ok"]), R"({"supported":true,"printers":[]})");
  // Three runs, each killed at its limit.
  EXPECT_GE(took, std::chrono::seconds(3));
  // Three runs at the program's own 8 s would take 24 s, so this bound fails if the shorter limit
  // is ignored.
  EXPECT_LT(took, std::chrono::seconds(19));
  std::istringstream lines(tools.read("pids"));
  int count = 0;
  for (std::string pid; std::getline(lines, pid); ++count) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process state follows the command name, which stands in parentheses and may itself hold
    // a ")", hence the search from the end. Skipping ") " reaches the state letter. Empty text
    // means the process is gone, and Z means it has exited but is not yet reaped.
    const auto close = text.rfind(')');
    EXPECT_TRUE(text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z")) << text;
  }
  // Without this count the loop would pass on an empty pid file.
  EXPECT_EQ(count, 3);
}

}  // namespace booth_printers_headless_test
