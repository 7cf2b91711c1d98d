// The command table against the program's list, the typed argument decoding,
// the window guard and the error replies.
#include "app/ipc/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

// Every command the front end may call.
const std::vector<std::string_view> kAllNames = {
    // shell
    "about_close",
    "about_info",
    "about_show_licenses",
    "app_info",
    "create_project",
    "delete_project",
    "frontend_ready",
    "get_preferences",
    "grid_place",
    "list_projects",
    "open_project",
    "open_third_party_notices",
    "rename_project",
    "save_grid_place",
    "save_preferences",
    "set_menu_state",
    "set_ui_language",
    "splash_done",
    "splash_info",
    // photo library
    "cancel_processing",
    "choose_photo_folders",
    "create_project_from_folders",
    "delete_photos",
    "get_photo_cards",
    "get_photo_detail",
    "import_folders",
    "missing_photos",
    "photo_facets",
    "pick_and_import_folders",
    "prioritize_photos",
    "processing_status",
    "project_drives",
    "query_photo_ids",
    "remove_folder",
    "remove_missing_photos",
    "rename_photo",
    "rescan_project",
    "restore_selection",
    "resume_processing",
    "reveal_photo",
    "reveal_photos",
    "section_counts",
    "set_color_label",
    "set_decision",
    "set_decisions",
    "set_rating",
    "share_photos",
    "toggle_favorite",
    // project files and storage
    "cache_size",
    "clear_cache",
    "delete_catalog_backup",
    "remove_orphan_caches",
    "reveal_cache_folder",
    "storage_report",
    // AI runtime
    "ai_status",
    "cancel_model_download",
    "choose_ai_runtime",
    "download_model",
    "import_model",
    "remove_model",
    "reveal_model_download",
    "set_ai_settings",
    // similarity groups and moments
    "apply_group_action",
    "clock_offset_from_pair",
    "create_group",
    "get_group",
    "get_grouping_settings",
    "get_photo_analysis",
    "get_scoring_config",
    "group_of_photo",
    "list_camera_clocks",
    "list_groups",
    "list_moments",
    "merge_moment",
    "moment_of_photo",
    "redetect_moments",
    "regroup_project",
    "remove_from_group",
    "rename_moment",
    "restore_group",
    "set_camera_clocks",
    "set_group_best",
    "set_group_reviewed",
    "set_grouping_settings",
    "set_scoring",
    "split_moment",
    "suggest_camera_clocks",
    "ungroup",
    // people
    "assign_face",
    "assign_face_to_new_person",
    "faces_of_photo",
    "keep_people_apart",
    "list_people",
    "lookalike_people",
    "merge_people",
    "recognize_people",
    "rename_person",
    "set_person_hidden",
    "set_person_private",
    "set_person_vip",
    // auto-cull and taste
    "apply_auto_cull",
    "auto_cull_reasons",
    "forget_taste",
    "learn_taste",
    "plan_auto_cull",
    "taste_status",
    // develop
    "auto_develop",
    "get_develops",
    "restore_develops",
    "save_develop",
    // looks
    "apply_develop_preset",
    "apply_lut",
    "create_develop_preset",
    "delete_develop_preset",
    "import_lightroom_presets",
    "import_lut_files",
    "import_luts",
    "list_develop_presets",
    "list_luts",
    "read_lightroom_edits",
    "remove_lut",
    "rename_develop_preset",
    "update_lut",
    // export and privacy
    "add_to_collection",
    "cancel_export",
    "count_edited_photos",
    "count_withheld_photos",
    "create_collection",
    "delete_collection",
    "face_blur_check",
    "face_data_summary",
    "face_retention_status",
    "get_export_preferences",
    "list_collections",
    "pick_export_destination",
    "pick_watermark_logo",
    "release_withheld_photos",
    "remove_face_data",
    "remove_from_collection",
    "rename_collection",
    "render_export_preview",
    "resume_face_recognition",
    "reveal_export",
    "start_export",
    // card ingest
    "cancel_ingest",
    "describe_ingest_targets",
    "eject_card",
    "get_ingest_settings",
    "ingest_card_status",
    "list_ingest_sources",
    "list_job_folders",
    "pick_ingest_folder",
    "pick_ingest_source",
    "preview_ingest",
    "reveal_ingest",
    "start_ingest",
    // video
    "export_video_range",
    "open_original",
    "set_video_look",
    "set_video_marks",
    "set_video_poster",
    "video_info",
    // fonts
    "import_user_fonts",
    "list_user_fonts",
    "remove_user_font",
    // booth
    "booth_arrange",
    "booth_choice_preview",
    "booth_command",
    "booth_default_location",
    "booth_drive_folder_upload",
    "booth_drive_folders",
    "booth_drive_pick_folder",
    "booth_drive_preview",
    "booth_drive_share",
    "booth_drive_view",
    "booth_event_log",
    "booth_frame",
    "booth_interrupted_runs",
    "booth_pin_wait",
    "booth_preferences",
    "booth_presets",
    "booth_remote_start",
    "booth_remote_stop",
    "booth_remote_view",
    "booth_reprint",
    "booth_session_photos",
    "booth_state",
    "booth_templates",
    "close_guest_screen",
    "create_booth_event",
    "create_booth_template",
    "delete_booth_event",
    "delete_booth_sessions",
    "delete_booth_template",
    "duplicate_booth_template",
    "export_booth_sessions",
    "export_booth_template",
    "import_booth_template",
    "list_booth_cameras",
    "list_booth_events",
    "list_displays",
    "list_printers",
    "new_booth_recovery_code",
    "open_guest_screen",
    "pick_booth_location",
    "pick_booth_logo",
    "pick_booth_template_image",
    "pick_hot_folder",
    "preview_booth_template",
    "remember_booth_device",
    "rename_booth_template",
    "render_booth_template",
    "reveal_booth_event",
    "reveal_booth_session",
    "save_booth_template",
    "set_booth_drive",
    "set_booth_lan_address",
    "set_booth_pin",
    "share_booth_sessions",
    "start_booth",
    "stop_booth",
    "update_booth_event",
    // posts
    "add_post_image_files",
    "add_post_photos",
    "create_post",
    "delete_post",
    "delete_post_design",
    "duplicate_post",
    "get_post",
    "list_post_designs",
    "list_posts",
    "pick_post_image",
    "post_photo_facts",
    "post_privacy",
    "remove_post_photos",
    "rename_post",
    "rename_post_design",
    "save_post",
    "save_post_design",
    "set_post_feed_order",
    "use_post_design",
    // post rendering
    "cancel_post_export",
    "cutout_support",
    "post_lost_characters",
    "prepare_cutouts",
    "render_post_page",
    "reveal_post_export",
    "share_post_pages",
    "start_post_export",
    // client galleries
    "create_gallery",
    "delete_gallery",
    "gallery_loved_ids",
    "gallery_order_summary",
    "gallery_share",
    "list_galleries",
    "match_client_list",
    "set_gallery_order_paid",
    "share_gallery",
    "studio_profile",
    "update_gallery",
    // Google Drive
    "drive_cancel_connect",
    "drive_connect",
    "drive_create_folder",
    "drive_disconnect",
    "drive_download",
    "drive_download_to_library",
    "drive_folder_contents",
    "drive_folders",
    "drive_move",
    "drive_new_folder",
    "drive_pick_files",
    "drive_rename",
    "drive_rename_folder",
    "drive_reveal_download",
    "drive_share_folder",
    "drive_status",
    "drive_storage",
    "drive_thumbnail",
    "drive_trash",
    "drive_trash_folder",
    "drive_upload_discard",
    "drive_upload_file",
    "drive_upload_pause",
    "drive_upload_resume",
    "drive_uploads",
    "drive_use_account",
    "open_share_link",
    // updates
    "check_for_updates",
    "download_update",
    "install_update",
    "update_status",
};

