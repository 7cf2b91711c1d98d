// The AI commands: status, settings, the runtime library's location, and the
// models' downloads (jobs of the kind "ai-download", one a model: `Downloads`),
// imports and removals; the engine's AI and face steps; and at
// start the AI runtime handed to the engine; this system's cut-out segmenter
// is provided to the post cut-outs.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "ai/ai_runtime.hpp"
#include "ai/download.hpp"
#include "ai/provision.hpp"
#include "ai/vision.hpp"
#include "app/commands/ai_download.hpp"
#include "app/commands/job_kind.hpp"
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/program_settings.hpp"
#include "app/state.hpp"
#include "core/catalog/preferences.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/pipeline/analysis/ai_stage.hpp"

namespace brimcott_framesift_lib::commands {

namespace ai {
// After a model's download (below).
Status refresh_saved(const App& app, const state::AppState& state);
}  // namespace ai

namespace {

namespace fs = std::filesystem;
namespace preferences = bfx_core::catalog::preferences;
using bfx_ai::AiConfig;
using bfx_ai::AiError;
using bfx_ai::ModelId;
using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

constexpr std::string_view kAiTarget = "brimcott_framesift_lib::commands::ai";

// The model table of this run (the built-in one, or the one the program's
// settings amend) and the AI runtime handed to the engine at start.
struct AiModels {
  std::shared_ptr<const bfx_ai::registry::ModelTable> table;
  std::shared_ptr<bfx_ai::AiRuntime> runtime;
};

// A model named in a command's arguments by its JSON name (the window's
// union of the model names).
struct ModelArg {
  using ts_of = bfx_core::pipeline::ModelIdWord;
  ModelId id = ModelId::FaceDetector;
  static std::expected<ModelArg, std::string> from_json(const Json& value) {
    if (!value.is_string()) return std::unexpected(std::string("expected a model name"));
    auto id = bfx_ai::registry::parse(value.get<std::string>());
    if (!id) {
      return std::unexpected(fmt::format(
          "unknown model `{}`, expected one of face_detector, face_landmarks, image_embedding, face_quality, "
          "expression, face_recognition",
          value.get<std::string>()));
    }
    return ModelArg{*id};
  }
};

bool indonesian() { return bfx_core::i18n::effective() == bfx_core::i18n::Lang::Indonesian; }

std::shared_ptr<const bfx_ai::registry::ModelTable> table_of(const App& app) {
  if (auto models = app.state<AiModels>(); models && models->table) return models->table;
  return bfx_ai::registry::ModelTable::builtin();
}

Result<std::shared_ptr<bfx_ai::AiRuntime>> runtime_of(const App& app) {
  if (auto models = app.state<AiModels>(); models && models->runtime) return models->runtime;
  return bfx_core::fail(CoreError::model(tr("AI is not available in this build", "AI tidak tersedia di versi ini")));
}

CoreError model_error(const AiError& error) { return CoreError::model(error.message(indonesian())); }

// The built-in model table with the amendments of the settings' file.
Result<std::shared_ptr<const bfx_ai::registry::ModelTable>> amended_table(const fs::path& path) {
  const std::string file = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return bfx_core::fail(CoreError::other(fmt::format("the model table {} cannot be read", file)));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = bfx_core::json::parse(text);
  if (!json) return bfx_core::fail(CoreError::other(fmt::format("the model table {}: {}", file, json.error())));
  auto table = bfx_ai::registry::ModelTable::with_overrides(*json);
  if (!table) return bfx_core::fail(CoreError::other(fmt::format("the model table {}: {}", file, table.error())));
  return std::make_shared<const bfx_ai::registry::ModelTable>(std::move(*table));
}

// Model downloads are jobs that report on "ai-download"; they are cancelled
// and their folder (the models') shown by number.
constexpr JobKind kModelDownloads{kAiDownloadEvent, "model download {}", "unduhan model {}", "model_download"};

// The job downloading each model, while it runs: a second download of the
// model is the same job.
struct Downloads {
  std::mutex mutex;
  std::map<ModelId, std::int64_t> running;  // guarded by mutex
};

// Downloads one model in a job: its first report at once (the window learns
// the job's number with it), then the bytes as they come.
Result<AiDownloadFinished> download_job(const App& app, const std::shared_ptr<state::AppState>& state,
                                        const std::shared_ptr<Downloads>& downloads,
                                        const bfx_ai::registry::ModelEntry& entry, ModelId id, JobContext& job,
                                        JobReporter<AiDownloadProgress>& reporter) {
  const std::string word(bfx_ai::registry::json_name(id));
  const auto progress = [&](std::uint64_t done) { return AiDownloadProgress{word, done, entry.bytes}; };
  const auto finished = [&](bool cancelled) {
    {
      std::lock_guard lock(downloads->mutex);
      if (auto it = downloads->running.find(id); it != downloads->running.end() && it->second == job.number()) {
        downloads->running.erase(it);
      }
    }
    return AiDownloadFinished{word, cancelled};
  };
  reporter.step(progress(0));
  std::optional<AiError> error;
  if (entry.url.empty()) {
    (void)finished(false);  // only the job's own entry leaves the running ones
    return bfx_core::fail(CoreError::model(tr("download failed: no download address is known for this model",
                                              "Unduhan gagal: alamat unduhan untuk model ini tidak diketahui")));
  }
  try {
    auto done = bfx_ai::download::model(state->models_dir, entry, job.cancel_flag(),
                                        [&](std::uint64_t received) { reporter.progress(progress(received)); });
    if (!done) error = done.error();
  } catch (const std::exception& e) {
    (void)finished(false);  // only the job's own entry leaves the running ones
    return bfx_core::fail(CoreError::other(e.what()));
  }
  if (!error) {
    reporter.step(progress(entry.bytes));
    AiDownloadFinished out = finished(false);
    if (auto refreshed = ai::refresh_saved(app, *state); !refreshed) return bfx_core::fail(refreshed.error());
    return out;
  }
  if (error->kind() == AiError::Kind::Cancelled) return finished(true);
  (void)finished(false);  // only the job's own entry leaves the running ones
  bfx_core::log::warn(kAiTarget, "model download failed",
                      {{"model", bfx_ai::registry::json_name(id)}, {"error", error->display()}});
  return bfx_core::fail(CoreError::model(error->message(indonesian())));
}

}  // namespace

namespace ai {

AiConfig ai_config(const App& app, const state::AppState& state, const preferences::Preferences& prefs) {
  AiConfig config;
  config.threads = bfx_ai::runtime::processor_count();
  if (prefs.ai_runtime_path && !prefs.ai_runtime_path->empty())
    config.runtime_candidates.emplace_back(*prefs.ai_runtime_path);
  if (auto resources = app.host().resource_dir()) {
    config.runtime_candidates.push_back(*resources / "onnxruntime" / "libonnxruntime.so.1");
    config.runtime_candidates.push_back(*resources / "onnxruntime" / "libonnxruntime.so");
  }
  config.models_dir = state.models_dir;
  config.gpu = prefs.gpu_acceleration;
  config.table = table_of(app);
  return config;
}

Status refresh(const state::AppState& state, const std::shared_ptr<bfx_ai::AiRuntime>& runtime, bool enabled) {
  runtime->reset();
  if (auto set = state.engine->set_ai(runtime, enabled); !set) return set;
  auto prefs = preferences::load(*state.db);
  if (!prefs) return bfx_core::fail(prefs.error());
  if (prefs->last_project_id) {
    (void)state.engine->start(*prefs->last_project_id, {});  // processing resumes when it can; nothing to report
  }
  return {};
}

// The runtime lookup, the saved preferences and `refresh`, which every
// command ends with after its change.
Status refresh_saved(const App& app, const state::AppState& state) {
  auto runtime = runtime_of(app);
  if (!runtime) return bfx_core::fail(runtime.error());
  auto prefs = preferences::load(*state.db);
  if (!prefs) return bfx_core::fail(prefs.error());
  return refresh(state, *runtime, prefs->ai_enabled);
}

}  // namespace ai

void register_ai(Registry& registry) {
  // The AI and face steps of a pass work with the runtime handed to the engine below.
  registry.step("ai", [](bfx_core::pipeline::Services& services) {
    bfx_core::pipeline::analysis::install_ai(services);
    bfx_core::pipeline::analysis::install_faces(services);
  });
  // This system's cut-out segmenter, handed to the post cut-outs.
  registry.provide(bfx_ai::vision::segmenter());
  // The AI runtime from the preferences, handed to the engine; the running
  // downloads start empty.
  registry.on_start("ai-runtime", [](const App& app) -> Status {
    bfx_ai::download::global_init();
    auto table = bfx_ai::registry::ModelTable::builtin();
    if (auto settings = app.state<ProgramSettings>(); settings && settings->model_table) {
      auto read = amended_table(*settings->model_table);
      if (!read) return bfx_core::fail(read.error());
      table = *read;
    }
    app.states().manage(std::make_shared<Downloads>());
    auto state = app.state<state::AppState>();
    if (!state) return bfx_core::fail(CoreError::other("the application state is missing"));
    auto prefs = preferences::load(*state->db);
    if (!prefs) return bfx_core::fail(prefs.error());
    AiConfig config = ai::ai_config(app, *state, *prefs);
    config.table = table;
    auto runtime = std::make_shared<bfx_ai::AiRuntime>(std::move(config));
    if (auto set = state->engine->set_ai(runtime, prefs->ai_enabled); !set) return set;
    // The commands find the table and the runtime once the engine has it.
    app.states().manage(std::make_shared<AiModels>(AiModels{std::move(table), std::move(runtime)}));
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;

  table.add("ai_status", [](App app) -> Result<bfx_ai::AiStatus> {
    auto runtime = runtime_of(app);
    if (!runtime) return bfx_core::fail(runtime.error());
    return (*runtime)->status_record(indonesian());
  });

  table.add("set_ai_settings",
            [](App app, Managed<state::AppState> state, Arg<"enabled", bool> enabled, Arg<"gpu", bool> gpu) -> Status {
              auto prefs = preferences::load(*state->db);
              if (!prefs) return bfx_core::fail(prefs.error());
              prefs->ai_enabled = *enabled;
              prefs->gpu_acceleration = *gpu;
              auto saved = preferences::save(*state->db, *prefs);
              if (!saved) return bfx_core::fail(saved.error());
              auto runtime = runtime_of(app);
              if (!runtime) return bfx_core::fail(runtime.error());
              (*runtime)->reconfigure(ai::ai_config(app, *state, *saved));
              return ai::refresh(*state, *runtime, saved->ai_enabled);
            });

  table.add("choose_ai_runtime", [](App app, Managed<state::AppState> state) -> Result<std::optional<std::string>> {
    auto chosen = dialogs::open_file(app.host(), tr("Locate the ONNX Runtime library", "Cari pustaka ONNX Runtime"));
    if (!chosen) return bfx_core::fail(chosen.error());
    if (!*chosen) return std::optional<std::string>{};
    const fs::path& path = **chosen;
    std::string name = path.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.find("onnxruntime") == std::string::npos) {
      return bfx_core::fail(CoreError::invalid_input(tr("that file does not look like an ONNX Runtime library",
                                                        "berkas itu tidak tampak seperti pustaka ONNX Runtime")));
    }
    auto prefs = preferences::load(*state->db);
    if (!prefs) return bfx_core::fail(prefs.error());
    prefs->ai_runtime_path = path.string();
    auto saved = preferences::save(*state->db, *prefs);
    if (!saved) return bfx_core::fail(saved.error());
    auto runtime = runtime_of(app);
    if (!runtime) return bfx_core::fail(runtime.error());
    (*runtime)->reconfigure(ai::ai_config(app, *state, *saved));
    if (auto done = ai::refresh(*state, *runtime, saved->ai_enabled); !done) return bfx_core::fail(done.error());
    return std::optional<std::string>(path.string());
  });

  // The job's number; a model already downloading answers its running job's.
  table.add("download_model",
            [](App app, Managed<state::AppState> state, Managed<Downloads> downloads,
               Arg<"model", ModelArg> model) -> Result<std::int64_t> {
              const ModelId id = model->id;
              const auto entry = table_of(app)->entry(id);
              // Held while the job starts, so that its end (which takes the
              // lock) finds the number it removes.
              std::lock_guard lock(downloads->mutex);
              if (auto it = downloads->running.find(id); it != downloads->running.end()) return it->second;
              auto started =
                  kModelDownloads.start(app, "bfx-model-", state->models_dir, {},
                                        [app, state = state.state, downloads = downloads.state, entry, id](
                                            JobContext& job, JobReporter<AiDownloadProgress>& reporter) {
                                          return download_job(app, state, downloads, entry, id, job, reporter);
                                        });
              if (!started) return bfx_core::fail(started.error());
              downloads->running.emplace(id, *started);
              return *started;
            });
  kModelDownloads.register_commands(table);

  table.add("import_model", [](App app, Managed<state::AppState> state, Arg<"model", ModelArg> model) -> Result<bool> {
    const auto entry = table_of(app)->entry(model->id);
    auto chosen = dialogs::open_file(app.host(), tr("Locate " + entry.file, "Cari " + entry.file),
                                     {FileFilter{tr("ONNX model", "Model ONNX"), {"onnx"}}});
    if (!chosen) return bfx_core::fail(chosen.error());
    if (!*chosen) return false;
    if (auto installed = bfx_ai::provision::install_from_file(state->models_dir, entry, **chosen); !installed) {
      return bfx_core::fail(model_error(installed.error()));
    }
    if (auto done = ai::refresh_saved(app, *state); !done) return bfx_core::fail(done.error());
    return true;
  });

  table.add("remove_model", [](App app, Managed<state::AppState> state, Arg<"model", ModelArg> model) -> Status {
    const auto entry = table_of(app)->entry(model->id);
    if (auto removed = bfx_ai::provision::remove(state->models_dir, entry); !removed) {
      return bfx_core::fail(model_error(removed.error()));
    }
    return ai::refresh_saved(app, *state);
  });
}

}  // namespace brimcott_framesift_lib::commands
