// The AI commands through bfx-headless on a temporary home, with stand-in
// models (their sizes and digests given through BFX_MODEL_TABLE) and
// downloads from a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "ai/provision.hpp"
#include "ai/tests/loopback_server.hpp"
#include "ai/tests/twins.hpp"
#include "app/build_info.hpp"
#include "app/tests/headless_driver.hpp"

namespace ai_commands_test {

using bfx_core::json::Json;
using bfx_test::Headless;
namespace fs = std::filesystem;

// Compared whole with runtimeError, so a change of wording in the program has to be made here too;
// kMissingId is the same message in Indonesian.
const std::string kMissing =
    "ONNX Runtime library not found. Install ONNX Runtime, then choose its library file with the Locate button.";
const std::string kMissingId =
    "Pustaka ONNX Runtime tidak ditemukan. Pasang ONNX Runtime, lalu pilih berkas pustakanya dengan tombol Pilih "
    "lokasi.";

// Builds the path by hand instead of asking the program. It holds as long as the program uses the
// default data folder under its home; the tests put model files here and look here for leftovers.
fs::path models_of(const fs::path& home) {
  return home / ".local/share" / std::string(brimcott_framesift_lib::build::kIdentifier) / "models";
}

// One hit is enough to skip the missing-library test: on such a machine the program may find a
// runtime without being given one, and the expected error would not appear.
bool system_has_runtime() {
  for (const char* p :
       {"/usr/local/lib/libonnxruntime.so.1", "/usr/local/lib/libonnxruntime.so",
        "/usr/lib/x86_64-linux-gnu/libonnxruntime.so.1", "/usr/lib/x86_64-linux-gnu/libonnxruntime.so"}) {
    if (fs::exists(p)) return true;
  }
  return false;
}

// The stand-ins' table amendments, with extra fields per model.
fs::path write_table(const fs::path& dir, Json extra = Json::object()) {
  Json table = Json::object();
  for (auto id : bfx_ai::kModelIds) {
    const auto& e = bfx_test::twin_table()->entry(id);
    table[std::string(bfx_ai::registry::json_name(id))] = {{"bytes", e.bytes}, {"sha256", e.sha256}, {"url", ""}};
  }
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    for (auto f = it.value().begin(); f != it.value().end(); ++f) table[it.key()][f.key()] = f.value();
  }
  const fs::path file = dir / "model-table.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a program is started that reads it.
  std::ofstream(file) << table.dump();
  return file;
}

// A byte count with a comma between each three digits, as the English messages write it.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the count of digits still to write, this one included,
    // is a multiple of three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving
    // 1,234,567. The test on i keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Keeps the object's own order. The list it is compared with is not alphabetical, so the status
// test also checks the order of the fields in the reply.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(AiCommandsTest, StatusWithoutTheLibraryInBothLanguages) {
  if (system_has_runtime()) GTEST_SKIP() << "this machine has ONNX Runtime in a system folder";
  Headless app({}, {{"ORT_DYLIB_PATH", ""}});
  const Json status = app.command("ai_status")["ok"];
  EXPECT_EQ(keys(status), (std::vector<std::string>{"runtimeAvailable", "runtimePath", "runtimeError", "gpuRequested",
                                                    "provider", "models", "ready"}));
  EXPECT_FALSE(status["runtimeAvailable"].get<bool>());
  EXPECT_TRUE(status["runtimePath"].is_null());
  EXPECT_EQ(status["runtimeError"], kMissing);
  // Nothing has been saved in this home yet, so this is the default: the GPU is asked for even
  // when no runtime can be loaded.
  EXPECT_TRUE(status["gpuRequested"].get<bool>());
  EXPECT_FALSE(status["ready"].get<bool>());
  // The order of the models is part of the reply. Other tests rely on it when they read models[0]
  // as the face detector and models[3] as face_quality.
  const std::vector<std::string> ids = {"face_detector", "face_landmarks", "image_embedding",
                                        "face_quality",  "expression",     "face_recognition"};
  ASSERT_EQ(status["models"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(status["models"][i]["id"], ids[i]);
    EXPECT_EQ(status["models"][i]["state"], "missing");
    // The zoo's three files are pinned; the others have no address.
    EXPECT_EQ(status["models"][i]["url"] == "", i < 3) << ids[i];
  }
  EXPECT_EQ(status["models"][5]["url"],
            "https://github.com/opencv/opencv_zoo/raw/edef535367a4f8053b5bfb7580935c83772a9639/models/"
            "face_recognition_sface/face_recognition_sface_2021dec.onnx");
  EXPECT_EQ(status["models"][0]["purpose"], "Finds faces and facial landmarks (multi-scale, works for group photos)");
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
  // Asked again in the same run: the language change reaches both the runtime error and the model
  // descriptions without a restart.
  const Json id = app.command("ai_status")["ok"];
  EXPECT_EQ(id["runtimeError"], kMissingId);
  EXPECT_EQ(id["models"][0]["purpose"], "Menemukan wajah dan titik penanda wajah (multi-skala, cocok untuk foto grup)");
  EXPECT_EQ(app.finish(), 0);
}