const std::set<std::string_view> kSync = {"app_info",
                                          "about_info",
                                          "splash_info",
                                          "set_ui_language",
                                          "open_third_party_notices",
                                          "reveal_cache_folder",
                                          "share_photos",
                                          "cutout_support",
                                          "booth_state",
                                          "booth_frame",
                                          "booth_pin_wait",
                                          "booth_command",
                                          "booth_arrange",
                                          "booth_presets",
                                          "booth_remote_start",
                                          "booth_remote_view",
                                          "booth_reprint",
                                          "delete_booth_sessions",
                                          "reveal_booth_session",
                                          "set_booth_lan_address",
                                          "share_booth_sessions",
                                          "drive_reveal_download"};

// The tasks whose work blocks (start_post_export among them).
const std::set<std::string_view> kBlocking = {
    "add_post_image_files",
    "ai_status",
    "apply_develop_preset",
    "booth_choice_preview",
    "booth_drive_folder_upload",
    "booth_drive_folders",
    "booth_drive_pick_folder",
    "booth_drive_preview",
    "booth_drive_share",
    "booth_drive_view",
    "booth_event_log",
    "booth_interrupted_runs",
    "booth_remote_stop",
    "booth_session_photos",
    "cache_size",
    "check_for_updates",
    "choose_ai_runtime",
    "choose_photo_folders",
    "clear_cache",
    "create_booth_template",
    "create_post",
    "delete_booth_template",
    "delete_catalog_backup",
    "delete_post",
    "download_update",
    "drive_connect",
    "drive_create_folder",
    "drive_disconnect",
    "drive_download",
    "drive_download_to_library",
    "drive_folder_contents",
    "drive_folders",
    "drive_move",
    "drive_new_folder",
    "drive_pick_files",
    "drive_rename",
    "drive_rename_folder",
    "drive_share_folder",
    "drive_status",
    "drive_storage",
    "drive_thumbnail",
    "drive_trash",
    "drive_trash_folder",
    "drive_upload_file",
    "drive_use_account",
    "duplicate_booth_template",
    "duplicate_post",
    "eject_card",
    "export_booth_sessions",
    "export_booth_template",
    "export_video_range",
    "face_blur_check",
    "import_booth_template",
    "import_lightroom_presets",
    "import_lut_files",
    "import_luts",
    "import_model",
    "import_user_fonts",
    "ingest_card_status",
    "install_update",
    "learn_taste",
    "list_booth_cameras",
    "list_luts",
    "list_printers",
    "lookalike_people",
    "pick_and_import_folders",
    "pick_booth_location",
    "pick_booth_logo",
    "pick_booth_template_image",
    "pick_export_destination",
    "pick_hot_folder",
    "pick_ingest_folder",
    "pick_ingest_source",
    "pick_post_image",
    "pick_watermark_logo",
    "plan_auto_cull",
    "prepare_cutouts",
    "preview_booth_template",
    "preview_ingest",
    "read_lightroom_edits",
    "recognize_people",
    "remove_face_data",
    "remove_orphan_caches",
    "rename_booth_template",
    "render_booth_template",
    "render_export_preview",
    "render_post_page",
    "save_booth_template",
    "save_post",
    "save_post_design",
    "set_booth_drive",
    "share_post_pages",
    "start_booth",
    "start_export",
    "start_post_export",
    "stop_booth",
    "storage_report",
    "suggest_camera_clocks",
    "use_post_design",
};

