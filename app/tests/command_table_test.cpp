// The command table against the declarations, the typed argument decoding,
// the window guard and the error replies.
#include "app/ipc/command_table.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/ipc/catalogue.hpp"
#include "app/ipc/handler.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/log.hpp"
#include "core/util/thread.hpp"

using namespace brimcott_framesift_lib;
using namespace brimcott_framesift_lib::ipc;
using bfx_core::CoreError;
using bfx_core::i18n::Lang;
using bfx_core::json::Json;

namespace command_table_test {

// The table holds each declaration once, in the catalogue's order, and the
// module owning each one gave it its body; a table given no body answers each
// command as not built, in both languages.
TEST(CommandTableTest, EveryDeclaredCommandHasItsBody) {
  bfx_test::AppFixture f;
  const auto& table = f.handler->table();
  const auto declared = catalogue();
  // An assertion, not an expectation: the loop below indexes commands() up to declared.size(), and
  // a shorter table would be read past its end.
  ASSERT_EQ(table.commands().size(), declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const Command& command = table.commands()[i];
    // Addresses are compared, not contents, here and for find() below. A table holding equal
    // copies of the declarations would fail, and so would a catalogue() that built a new container
    // on each call; the entries must stay in one place for as long as a table points at them.
    EXPECT_EQ(command.entry, &declared[i]) << declared[i].name;
    EXPECT_EQ(table.find(declared[i].name), &command) << declared[i].name;
    EXPECT_TRUE(command.built) << declared[i].name << " has no body";
    EXPECT_TRUE(command.call) << declared[i].name;
    EXPECT_NE(command.source, nullptr) << declared[i].name;
  }
  brimcott_framesift_lib::ipc::CommandTable bare;
  bare.complete();
  const auto* placeholder = bare.find("set_decision");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FALSE(placeholder->built);
  for (const auto& [lang, text] :
       std::vector<std::pair<Lang, std::string>>{{Lang::English, "is not built into this version yet (set_decision)"},
                                                 {Lang::Indonesian, "belum ada di versi ini (set_decision)"}}) {
    // The one placeholder is called under both languages, so its text has to be chosen at the
    // call; a message fixed when complete() ran would fail one of the rounds. The scope ends with
    // each round, before the next language is set.
    bfx_test::LanguageScope scoped(lang);
    brimcott_framesift_lib::ipc::Request request;
    request.command = "set_decision";
    request.window = "main";
    auto outcome = placeholder->call(f.app, request);
    ASSERT_FALSE(outcome);
    const bfx_core::json::Json rejection = outcome.error().rejection();
    EXPECT_EQ(rejection["code"], "internal");
    EXPECT_NE(rejection["message"].get<std::string>().find(text), std::string::npos) << rejection;
  }
}

// A body's name written in the source is checked as it compiles; one made at
// run time (a job kind's commands) stops the start when the catalogue does not
// declare it, and so does a second body for one name.
TEST(CommandTableDeathTest, ABodyWithoutItsDeclarationStopsTheStart) {
  // This style runs each death statement in a fresh start of the test binary. The default style
  // goes on in a bare fork, where the other threads are gone and a lock one of them held stays
  // locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CommandTable table;
        table.add_made_name(std::string("cancel_") + "nothing", [] {});
      },
      "command `cancel_nothing` is not in the command catalogue");
  // The first add() uses a declared name and passes; joining `app_` and `info` then makes the same
  // `app_info` at run time, so what stops the process is the second body and not an unknown name.
  EXPECT_DEATH(
      {
        CommandTable table;
        table.add("app_info", [] {});
        table.add_made_name(std::string("app_") + "info", [] {});
      },
      "command `app_info` is registered twice");
}

TEST(CommandTableTest, LookupIsExact) {
  bfx_test::AppFixture f;
  // Near misses of app_info by case, space or length. The last one gives its length, 10, because
  // app_info has 8 characters and the zero byte and the x follow: built without the length, the
  // string would end at the zero byte and be the valid name.
  const std::string names[] = {
      "App_info", "app_info ", " app_info", "APP_INFO", "app_inf", "", std::string("app_info\0x", 10)};
  for (const auto& name : names) {
    bfx_core::log::Capture capture;
    auto answer = f.call_from("main", name);
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_TRUE(capture.records().empty()) << name;
  }
  EXPECT_EQ(unknown_command_text("App_info"), "command App_info not found");
  EXPECT_TRUE(f.call_from("main", "app_info").ok);
}