// Shows what "ready" depends on by changing one thing at a time: the runtime is available from the
// start, and the reply turns ready once three of the six models are in place.
TEST(AiCommandsTest, StatusIsReadyWithTheRequiredModels) {
  bfx_test::TempDir home;
  const fs::path table = write_table(home.path());
  Headless app(home.path(),
               {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}, {"BFX_MODEL_TABLE", table.string()}});
  Json status = app.command("ai_status")["ok"];
  EXPECT_TRUE(status["runtimeAvailable"].get<bool>());
  EXPECT_EQ(status["runtimePath"], bfx_test::ort_library().string());
  EXPECT_FALSE(status["ready"].get<bool>());
  // The files are put in place behind the running program's back, so the next ai_status has to
  // notice them without a restart or an import command.
  for (auto id : {bfx_ai::ModelId::FaceDetector, bfx_ai::ModelId::FaceLandmarks, bfx_ai::ModelId::ImageEmbedding}) {
    bfx_test::install_twin(models_of(home.path()), id);
  }
  status = app.command("ai_status")["ok"];
  EXPECT_TRUE(status["ready"].get<bool>());
  EXPECT_EQ(status["models"][0]["state"], "installed");
  // face_quality is still missing although ready is true, so a missing optional model does not
  // hold readiness back.
  EXPECT_EQ(status["models"][3]["state"], "missing");
  EXPECT_EQ(app.finish(), 0);
}

TEST(AiCommandsTest, SettingsAreSavedAndTheRuntimeRebuilt) {
  // Declared outside the inner block so that the folder outlives the first program and the second
  // one starts on the same home.
  bfx_test::TempDir home;
  {
    Headless app(home.path(), {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}});
    EXPECT_TRUE(app.command("ai_status")["ok"]["gpuRequested"].get<bool>());
    EXPECT_TRUE(app.command("set_ai_settings", {{"enabled", false}, {"gpu", false}})["ok"].is_null());
    // The new value shows at once in the running program; the second program below then shows that
    // it was also written to disk.
    EXPECT_FALSE(app.command("ai_status")["ok"]["gpuRequested"].get<bool>());
    EXPECT_EQ(app.finish(), 0);
  }
  // Started after the first program has ended. It is given no settings by the test, so a false
  // gpuRequested can come only from what the first run saved.
  Headless again(home.path(), {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}});
  EXPECT_FALSE(again.command("ai_status")["ok"]["gpuRequested"].get<bool>());
  EXPECT_EQ(again.finish(), 0);
}

TEST(AiCommandsTest, AModelTableThatDoesNotReadStopsTheStart) {
  bfx_test::TempDir home;
  std::ofstream(home / "table.json") << "{not json";
  Headless app(home.path(), {{"BFX_MODEL_TABLE", (home / "table.json").string()}});
  // No command is sent: the start itself has to fail, and the exit code tells. The table is cut
  // off after a brace and bare words, which no JSON parser accepts.
  EXPECT_NE(app.finish(), 0);
}