TEST(CatalogueTest, HoldsEveryCommandWithItsMode) {
  const auto entries = catalogue();
  ASSERT_EQ(kAllNames.size(), 291u);
  ASSERT_EQ(entries.size(), 291u);
  ASSERT_EQ(kSync.size(), 22u);
  ASSERT_EQ(kBlocking.size(), 99u);
  std::set<std::string_view> names;
  for (const auto& e : entries) {
    EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
    EXPECT_GE(e.name.size(), 7u) << e.name;
    EXPECT_LE(e.name.size(), 27u) << e.name;
    const Mode expected = kSync.count(e.name) ? Mode::Sync : kBlocking.count(e.name) ? Mode::Blocking : Mode::Task;
    EXPECT_EQ(e.mode, expected) << e.name;
  }
  EXPECT_EQ(names, std::set<std::string_view>(kAllNames.begin(), kAllNames.end()));
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.mode == Mode::Task; }), 170);
  EXPECT_TRUE(kBlocking.count("start_post_export"));
}

TEST(CommandTableTest, EveryCommandHasABodyAndAnUnbuiltOneWouldSaySo) {
  bfx_test::AppFixture f;
  const auto& table = f.handler->table();
  ASSERT_EQ(table.commands().size(), 291u);
  std::size_t unbuilt = 0;
  for (const auto& command : table.commands()) {
    ASSERT_TRUE(command.call) << command.name();
    EXPECT_EQ(table.find(command.name()), &command);
    if (command.entry->owner == Owner::Shell) {
      EXPECT_TRUE(command.built) << command.name();
      continue;
    }
    if (command.built) continue;
    ++unbuilt;
    // Called from "main" (the guard lets everything through there).
    auto answer = f.call(std::string(command.name()));
    ASSERT_FALSE(answer.ok) << command.name();
    EXPECT_EQ(answer.value["code"], "internal") << command.name();
    const std::string message = answer.value["message"];
    EXPECT_NE(message.find(std::string(command.name())), std::string::npos) << message;
    EXPECT_NE(message.find("is not built into this version yet"), std::string::npos) << message;
  }
  // Every command of the program has its body; a table given none answers
  // each one as not built, in both languages.
  EXPECT_EQ(unbuilt, 0u);
  brimcott_framesift_lib::ipc::CommandTable bare;
  bare.complete();
  const auto* placeholder = bare.find("set_decision");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FALSE(placeholder->built);
  for (const auto& [lang, text] :
       std::vector<std::pair<Lang, std::string>>{{Lang::English, "is not built into this version yet (set_decision)"},
                                                 {Lang::Indonesian, "belum ada di versi ini (set_decision)"}}) {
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
  bfx_test::LanguageScope id(Lang::Indonesian);
  auto answer = f.call("set_decision");
  if (!f.handler->table().find("set_decision")->built) {
    EXPECT_EQ(answer.value["message"], "pustaka foto belum ada di versi ini (set_decision)");
  }
}

TEST(CommandTableTest, LookupIsExact) {
  bfx_test::AppFixture f;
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
  std::mutex mutex;
  int runs = 0;
  std::string window;
  std::vector<std::int64_t> ids;
  double x = 0, y = 0;
  std::optional<std::string> note;
};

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
      recorder->note = *d;
      return *name;
    });
  });

  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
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
    t.add("app_info", [&] { note("app_info"); });                    // synchronous
    t.add("list_projects", [&] { note("list_projects"); });          // task
    t.add("storage_report", [&] { note("storage_report"); });        // blocking task
    t.add("start_post_export", [&] { note("start_post_export"); });  // blocking task
  });
  for (const char* name : {"app_info", "list_projects", "storage_report", "start_post_export"}) {
    EXPECT_TRUE(f.call(name).ok) << name;
  }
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
  f.host->on_main([&] {
    Request r;
    r.command = "get_photo_cards";
    r.window = "main";
    r.args = {{"n", 1}};
    r.responder = Responder([&](Reply reply) { first.set_value(reply.value); });
    EXPECT_TRUE(f.handler->handle(std::move(r)));
  });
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

