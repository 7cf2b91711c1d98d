// The Drive commands run their Drive work on the blocking pool (their
// catalogue mode); cancelling a waiting sign-in and opening a share link run
// in the task. No command trims or checks an argument: the rules are the
// client's.
#include "app/drive/module.hpp"

#include "app/dialogs.hpp"
#include "app/drive/build_client.hpp"
#include "app/drive/client.hpp"
#include "app/drive/handover.hpp"
#include "app/drive/queue.hpp"
#include "app/drive/transfers.hpp"
#include "app/drive/tree.hpp"
#include "app/ipc/command_table.hpp"
#include "app/program_settings.hpp"
#include "app/state.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/base64.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "core/util/user_dirs.hpp"

namespace brimcott_framesift_lib::drive {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;
using bfx_core::i18n::tr;
using bfx_core::json::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModuleLog = "brimcott_framesift_lib::drive::module";

// The read is limited to 1 MiB (2^20 bytes). Failures to read, to parse or to accept a setting all
// come back as errors, which ends the "drive" start step.
Result<Config> config_from_file(const std::filesystem::path& path) {
  auto text = bfx_core::util::read_regular(path, std::size_t{1} << 20);
  if (!text) return fail(CoreError::io(path, text.error()));
  auto parsed = bfx_core::json::parse(*text);
  if (!parsed) return fail(CoreError::json(parsed.error()));
  return config_with(*parsed);
}

// Starts queue threads as jobs of the program, which the exit stops and joins.
uploads::UploadQueue::Starter job_starter(const App& app) {
  // The queue keeps this function and the app's states keep the queue, so a strong reference to
  // the app here would close a cycle and neither would be freed.
  return [weak = app.weak()](const std::string& thread, uploads::UploadQueue::Body body) -> Status {
    auto core = weak.lock();
    if (!core) return fail(CoreError::other("the program is ending"));
    // The returned Status tells only whether the job was started. The body runs later with the
    // job's cancel flag, which is how it can learn that it should stop, and the job itself then
    // ends with a null result.
    auto started =
        App(core).jobs().start(JobRequest{"drive", thread}, [body = std::move(body)](JobContext& job) -> Result<Json> {
          body(job.cancel_flag());
          return Json(nullptr);
        });
    if (!started) return fail(started.error());
    return {};
  };
}

// Finds the folder without making it: drive_download creates it when needed, drive_reveal_download
// only compares against it.
Result<fs::path> downloads_folder() {
  auto folder = bfx_core::util::user_folder("DOWNLOAD", "Downloads");
  if (!folder) return fail(CoreError::other("no home folder to find the Downloads folder in"));
  return *folder;
}

// The folder name a library download goes into: one plain name.
std::string library_folder_name(std::string_view text) {
  std::string out;
  for (char32_t cp : bfx_core::util::to_scalars(bfx_core::util::trim_white_space(text))) {
    // Control characters, DEL and the C1 range turn into "-" along with the separators, one for
    // one, so "Trip 1/2" becomes the single folder "Trip 1-2" and not a folder "2" inside "Trip
    // 1".
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == '/' || cp == ':' || cp == '\\') {
      out.push_back('-');
    } else {
      bfx_core::util::append_utf8(out, cp);
    }
  }
  std::string_view rest = out;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  std::string clean(bfx_core::util::trim_white_space(rest));
  // Text that leaves nothing, such as "" or "...", falls back to "Drive"; an empty name would put
  // the files straight into the parent folder.
  return clean.empty() ? std::string("Drive") : clean;
}

std::string data_url(const std::string& bytes) {
  // The size test guards the four reads after it. The cast is needed because plain char may be
  // signed, where the byte 0x89 reads as -119 and would not equal 0x89. Whatever lacks this PNG
  // signature is labelled JPEG.
  const bool png = bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'P' &&
                   bytes[2] == 'N' && bytes[3] == 'G';
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return std::string("data:") + (png ? "image/png" : "image/jpeg") + ";base64," +
         bfx_core::util::base64_encode(std::span<const std::uint8_t>(data, bytes.size()));
}

}  // namespace