// A table whose share_photos body records what it was given.
struct Recorder {
  // Bodies write under this lock, since a command may run on another thread than the test's. The
  // checks read the fields without it, after the call has answered and the body is over.
  std::mutex mutex;
  int runs = 0;
  std::string window;
  std::vector<std::int64_t> ids;
  double x = 0, y = 0;
  std::optional<std::string> note;
};

// `add` registers bodies first and complete() follows, filling in the names left over with the
// not-built answer. add() accepts declared names and no others, so the tests borrow real command
// names for their own bodies and set the result as the fixture's handler, through which its calls
// then go.
std::shared_ptr<Handler> handler_with(const App& app, const std::function<void(CommandTable&)>& add) {
  auto table = std::make_shared<CommandTable>();
  add(*table);
  table->complete();
  return std::make_shared<Handler>(app, std::move(table));
}

TEST(ArgumentDecodingTest, DecodesInOrderAndRefusesBeforeTheBody) {
  bfx_test::AppFixture f;
  auto recorder = std::make_shared<Recorder>();
  f.handler = handler_with(f.app, [&](CommandTable& t) {
    // The parameter types say where each value comes from: the window and the managed state come
    // from the surroundings of the call, each Arg from the JSON key it names. They are decoded in
    // the order of the parameters, which is why photoIds is reported ahead of x when both are
    // missing.
    t.add("share_photos",
          [recorder](CallingWindow window, Managed<state::AppState> app, Arg<"photoIds", std::vector<std::int64_t>> ids,
                     Arg<"x", double> x, Arg<"y", double> y) {
            std::lock_guard lock(recorder->mutex);
            ++recorder->runs;
            recorder->window = window.label;
            recorder->ids = *ids;
            recorder->x = *x;
            recorder->y = *y;
            EXPECT_TRUE(app->db);
          });
    t.add("create_project", [recorder](Arg<"name", std::string> name, Opt<"description", std::string> d) {
      std::lock_guard lock(recorder->mutex);
      ++recorder->runs;
      // Assigned even when the argument is absent, so a note left by an earlier call is cleared
      // and the checks for no note below speak of their own call.
      recorder->note = *d;
      return *name;
    });
  });

  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
  // Numbers are taken where they fit and strings are not converted: y is the integer 2 and arrives
  // as 2.0, but x as "10" is refused, and one wrong element refuses the whole list. An empty array
  // as arguments counts as having no keys, like an empty object.
  const Case cases[] = {
      {{{"photoIds", {1, 2}}, {"x", 1.5}, {"y", 2}}, ""},
      {{{"photoIds", {1, 2}}, {"y", 2}},
       "invalid args `x` for command `share_photos`: command share_photos missing required key x"},
      {{{"photoIds", {1, 2}}, {"x", "10"}, {"y", 2}},
       "invalid args `x` for command `share_photos`: invalid type: string \"10\", expected f64"},
      {{{"photoIds", {1, "2"}}, {"x", 1}, {"y", 2}},
       "invalid args `photoIds` for command `share_photos`: invalid type: string \"2\", expected i64"},
      // The first argument that fails is the one reported.
      {Json::object(),
       "invalid args `photoIds` for command `share_photos`: command share_photos missing required key photoIds"},
      {Json::array(),
       "invalid args `photoIds` for command `share_photos`: command share_photos missing required key photoIds"},
  };
  for (const auto& c : cases) {
    bfx_core::log::Capture capture;
    const int before = recorder->runs;
    auto answer = f.call_from("main", "share_photos", c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.args;
      EXPECT_EQ(answer.value, Json(nullptr));
      EXPECT_EQ(recorder->runs, before + 1);
      EXPECT_EQ(recorder->window, "main");
      EXPECT_EQ(recorder->ids, (std::vector<std::int64_t>{1, 2}));
      EXPECT_EQ(recorder->x, 1.5);
      EXPECT_EQ(recorder->y, 2.0);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json(c.error));
      EXPECT_EQ(recorder->runs, before) << "the body ran on a partly decoded request";
      EXPECT_TRUE(capture.records().empty()) << "argument errors are not logged";
    }
  }

  // Optional arguments: missing or null is absent; a wrong type is refused.
  auto absent = f.call("create_project", {{"name", "a"}});
  EXPECT_TRUE(absent.ok);
  EXPECT_EQ(absent.value, "a");
  EXPECT_FALSE(recorder->note);
  EXPECT_TRUE(f.call("create_project", {{"name", "a"}, {"description", nullptr}}).ok);
  EXPECT_FALSE(recorder->note);
  EXPECT_TRUE(f.call("create_project", {{"name", "a"}, {"description", "d"}, {"other", 1}}).ok);
  EXPECT_EQ(recorder->note, "d");
  auto wrong = f.call("create_project", {{"name", "a"}, {"description", 5}});
  EXPECT_EQ(wrong.value,
            "invalid args `description` for command `create_project`: invalid type: integer `5`, "
            "expected a string");
}