TEST(GuardTest, RefusalsAndTheirLogsInBothLanguages) {
  bfx_test::AppFixture f;
  for (Lang lang : {Lang::English, Lang::Indonesian}) {
    bfx_test::LanguageScope scope(lang);
    {
      bfx_core::log::Capture capture;
      auto answer = f.call_from("booth", "set_decision", {{"ids", {1}}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, lang == Lang::English ? "Only the operator panel can do this."
                                                    : "Hanya panel operator yang dapat melakukan ini.");
      auto logged = capture.find("refused a command from the guest screen");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].level, bfx_core::log::Level::Warn);
      EXPECT_EQ(logged[0].target, "brimcott_framesift_lib");
      ASSERT_EQ(logged[0].fields.size(), 1u);
      EXPECT_EQ(*logged[0].field("command"), "set_decision");
    }
    {
      bfx_core::log::Capture capture;
      auto answer = f.call_from("about", "splash_info");
      EXPECT_EQ(answer.value, "not available in this window");
      auto logged = capture.find("refused a command from a brand window");
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(*logged[0].field("command"), "splash_info");
      EXPECT_EQ(*logged[0].field("window"), "about");
    }
  }
  // A guest screen's unknown name is refused, not looked up.
  auto refused = f.call_from("booth", "no_such_command");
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
  EXPECT_FALSE(capture.contains("command failed"));
  auto broken = f.call("get_photo_detail", {{"id", 2}});
  EXPECT_EQ(broken.value["code"], "database");
  EXPECT_EQ(capture.find("command failed").size(), 1u);
  EXPECT_EQ(f.call("get_photo_detail", {{"id", 3}}).value, 7);
}

}  // namespace command_table_test
