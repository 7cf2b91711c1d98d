// The remote-control commands through bfx-headless while no event runs: the
// site never starts without a PIN or an event, in either language, and the
// view and stop answer null while it is off.
#include <gtest/gtest.h>

#include "app/tests/headless_driver.hpp"

namespace booth_remote_headless_test {

using bfx_test::error_message;

using Json = bfx_core::json::Json;

TEST(BoothRemoteHeadless, TheSiteStaysOffWithoutAPinOrAnEvent) {
  bfx_test::Headless app;
  EXPECT_TRUE(app.command("booth_remote_view")["ok"].is_null());
  // Stopping a site that is off is no error.
  const Json stopped = app.command("booth_remote_stop");
  ASSERT_TRUE(stopped.contains("ok")) << bfx_core::json::dump(stopped);
  EXPECT_TRUE(stopped["ok"].is_null());

  struct Case {
    std::string language;
    std::string window;
    std::string command;
    std::string text;
  };
  const std::vector<Case> before_pin{
      {"en", "main", "booth_remote_start", "Set the operator PIN first: remote control asks for it."},
      {"id", "main", "booth_remote_start", "Atur PIN operator terlebih dahulu: remote control memintanya."},
      {"en", "booth", "booth_remote_start", "Only the operator panel can do this."},
      {"id", "booth", "booth_remote_stop", "Hanya panel operator yang dapat melakukan ini."},
  };
  for (const Case& c : before_pin) {
    app.command("set_ui_language", {{"language", c.language}});
    EXPECT_EQ(error_message(app.command(c.command, Json::object(), c.window)), c.text)
        << c.language << " " << c.command;
  }
  app.command("set_ui_language", {{"language", "en"}});
  ASSERT_TRUE(app.command("set_booth_pin", {{"pin", "2468"}}).contains("ok"));
  const std::vector<Case> after_pin{
      {"en", "main", "booth_remote_start", "Start the event first."},
      {"id", "main", "booth_remote_start", "Mulai acara terlebih dahulu."},
      {"en", "booth", "booth_remote_start", "Only the operator panel can do this."},
  };
  for (const Case& c : after_pin) {
    app.command("set_ui_language", {{"language", c.language}});
    EXPECT_EQ(error_message(app.command(c.command, Json::object(), c.window)), c.text)
        << c.language << " " << c.command;
  }
  app.command("set_ui_language", {{"language", "en"}});
  EXPECT_TRUE(app.command("booth_remote_view")["ok"].is_null());
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(app.stderr_text().find("booth remote control on"), std::string::npos);
}

}  // namespace booth_remote_headless_test