TEST(AiCommandsTest, ChoosingTheRuntimeLibrary) {
  bfx_test::TempDir home;
  fs::create_directories(home / "libs");
  // Plain text under a fitting name. The choice below is accepted all the same, so choosing does
  // not try to load the file; that failure comes after the restart. The capitals in the name are
  // accepted too.
  std::ofstream(home / "libs" / "libONNXRuntime.1.20.0.so") << "not a library";
  {
    Headless app(home.path(), {{"ORT_DYLIB_PATH", ""}});
    // Queues the answers for the coming file dialogs, used up in order: the first
    // choose_ai_runtime gets libfoo.so, the second the accepted name, and the third null, which
    // stands for a cancelled dialog.
    ASSERT_TRUE(
        app.request({{"fileDialog",
                      Json::array({Json::array({(home / "libs" / "libfoo.so").string()}),
                                   Json::array({(home / "libs" / "libONNXRuntime.1.20.0.so").string()}), nullptr})}})
            .contains("ok"));
    const Json refused = app.command("choose_ai_runtime");
    EXPECT_EQ(refused["error"]["code"], "invalid_input");
    EXPECT_EQ(refused["error"]["message"], "that file does not look like an ONNX Runtime library");
    const Json stored = app.command("choose_ai_runtime");
    EXPECT_EQ(stored["ok"], (home / "libs" / "libONNXRuntime.1.20.0.so").string());
    // Cancelling is not an error: the reply is ok with null, where a stored choice replies with
    // its path.
    EXPECT_TRUE(app.command("choose_ai_runtime")["ok"].is_null());
    const auto dialogs = app.dialogs();
    // A refused choice and a cancelled one each count as one dialog; the refusal does not open the
    // dialog again by itself.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0]["title"], "Locate the ONNX Runtime library");
    EXPECT_TRUE(dialogs[0]["filters"].empty());
    ASSERT_TRUE(app.command("set_ui_language", {{"language", "id"}}).contains("ok"));
    // The first three answers are used up, so a new one is queued. The path need not exist for the
    // refusal to be worded in the current language.
    ASSERT_TRUE(app.request({{"fileDialog", Json::array({Json::array({"/x/libfoo.so"})})}}).contains("ok"));
    EXPECT_EQ(app.command("choose_ai_runtime")["error"]["message"],
              "berkas itu tidak tampak seperti pustaka ONNX Runtime");
    EXPECT_EQ(app.finish(), 0);
  }
  // The stored choice is no library: after a restart loading it fails.
  Headless again(home.path(), {{"ORT_DYLIB_PATH", ""}});
  const Json status = again.command("ai_status")["ok"];
  EXPECT_FALSE(status["runtimeAvailable"].get<bool>());
  // Compares just the beginning, up to the colon after the path. What follows is left open, and
  // the whole status is printed when the check fails.
  EXPECT_TRUE(status["runtimeError"].get<std::string>().starts_with(
      "could not load ONNX Runtime from " + (home / "libs" / "libONNXRuntime.1.20.0.so").string() + ": "))
      << status.dump();
  EXPECT_EQ(again.finish(), 0);
}