// Starts from the build's client id and secret and the default endpoints, then replaces just the
// settings that are present. An empty object therefore gives the ordinary configuration, which is
// how the start step uses it.
Result<Config> config_with(const Json& test) {
  if (!test.is_object()) return fail(CoreError::invalid_input("the Drive test settings are not a JSON object"));
  std::string id = build::kClientId;
  std::string secret = build::kClientSecret;
  Config config;
  oauth::Endpoints oauth_endpoints;
  // The helpers below cannot return from this function, so they leave the offending key here and
  // it is tested once after all settings are read. With several wrong ones the last read is named:
  // a bad "clientId" and a bad "base" report "base".
  std::string bad;
  auto text = [&](std::string_view key, std::string& out) {
    auto it = test.find(key);
    if (it == test.end()) return;
    if (!it->is_string()) {
      bad = key;
      return;
    }
    out = it->get<std::string>();
  };
  // Takes only whole numbers from zero up: -1, 1.5 and "5" in quotes all count as the wrong type.
  auto number = [&](std::string_view key, auto apply) {
    auto it = test.find(key);
    if (it == test.end()) return;
    if (!it->is_number_unsigned()) {
      bad = key;
      return;
    }
    apply(it->get<std::uint64_t>());
  };
  text("clientId", id);
  text("clientSecret", secret);
  text("auth", oauth_endpoints.auth);
  text("token", oauth_endpoints.token);
  text("revoke", oauth_endpoints.revoke);
  text("base", config.endpoints.base);
  text("upload", config.endpoints.upload);
  text("caFile", config.ca_file);
  // The limit is applied while the value is still unsigned 64-bit, so a huge number cannot
  // overflow the signed duration. 90000 becomes 60000, one minute.
  number("retryBaseMs",
         [&](std::uint64_t ms) { config.retry_base = std::chrono::milliseconds(std::min<std::uint64_t>(ms, 60'000)); });
  // Limited to 600,000 ms, ten minutes; the upload queue gets this value when it is built.
  number("queueRetryMs", [&](std::uint64_t ms) {
    config.queue_retry = std::chrono::milliseconds(std::min<std::uint64_t>(ms, 600'000));
  });
  // Limited to 3600 seconds, so 7200 waits one hour.
  number("signInSeconds",
         [&](std::uint64_t s) { config.sign_in_wait = std::chrono::seconds(std::min<std::uint64_t>(s, 3600)); });
  if (!bad.empty()) return fail(CoreError::invalid_input("the Drive test setting `" + bad + "` has the wrong type"));
  // Built last, once the id and secret have their final values. When client_from gives no client
  // the configuration is still returned, without one, and the OAuth endpoints go unused.
  config.client = client_from(id, secret);
  if (config.client) config.client->endpoints = oauth_endpoints;
  return config;
}

// The slash that ends each prefix also ends the host name, so a longer host beginning with the
// same letters does not match. The comparison is case-sensitive and ignores what follows the
// prefix.
bool is_share_link(std::string_view url) {
  return url.starts_with("https://drive.google.com/") || url.starts_with("https://wa.me/");
}

// Adds two start steps and the commands. "drive" has to run before "drive-uploads", because the
// second step takes the client that the first one puts into the app's states and fails without it.
void register_drive(Registry& registry) {
  registry.on_start("drive", [](const App& app) -> Status {
    // First of the Drive steps: a sign-in an earlier build handed over goes
    // into the Secret Service before the client reads it.
    if (auto state = app.state<state::AppState>()) {
      auto store = secret_store();
      if (take_over(state->data_dir, *store)) {
        bfx_core::log::info(kModuleLog, "kept the Google sign-in handed over by the last build");
      }
    }
    // A test settings file replaces this configuration as a whole; the two are not merged.
    Result<Config> config = config_with(Json::object());
    if (auto settings = app.state<ProgramSettings>(); settings && settings->drive_test) {
      config = config_from_file(*settings->drive_test);
    }
    if (!config) return fail(config.error());
    // Read before the configuration is moved into the client below. A missing client does not fail
    // the start: it is logged as available = false and the DriveClient is made all the same.
    const bool available = config->client.has_value();
    auto client = std::make_shared<DriveClient>(std::move(*config), secret_store());
    // One shared client is registered under both types, so whichever type a caller asks for, it
    // reaches the same sign-in.
    app.states().manage<Drive>(client);
    app.states().manage<DriveClient>(client);
    bfx_core::log::info(kModuleLog, "google drive client ready", {{"available", available}});
    return {};
  });
  registry.on_start("drive-uploads", [](const App& app) -> Status {
    auto state = app.state<state::AppState>();
    auto client = app.state<DriveClient>();
    if (!state || !client) return fail(CoreError::other("the upload queue starts after the catalog and Drive"));
    // The event callback holds the app weakly for the same reason as the job starter; an event
    // that arrives after the app is gone is dropped.
    auto queue = std::make_shared<uploads::UploadQueue>(
        state->data_dir / "drive-uploads", client, state->db,
        [weak = app.weak()](const uploads::UploadEvent& event) {
          if (auto core = weak.lock()) (void)App(core).emit_all(uploads::kUploadEvent, event);
        },
        job_starter(app), client->config().queue_retry);
    app.states().manage<uploads::Uploads>(queue);
    app.states().manage<uploads::UploadQueue>(queue);
    // Restoring runs as a job so that the start does not wait for the disk. The lambda holds the
    // queue by shared pointer, which keeps it alive until the restore is over; the Status returned
    // covers only the starting of the job.
    return job_starter(app)("bfx-drive-restore", [queue](const std::atomic<bool>&) { queue->restore(); });
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;
  using Client = Managed<DriveClient>;
  using AppState = Managed<state::AppState>;

  table.add("drive_status", [](Client drive) { return drive->status(); });
  table.add("drive_use_account",
            [](Client drive, Arg<"email", std::string> email) { return drive->use_account(*email); });
  table.add("drive_disconnect", [](Client drive, Opt<"email", std::string> email) { return drive->sign_out(*email); });
  // DriveTree is a temporary made for each command around the shared client, so nothing set on it
  // lasts from one command to the next.
  table.add("drive_storage", [](Client drive) { return DriveTree(*drive).storage(); });
  table.add("drive_folders", [](AppState state, Client drive, Opt<"email", std::string> email) {
    return DriveTree(*drive).folders(*state->db, *email);
  });
  table.add("drive_folder_contents", [](AppState state, Client drive, Arg<"id", std::string> id) {
    return DriveTree(*drive).folder_contents(*state->db, *id);
  });
  table.add("drive_create_folder", [](AppState state, Client drive, Arg<"name", std::string> name) {
    return DriveTree(*drive).create_folder(*state->db, *name);
  });
  table.add("drive_new_folder",
            [](AppState state, Client drive, Arg<"parent", std::string> parent, Arg<"name", std::string> name) {
              return DriveTree(*drive).create_folder_in(*state->db, *parent, *name);
            });
  table.add("drive_rename", [](AppState state, Client drive, Arg<"id", std::string> id, Arg<"name", std::string> name) {
    return DriveTree(*drive).rename_entry(*state->db, *id, *name);
  });
  table.add("drive_rename_folder",
            [](AppState state, Client drive, Arg<"id", std::string> id, Arg<"name", std::string> name) {
              return DriveTree(*drive).rename_folder(*state->db, *id, *name);
            });
  table.add(
      "drive_move",
      [](AppState state, Client drive, Arg<"ids", std::vector<std::string>> ids, Arg<"to", std::string> to) -> Status {
        // One at a time, stopping at the first failure: the ones before it stay moved.
        for (const std::string& id : *ids) {
          if (auto moved = DriveTree(*drive).move_entry(*state->db, id, *to); !moved) return moved;
        }
        return {};
      });
  // Works like drive_move: the first failure ends the loop, ids before it stay in the trash and
  // those after it are not tried. An empty list succeeds.
  table.add("drive_trash", [](AppState state, Client drive, Arg<"ids", std::vector<std::string>> ids) -> Status {
    for (const std::string& id : *ids) {
      if (auto trashed = DriveTree(*drive).trash_entry(*state->db, id); !trashed) return trashed;
    }
    return {};
  });
  table.add("drive_trash_folder", [](AppState state, Client drive, Arg<"id", std::string> id) {
    return DriveTree(*drive).trash_folder(*state->db, *id);
  });
  table.add("drive_share_folder",
            [](AppState state, Client drive, Arg<"id", std::string> id, Arg<"shared", bool> shared) {
              return DriveTree(*drive).set_folder_shared(*state->db, *id, *shared);
            });
  table.add("open_share_link", [](App app, Arg<"url", std::string> url) -> Status {
    // Only the two prefixes, byte for byte: the desktop's opener must never
    // get a file, a scheme of another program or an option.
    if (!is_share_link(*url)) return fail(CoreError::invalid_input("not a Google Drive or WhatsApp link"));
    if (auto opened = app.host().open_url(*url); !opened) return fail(CoreError::other(opened.error().text()));
    return {};
  });

  table.add("drive_connect", [](App app, Client drive) -> Result<DriveStatus> {
    // sign_in is handed a way to open the browser and calls it with the address to show; the
    // host's own result goes back to it, so it can tell when no browser opened.
    auto signed_in = drive->sign_in([&](const std::string& url) { return app.host().open_url(url); });
    if (!signed_in) return fail(signed_in.error());
    // The window may have been closed while the user was in the browser, so it is looked up first.
    // Whatever the focusing does, the sign-in's result is what is returned.
    if (app.host().has_window("main")) best_effort(app.host().focus_window("main"), "focus after the Google sign-in");
    return signed_in;
  });
  // Reaches the same shared client that drive_connect is waiting in, so it has to be able to run
  // while that command is still going.
  table.add("drive_cancel_connect", [](Client drive) { drive->cancel_sign_in(); });
  using Queue = Managed<uploads::UploadQueue>;
  table.add("drive_uploads", [](Queue queue) { return queue->list(); });
  // Pausing and discarding answer nothing to the caller, whereas resuming passes on the queue's
  // own answer.
  table.add("drive_upload_pause", [](Queue queue, Arg<"id", std::string> id) { queue->pause(*id); });
  table.add("drive_upload_resume", [](Queue queue, Arg<"id", std::string> id) { return queue->resume(*id); });
  table.add("drive_upload_discard", [](Queue queue, Arg<"id", std::string> id) { queue->discard(*id); });
  table.add("drive_upload_file",
            [](AppState state, Client drive, Arg<"parent", std::string> parent, Arg<"path", std::string> path) {
              return DriveTransfers(*drive).upload_file(*state->db, *parent, fs::path(*path));
            });
  table.add("drive_download", [](AppState state, Client drive, Arg<"id", std::string> id) -> Result<std::string> {
    auto folder = downloads_folder();
    if (!folder) return fail(folder.error());
    // A home without the folder yet (a new account, a desktop that never made
    // it) gets it, as the library's own download folder is made.
    std::error_code ec;
    // An existing folder is no error here, though the call then returns false; that is why `ec` is
    // tested and not the return value.
    fs::create_directories(*folder, ec);
    if (ec) return fail(CoreError::io(*folder, ec));
    auto written = DriveTransfers(*drive).download(*state->db, *id, *folder);
    if (!written) return fail(written.error());
    // The written path is turned into valid UTF-8 because the answer travels as JSON text.
    return bfx_core::util::to_valid_utf8(written->string());
  });
  table.add("drive_download_to_library",
            [](AppState state, Client drive, Arg<"ids", std::vector<std::string>> ids,
               Arg<"folderName", std::string> folder_name) -> Result<std::string> {
              auto pictures = bfx_core::util::user_folder("PICTURES", "Pictures");
              // Without a Pictures folder the home folder takes its place; only when that is
              // missing too does the command fail.
              if (!pictures) pictures = bfx_core::util::home_folder();
              if (!pictures) return fail(CoreError::other("no home folder to find the Pictures folder in"));
              const fs::path folder = *pictures / "Movra" / "Google Drive" / library_folder_name(*folder_name);
              std::error_code ec;
              fs::create_directories(folder, ec);
              if (ec) return fail(CoreError::io(folder, ec));
              for (const std::string& id : *ids) {
                auto written = DriveTransfers(*drive).download(*state->db, id, folder);
                // A folder or a document among the ids is passed over; anything
                // else stops the batch, and what came down stays.
                if (!written && written.error().kind() != bfx_core::ErrorKind::InvalidInput) {
                  return fail(written.error());
                }
              }
              // The answer is the folder, not the files: it comes back even when every id was
              // passed over and the folder is empty.
              return bfx_core::util::to_valid_utf8(folder.string());
            });
  // Three outcomes: an error, an empty value when there is no picture, or the picture as a data
  // URL that a page can show directly. The outer test is for the failure and the inner one for the
  // missing picture.
  table.add("drive_thumbnail",
            [](Client drive, Arg<"id", std::string> id,
               Arg<"size", std::uint32_t> size) -> Result<std::optional<std::string>> {
              auto picture = DriveTransfers(*drive).thumbnail(*id, *size);
              if (!picture) return fail(picture.error());
              if (!*picture) return std::optional<std::string>{};
              return std::optional<std::string>(data_url(**picture));
            });
  table.add("drive_reveal_download", [](App app, Arg<"path", std::string> path) -> Status {
    auto folder = downloads_folder();
    if (!folder) return fail(folder.error());
    const fs::path file(*path);
    const auto not_a_download = [] { return fail(CoreError::invalid_input("not a download")); };
    // The parent check below goes by text alone, and the parent of "Downloads/.." is "Downloads",
    // so ".." would pass it while naming the folder above.
    if (!file.has_filename() || file.filename() == "." || file.filename() == "..") return not_a_download();
    const fs::path parent = file.parent_path();
    // Only a direct child of the folder passes: "/h/./Downloads/a.pdf" does once normalised,
    // "/h/Downloads/sub/a.pdf" does not. The comparison is lexical and resolves no symbolic links
    // in the parent.
    if (parent.native() != folder->native() && parent.lexically_normal() != folder->lexically_normal()) {
      return not_a_download();
    }
    std::error_code ec;
    // The error_code form keeps a missing or unreadable file from throwing; it yields false, so a
    // missing file and a directory get the same answer.
    if (!fs::is_regular_file(file, ec)) return not_a_download();
    if (auto shown = app.host().reveal({file}); !shown) return fail(CoreError::other(shown.error().text()));
    return {};
  });
  table.add("drive_pick_files", [](App app) -> Result<std::vector<std::string>> {
    auto chosen = dialogs::open_files(app.host(), tr("Upload to Google Drive", "Unggah ke Google Drive"));
    if (!chosen) return fail(chosen.error());
    std::vector<std::string> out;
    // No choice made in the dialog is an empty list, not an error, so the front end simply has
    // nothing to upload.
    if (!*chosen) return out;
    for (const auto& path : **chosen) out.push_back(bfx_core::util::to_valid_utf8(path.string()));
    return out;
  });
}

}  // namespace brimcott_framesift_lib::drive