TEST(ArgumentDecodingTest, AMissingManagedStateRefusesTheCall) {
  bfx_test::AppFixture f(/*with_state=*/false);
  bfx_core::log::Capture capture;
  auto answer = f.call("app_info");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "state `AppState` is not managed for command `app_info`");
  EXPECT_TRUE(capture.records().empty());
}

TEST(DispatchTest, SyncRunsOnTheMainThreadTasksOnTheRuntime) {
  bfx_test::AppFixture f;
  std::mutex m;
  std::map<std::string, std::string> threads;
  auto note = [&](const char* name) {
    std::lock_guard lock(m);
    threads[name] = f.host->on_main_thread() ? "main" : bfx_core::util::thread_name();
  };
  f.handler = handler_with(f.app, [&](CommandTable& t) {
    // Nothing handed to add() says where a body runs, and the four lambdas are alike. The thread
    // comes from how the catalogue declares each name, so changing a declaration changes the
    // outcome here.
    t.add("app_info", [&] { note("app_info"); });                    // synchronous
    t.add("list_projects", [&] { note("list_projects"); });          // task
    t.add("storage_report", [&] { note("storage_report"); });        // blocking task
    t.add("start_post_export", [&] { note("start_post_export"); });  // blocking task
  });
  for (const char* name : {"app_info", "list_projects", "storage_report", "start_post_export"}) {
    EXPECT_TRUE(f.call(name).ok) << name;
  }
  // Each call above has answered before this point, so the map is read without the lock. A body
  // that never ran leaves no entry; operator[] then gives an empty string and the check fails.
  EXPECT_EQ(threads["app_info"], "main");
  EXPECT_TRUE(threads["list_projects"].starts_with("bfx-worker-")) << threads["list_projects"];
  EXPECT_TRUE(threads["storage_report"].starts_with("bfx-blocking-")) << threads["storage_report"];
  EXPECT_TRUE(threads["start_post_export"].starts_with("bfx-blocking-")) << threads["start_post_export"];
}

TEST(DispatchTest, TasksAnswerInAnyOrderEachWithItsOwnReply) {
  bfx_test::AppFixture f;
  std::promise<void> release;
  auto released = release.get_future().share();
  f.handler = handler_with(f.app, [&](CommandTable& t) {
    t.add("get_photo_cards", [released](Arg<"n", int> n) {
      if (*n == 1) released.wait();  // the first call waits for the second
      return *n;
    });
  });
  std::promise<Json> first;
  // f.call waits for its reply, and this one cannot come before `release`, so the request is built
  // by hand with a responder that fills `first`. handle() returns true once it has taken the
  // request on, without waiting for the answer.
  f.host->on_main([&] {
    Request r;
    r.command = "get_photo_cards";
    r.window = "main";
    r.args = {{"n", 1}};
    r.responder = Responder([&](Reply reply) { first.set_value(reply.value); });
    EXPECT_TRUE(f.handler->handle(std::move(r)));
  });
  // The first body is blocking its thread meanwhile, so this returns only if the second call gets
  // another one. With a single thread for both, the test would hang.
  auto second = f.call("get_photo_cards", {{"n", 2}});
  EXPECT_EQ(second.value, 2);
  release.set_value();
  EXPECT_EQ(first.get_future().get(), 1);
}