// Walks one model through its states: two refused imports, a good one, a cancelled one, then
// damage on disk, removal, and removal of what is already gone.
TEST(AiCommandsTest, ImportingAndRemovingAModel) {
  bfx_test::TempDir home;
  const fs::path table = write_table(home.path());
  const fs::path models = models_of(home.path());
  const auto& entry = bfx_test::twin_table()->entry(bfx_ai::ModelId::FaceDetector);
  Headless app(home.path(),
               {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}, {"BFX_MODEL_TABLE", table.string()}});
  // A different detector file whose size is not the one in the table, so the import is refused on
  // size, before any digest is mentioned.
  const fs::path other_size = bfx_test::twin_folder() / "variant_detector_no_kps32.onnx";
  const fs::path right = bfx_test::twin_folder() / entry.file;
  // The right size with one byte changed.
  const fs::path wrong = home / "changed.onnx";
  fs::copy_file(right, wrong);
  {
    // Opening for both reading and writing keeps the existing contents; writing alone would empty
    // the file. Replacing the byte at offset 100 leaves the size as it was, so the size check
    // passes and the digest has to catch the change.
    std::fstream f(wrong, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
  }
  // Four answers for the four import_model calls below: wrong size, wrong digest, the right file,
  // and a cancelled dialog.
  ASSERT_TRUE(
      app.request({{"fileDialog", Json::array({Json::array({other_size.string()}), Json::array({wrong.string()}),
                                               Json::array({right.string()}), nullptr})}})
          .contains("ok"));
  const Json too_small = app.command("import_model", {{"model", "face_detector"}});
  // Both sizes are written with grouped digits, and the path is the chosen file's, not that of a
  // copy in the models folder.
  EXPECT_EQ(too_small["error"]["message"],
            fmt::format("model error: verification failed: {} is {} bytes, the YuNet face detector file is {} bytes",
                        other_size.string(), grouped(fs::file_size(other_size)), grouped(entry.bytes)));
  const Json refused = app.command("import_model", {{"model", "face_detector"}});
  EXPECT_EQ(refused["error"]["code"], "model");
  // The message shows the first 12 hex digits of each digest followed by an ellipsis: the chosen
  // file's own, then the table's.
  EXPECT_EQ(refused["error"]["message"],
            fmt::format(
                "model error: verification failed: {} is not the expected YuNet face detector file (SHA-256 {}\u2026, "
                "expected {}\u2026)",
                wrong.string(), bfx_ai::provision::sha256_file(wrong)->substr(0, 12), entry.sha256.substr(0, 12)));
  // A refused import must leave no partial file behind in the models folder.
  EXPECT_FALSE(fs::exists(bfx_ai::provision::part_path(models, entry)));
  // True means that a model was imported; the false on the next call comes from the cancelled
  // dialog and leaves the installed model alone.
  EXPECT_EQ(app.command("import_model", {{"model", "face_detector"}})["ok"], true);
  EXPECT_EQ(app.command("import_model", {{"model", "face_detector"}})["ok"], false);
  const auto dialogs = app.dialogs();
  EXPECT_EQ(dialogs[0]["title"], "Locate " + entry.file);
  EXPECT_EQ(dialogs[0]["filters"], Json::parse(R"([{"name":"ONNX model","extensions":["onnx"]}])"));

  std::ifstream stamp_file(bfx_ai::provision::verified_path(models, entry));
  const std::string stamp((std::istreambuf_iterator<char>(stamp_file)), {});
  // The import leaves a record beside the model that has to equal the stamp worked out afresh from
  // the installed file.
  EXPECT_EQ(stamp, *bfx_ai::provision::stamp(models / entry.file));
  Json status = app.command("ai_status")["ok"];
  EXPECT_EQ(status["models"][0]["state"], "installed");

  // Changed bytes of the same size: corrupt.
  {
    std::fstream f(models / entry.file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
  }
  // Moves the file time five seconds on, so that the edit shows in it even if it fell within the
  // same clock step as the import. The size is unchanged and cannot give the edit away.
  fs::last_write_time(models / entry.file, fs::last_write_time(models / entry.file) + std::chrono::seconds(5));
  EXPECT_EQ(app.command("ai_status")["ok"]["models"][0]["state"], "corrupt");

  EXPECT_TRUE(app.command("remove_model", {{"model", "face_detector"}})["ok"].is_null());
  // Removing twice is deliberate: a model that is already gone is a success, not an error.
  EXPECT_TRUE(app.command("remove_model", {{"model", "face_detector"}})["ok"].is_null());
  EXPECT_EQ(app.command("ai_status")["ok"]["models"][0]["state"], "missing");
  const Json unknown = app.command("remove_model", {{"model", "nose"}});
  ASSERT_TRUE(unknown.contains("error"));
  // Searches the whole error as text, so the check does not depend on which field carries the
  // message.
  EXPECT_NE(unknown["error"].dump().find("unknown model `nose`"), std::string::npos) << unknown.dump();
  EXPECT_EQ(app.finish(), 0);
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Builds the exact progress report expected for a job; done and total are counts of bytes. Whole
// objects are compared, so an extra field in a report would also fail the test.
Json progress(const Json& job, const char* model, std::uint64_t done, std::uint64_t total) {
  return Json{{"type", "progress"}, {"jobId", job}, {"progress", {{"model", model}, {"done", done}, {"total", total}}}};
}

TEST(AiCommandsTest, DownloadingAModel) {
  bfx_test::TempDir home;
  // The stand-in detector, served as it is.
  const auto& entry = bfx_test::twin_table()->entry(bfx_ai::ModelId::FaceDetector);
  std::ifstream in(bfx_test::twin_folder() / entry.file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  bfx_test::LoopbackServer server(body);
  // A port with no listener, so that the face_quality download fails on connecting and not on what
  // a server sends.
  const auto refused_port = bfx_test::LoopbackServer::closed_port();
  const fs::path table = write_table(
      home.path(), {{"face_detector", {{"url", server.url()}}},
                    {"face_quality", {{"url", "http://127.0.0.1:" + std::to_string(refused_port) + "/q.onnx"}}}});
  Headless app(home.path(),
               {{"ORT_DYLIB_PATH", bfx_test::ort_library().string()}, {"BFX_MODEL_TABLE", table.string()}});
  // The reply is the job's number; its reports name the model from the first.
  const Json job = app.command("download_model", {{"model", "face_detector"}})["ok"];
  ASSERT_TRUE(job.is_number_integer()) << job.dump();
  const std::vector<Json> reports = app.job_reports("ai-download", job);
  const auto size = static_cast<std::uint64_t>(body.size());
  // The least a good download reports: progress at 0, progress at the full size, and the end.
  // Steps in between may vary in number and are not checked. Stopping here also protects the index
  // size() - 2 below.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), progress(job, "face_detector", 0, size));
  EXPECT_EQ(reports[reports.size() - 2], progress(job, "face_detector", size, size));
  EXPECT_EQ(reports.back(),
            (Json{{"type", "finished"}, {"jobId", job}, {"model", "face_detector"}, {"cancelled", false}}));
  EXPECT_EQ(app.command("ai_status")["ok"]["models"][0]["state"], "installed");

  // The command succeeds even though the download cannot: it replies with a job number, and the
  // failure arrives later as that job's last report.
  const Json refused = app.command("download_model", {{"model", "face_quality"}})["ok"];
  ASSERT_TRUE(refused.is_number_integer()) << refused.dump();
  EXPECT_NE(refused, job);
  const Json failed = app.job_reports("ai-download", refused).back();
  EXPECT_EQ(failed["type"], "failed");
  EXPECT_EQ(failed["error"]["code"], "model");
  const std::string error = failed["error"]["message"].get<std::string>();
  EXPECT_TRUE(error.starts_with("model error: ")) << error;
  // The message has to name the address that was tried; the port changes from run to run, so it is
  // searched for and not written out.
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(refused_port)), std::string::npos) << error;

  // Without an address, in either language.
  const struct {
    const char* language;
    const char* text;
  } no_address_cases[] = {
      {"en", "model error: download failed: no download address is known for this model"},
      {"id", "kesalahan model: Unduhan gagal: alamat unduhan untuk model ini tidak diketahui"},
  };
  for (const auto& c : no_address_cases) {
    ASSERT_TRUE(app.command("set_ui_language", {{"language", c.language}}).contains("ok"));
    // The extras of this table give "expression" no address. It still becomes a job that first
    // names its model in a progress report and then fails, like a download that breaks off later.
    const Json no_address = app.command("download_model", {{"model", "expression"}})["ok"];
    ASSERT_TRUE(no_address.is_number_integer()) << no_address.dump();
    const std::vector<Json> ended = app.job_reports("ai-download", no_address);
    EXPECT_EQ(ended.front()["progress"]["model"], "expression");
    EXPECT_EQ(ended.back(),
              (Json{{"type", "failed"}, {"jobId", no_address}, {"error", {{"code", "model"}, {"message", c.text}}}}));
  }
  ASSERT_TRUE(app.command("set_ui_language", {{"language", "en"}}).contains("ok"));
  // A job that ended, or was never started, has nothing to stop.
  EXPECT_TRUE(app.command("cancel_model_download", {{"jobId", job}})["ok"].is_null());
  EXPECT_TRUE(app.command("cancel_model_download", {{"jobId", 99}})["ok"].is_null());
  EXPECT_EQ(app.finish(), 0);
}

// A download whose bytes do not match the table's digest reports a failure
// with the model code and the verification message, in either language: the
// window can tell it from a failure of the program itself ("internal").
TEST(AiCommandsTest, ADownloadThatFailsVerificationReportsItsCode) {
  bfx_test::TempDir home;
  const std::string body = random_bytes(5000);
  bfx_test::LoopbackServer server(body);
  const fs::path table =
      write_table(home.path(), {{"face_landmarks", {{"url", server.url()}, {"bytes", body.size()}}}});
  Headless app(home.path(), {{"ORT_DYLIB_PATH", ""}, {"BFX_MODEL_TABLE", table.string()}});
  const std::string title = bfx_test::twin_table()->entry(bfx_ai::ModelId::FaceLandmarks).title;
  const struct {
    const char* language;
    std::string message;
  } cases[] = {
      {"en", "model error: verification failed: downloaded " + title + " failed verification"},
      {"id", "kesalahan model: Verifikasi gagal: hasil unduhan " + title + " tidak lolos verifikasi"},
  };
  // The second pass downloads the same model again after a failure, so it also shows that a failed
  // job does not block a new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(app.command("set_ui_language", {{"language", c.language}}).contains("ok"));
    const Json job = app.command("download_model", {{"model", "face_landmarks"}})["ok"];
    ASSERT_TRUE(job.is_number_integer()) << job.dump();
    const Json end = app.job_reports("ai-download", job).back();
    EXPECT_EQ(end, (Json{{"type", "failed"}, {"jobId", job}, {"error", {{"code", "model"}, {"message", c.message}}}}));
  }
  const auto& entry = bfx_test::twin_table()->entry(bfx_ai::ModelId::FaceLandmarks);
  // Checked after both failures: bytes that did not pass verification are not kept as a partial
  // file.
  EXPECT_FALSE(fs::exists(bfx_ai::provision::part_path(models_of(home.path()), entry)));
  EXPECT_EQ(app.finish(), 0);
}