TEST(GuardTest, WindowsCallOnlyTheirCommands) {
  struct Case {
    std::string window;
    std::string command;
    bool allowed;
  };
  // Labels are matched exactly: `Booth` is not `booth` and, like `other`, gets the operator's
  // commands. The guard also answers for a name that is in no declaration, so no_such_command from
  // the guest screen is refused here.
  const Case cases[] = {
      {"booth", "booth_state", true},          {"booth", "booth_frame", true},    {"booth", "booth_command", true},
      {"booth", "get_preferences", true},      {"booth", "booth_pin_wait", true}, {"booth", "close_guest_screen", true},
      {"booth", "booth_choice_preview", true}, {"booth", "set_decision", false},  {"booth", "app_info", false},
      {"booth", "no_such_command", false},     {"splash", "splash_info", true},   {"splash", "splash_done", true},
      {"splash", "about_info", false},         {"about", "about_info", true},     {"about", "about_close", true},
      {"about", "about_show_licenses", true},  {"about", "splash_info", false},   {"main", "about_info", true},
      {"main", "set_decision", true},          {"Booth", "set_decision", true},   {"other", "booth_state", true},
  };
  for (const auto& c : cases) {
    bfx_core::log::Capture capture;
    EXPECT_EQ(!guard(c.window, c.command).has_value(), c.allowed) << c.window << " " << c.command;
    EXPECT_EQ(capture.records().empty(), c.allowed);
  }
}

// Each window calls what the declarations give it: the operator's windows
// every command, the others only their own, a refusal always logged.
TEST(GuardTest, EveryDeclarationSaysWhichWindowsCallIt) {
  const std::pair<std::string_view, std::optional<Callers>> windows[] = {
      {"main", std::nullopt},    {"splash", Callers::Splash}, {"about", Callers::About},
      {"booth", Callers::Guest}, {"Booth", std::nullopt},     {"other", std::nullopt},
  };
  for (const auto& entry : catalogue()) {
    for (const auto& [window, own] : windows) {
      bfx_core::log::Capture capture;
      const bool allowed = !guard(window, entry.name).has_value();
      // For `main`, `own` is empty and every entry passes. For `splash`, an entry declared for
      // Splash passes and one declared for Guest must be refused.
      EXPECT_EQ(allowed, !own || entry.callers == *own) << window << " " << entry.name;
      EXPECT_EQ(capture.records().empty(), allowed) << window << " " << entry.name;
    }
  }
}

TEST(GuardTest, RefusalsAndTheirLogsInBothLanguages) {
  bfx_test::AppFixture f;
  for (Lang lang : {Lang::English, Lang::Indonesian}) {
    bfx_test::LanguageScope scope(lang);
    {
      bfx_core::log::Capture capture;
      // The guard answers before the name is looked up or the arguments are decoded, so `ids`
      // plays no part in this reply.
      auto answer = f.call_from("booth", "set_decision", {{"ids", {1}}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, lang == Lang::English ? "Only the operator panel can do this."
                                                    : "Hanya panel operator yang dapat melakukan ini.");
      auto logged = capture.find("refused a command from the guest screen");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].level, bfx_core::log::Level::Warn);
      EXPECT_EQ(logged[0].target, "brimcott_framesift_lib");
      // The guest refusal logs the command alone; the brand window's, below, logs the window as
      // well, as it can come from splash or about.
      ASSERT_EQ(logged[0].fields.size(), 1u);
      EXPECT_EQ(*logged[0].field("command"), "set_decision");
    }
    {
      bfx_core::log::Capture capture;
      auto answer = f.call_from("about", "splash_info");
      // The same text is expected in both rounds: this reply is not translated, unlike the guest
      // screen's.
      EXPECT_EQ(answer.value, "not available in this window");
      auto logged = capture.find("refused a command from a brand window");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(*logged[0].field("command"), "splash_info");
      EXPECT_EQ(*logged[0].field("window"), "about");
    }
  }
  // A guest screen's unknown name is refused, not looked up.
  auto refused = f.call_from("booth", "no_such_command");
  // Handled, where an unknown name from the main window is not: the guard has already replied.
  EXPECT_TRUE(refused.handled);
  EXPECT_EQ(refused.value, "Only the operator panel can do this.");
  // The guest screen's own commands pass the guard.
  EXPECT_TRUE(f.call_from("booth", "get_preferences").ok);
}

TEST(ErrorReplyTest, CodesMessagesAndLogging) {
  using bfx_core::error::SystemError;
  struct Case {
    CoreError error;
    std::string code;
    std::string message;
    bool logged;
  };
  // Whether an error is logged follows from its kind and not from its code. ENOENT gives not_found
  // and is logged, while CoreError::not_found gives the same code and is not. An io error takes
  // its code from the errno: ENOENT, EACCES and 28 have codes of their own, EIO stays `io`.
  const Case cases[] = {
      {CoreError::database("disk I/O error"), "database", "database error: disk I/O error", true},
      {CoreError::io("/x/a.jpg", SystemError::from_errno(ENOENT)), "not_found", "/x/a.jpg: file or folder not found",
       true},
      {CoreError::io("/x", SystemError::from_errno(EACCES)), "permission_denied", "/x: access denied", true},
      {CoreError::io("/x", SystemError::from_errno(28)), "disk_full", "/x: disk full", true},
      {CoreError::io("/x", SystemError::from_errno(EIO)), "io", "/x: the drive could not be read or written", true},
      {CoreError::not_found("project 9"), "not_found", "not found: project 9", false},
      {CoreError::invalid_input("bad"), "invalid_input", "bad", false},
      {CoreError::unsupported("x"), "unsupported", "unsupported format: x", true},
      {CoreError::decode("x"), "decode", "decode failed: x", true},
      {CoreError::cancelled(), "cancelled", "operation cancelled", false},
      {CoreError::model("x"), "model", "model error: x", true},
      {CoreError::offline("no network"), "offline", "no network", true},
      {CoreError::other("boom"), "internal", "boom", true},
  };
  for (const auto& c : cases) {
    bfx_core::log::Capture capture;
    const Json reply = error_payload(c.error);
    EXPECT_EQ(bfx_core::json::dump(reply), bfx_core::json::dump(Json{{"code", c.code}, {"message", c.message}}));
    auto logged = capture.find("command failed");
    ASSERT_EQ(logged.size(), c.logged ? 1u : 0u) << c.code;
    if (c.logged) {
      EXPECT_EQ(logged[0].target, "brimcott_framesift_lib::error");
      EXPECT_EQ(logged[0].level, bfx_core::log::Level::Warn);
      ASSERT_EQ(logged[0].fields.size(), 1u);
      EXPECT_EQ(*logged[0].field("error"), c.error.to_string());
    }
  }
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(error_payload(CoreError::not_found("proyek 9"))["message"], "tidak ditemukan: proyek 9");
}

TEST(ErrorReplyTest, BodiesFailThroughThePayload) {
  bfx_test::AppFixture f;
  f.handler = handler_with(f.app, [&](CommandTable& t) {
    t.add("get_photo_detail", [](Arg<"id", std::int64_t> id) -> bfx_core::Result<int> {
      if (*id == 1) return bfx_core::fail(CoreError::not_found("photo 1"));
      if (*id == 2) return bfx_core::fail(CoreError::database("locked"));
      return 7;
    });
  });
  bfx_core::log::Capture capture;
  auto missing = f.call("get_photo_detail", {{"id", 1}});
  EXPECT_EQ(bfx_core::json::dump(missing.value), R"({"code":"not_found","message":"not found: photo 1"})");
  // Checked before the next call, since the one capture collects the records of all of them.
  EXPECT_FALSE(capture.contains("command failed"));
  auto broken = f.call("get_photo_detail", {{"id", 2}});
  EXPECT_EQ(broken.value["code"], "database");
  EXPECT_EQ(capture.find("command failed").size(), 1u);
  EXPECT_EQ(f.call("get_photo_detail", {{"id", 3}}).value, 7);
}

}  // namespace command_table_test