TEST(AiCommandsTest, ASecondDownloadIsTheSameJobAndACancelStopsAStall) {
  bfx_test::TempDir home;
  const std::string body = random_bytes(300000);
  // The second argument makes the server stop after 50000 of the 300000 bytes, so the job stays
  // unfinished until it is cancelled.
  bfx_test::LoopbackServer server(body, 50000);
  const fs::path table =
      write_table(home.path(), {{"face_landmarks", {{"url", server.url()}, {"bytes", body.size()}}}});
  Headless app(home.path(), {{"ORT_DYLIB_PATH", ""}, {"BFX_MODEL_TABLE", table.string()}});
  const Json job = app.command("download_model", {{"model", "face_landmarks"}})["ok"];
  ASSERT_TRUE(job.is_number_integer()) << job.dump();
  while (server.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The server has seen the first request by now, so this command arrives while the transfer is
  // under way. It has to reply with the running job's number and not start another.
  EXPECT_EQ(app.command("download_model", {{"model", "face_landmarks"}})["ok"], job);
  // Taken just before the cancel, so the limit below measures how long stopping takes and not the
  // start of the program or the download.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.command("cancel_model_download", {{"jobId", job}})["ok"].is_null());
  const Json end = app.job_reports("ai-download", job).back();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // not the 60 s stall limit
  // A cancelled download ends as "finished" with cancelled set, not as "failed", so it carries no
  // error.
  EXPECT_EQ(end, (Json{{"type", "finished"}, {"jobId", job}, {"model", "face_landmarks"}, {"cancelled", true}}));
  // One request in all confirms that the repeated command joined the running download and did not
  // connect a second time.
  EXPECT_EQ(server.requests(), 1);
  const auto& entry = bfx_test::twin_table()->entry(bfx_ai::ModelId::FaceLandmarks);
  // Cancelling clears away the partial file as well, so the next download starts from nothing.
  EXPECT_FALSE(fs::exists(bfx_ai::provision::part_path(models_of(home.path()), entry)));
  // A job's folder is the models' folder.
  const Json revealed = app.command("reveal_model_download", {{"jobId", job}});
  EXPECT_TRUE(revealed.contains("ok") && revealed["ok"].is_null()) << revealed.dump();
  ASSERT_FALSE(app.desktop().empty());
  // The path is compared in canonical form, with links resolved, because the temporary folder may
  // itself be reached through a link. canonical fails on a missing path, so the models folder has
  // to exist even though no model was installed.
  EXPECT_EQ(app.desktop().back(),
            (Json{{"desktop", "reveal"}, {"paths", {fs::canonical(models_of(home.path())).string()}}}));
  // A new download after the end is a new job.
  const Json again = app.command("download_model", {{"model", "face_landmarks"}})["ok"];
  // The same model gets a new number once its earlier job has ended; sharing a number applies to
  // running jobs.
  EXPECT_NE(again, job);
  // This download would stall on the same server, so it is cancelled before the program is asked
  // to finish.
  EXPECT_TRUE(app.command("cancel_model_download", {{"jobId", again}})["ok"].is_null());
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace ai_commands_test
