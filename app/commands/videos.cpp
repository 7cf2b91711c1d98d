// The clip inspector's commands (details, look, marks, poster, exporting the
// marked part, opening the original), the loopback route clips play from and
// the maker of the galleries' viewing copies.
#include "core/catalog/videos.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>

#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "app/protocol/loopback.hpp"
#include "core/catalog/photo_files.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/proofing/viewing/viewing_copies.hpp"
#include "core/util/unicode.hpp"
#include "video/media.hpp"
#include "video/remux.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace fs = std::filesystem;
namespace videos = bfx_core::catalog::videos;
namespace viewing = bfx_core::proofing::viewing;
namespace video = bfx_core::video;
using bfx_core::fail;
using bfx_core::i18n::tr;
using Ids = std::vector<std::int64_t>;

namespace {

// A profile argument: a name of the fifteen, or its one-key map form.
struct ProfileArg {
  using ts_of = video::LogProfileWord::ts_of;
  video::LogProfile profile = video::LogProfile::Rec709;
  static std::expected<ProfileArg, std::string> from_json(const bfx_core::json::Json& value) {
    auto p = video::profile_from_json(value);
    if (!p) return std::unexpected(p.error());
    return ProfileArg{*p};
  }
};

video::LutLookup luts_of(const App& shell) {
  // Which LUTs exist is the looks library's to say.
  auto luts = registry_of(shell)->provided<video::LutLookup>();
  return luts ? *luts : video::LutLookup{};
}

CoreError original_missing() {
  return CoreError::not_found(tr("The original file is not on this disk (moved, or the drive is not connected).",
                                 "File aslinya tidak ada di disk ini (dipindahkan, atau drive-nya tidak terhubung)."));
}

Result<fs::path> original_of(state::AppState& app, std::int64_t photo) {
  auto files = bfx_core::catalog::photos::files_on_disk(*app.db, {photo});
  if (!files) return fail(files.error());
  if (files->empty()) return fail(original_missing());
  return files->front();
}

CoreError never_replaced() {
  return CoreError::invalid_input(
      tr("Choose another name: the original is never replaced.", "Pilih nama lain: berkas asli tidak pernah ditimpa."));
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return fs::path(resolved);
}

// The extension a part of this original is saved with: "mov" for clips that
// go through the remux or have none, else the original's, lower-cased.
std::string part_extension(const fs::path& original) {
  const std::string name = original.filename().string();
  const auto dot = name.rfind('.');
  if (bfx_video::remux::is_remuxed(original) || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return "mov";
  }
  return bfx_core::util::ascii_lower(bfx_core::util::to_valid_utf8(name.substr(dot + 1)));
}

// The save dialog's proposal: "<stem> part.<ext>" ("potongan" in Indonesian).
std::string part_name(const fs::path& original) {
  const std::string name = original.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return bfx_core::util::to_valid_utf8(stem) + " " + tr("part", "potongan") + "." + part_extension(original);
}

// Refuses a chosen path without a clip extension, or one that is the original.
Status check_part_target(const fs::path& chosen, const fs::path& original) {
  const std::string name = chosen.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !bfx_video::is_video_extension(name.substr(dot + 1))) {
    return fail(CoreError::invalid_input(
        tr("Save the part as an .mp4 or .mov file.", "Simpan potongan sebagai berkas .mp4 atau .mov.")));
  }
  if (chosen == original || chosen.native() == original.native()) return fail(never_replaced());
  const auto a = real_path(chosen);
  const auto b = real_path(original);
  if (a && b && (*a == *b || a->native() == b->native())) return fail(never_replaced());
  return {};
}

// The marked part of a clip written to the chosen file, as one of the
// exports' jobs: the exit (or a cancel of its number) sets its cancel flag,
// so a long clip never holds the program's end.
Status export_part(const App& shell, const std::shared_ptr<bfx_core::db::Database>& db, std::int64_t photo,
                   const fs::path& target) {
  JobRequest request{"export", "bfx-clip-export-", target.parent_path()};
  auto started = shell.jobs().start_numbered(
      std::move(request), [db, photo, target](JobContext& job) -> Result<bfx_core::json::Json> {
        if (auto done = videos::export_marked(*db, photo, target, job.cancel_flag()); !done) return fail(done.error());
        return bfx_core::json::Json(nullptr);
      });
  if (!started) return fail(started.error());
  auto outcome = shell.jobs().wait(started->id);
  if (!outcome || outcome->kind == JobOutcome::Kind::Cancelled) return fail(CoreError::cancelled());
  if (outcome->kind == JobOutcome::Kind::Failed) {
    return fail(outcome->error.value_or(CoreError::other("the clip could not be exported")));
  }
  return {};
}

}  // namespace

void register_videos(Registry& registry) {
  registry.library_filters(bfx_core::catalog::videos::library_filters());
  // The loopback route the web views play clips from, after the catalog.
  auto media = std::make_shared<protocol::MediaServer>();
  registry.provide(media);
  registry.on_start("media-route", [media](const App& shell) -> Status {
    // Without the route the program still runs; only clips do not play.
    if (auto started = media->start(shell); !started) {
      bfx_core::log::warn("brimcott_framesift_lib::commands::videos", "clips cannot play in the windows",
                          {{"error", started.error()}});
      return {};
    }
    shell.host().set_media_base(*media->base());
    return {};
  });
  registry.on_exit("media-route", [media](const App&) { media->stop(); });
  // Viewing copies for the galleries: one maker thread, whose copy in the
  // making is cancelled and whose thread is joined before the catalog closes.
  auto luts = registry.provided<bfx_core::develop::lut::Library>();
  auto copies = std::make_shared<viewing::ViewingCopies>(
      [luts](const viewing::CopyRequest& request, const std::atomic<bool>& cancel) {
        return viewing::make_viewing_copy(request, cancel,
                                          [&luts](std::string_view id) { return luts ? luts->get(id) : nullptr; });
      });
  registry.provide(copies);
  registry.on_exit("viewing-copies", [copies](const App&) { copies->stop(); });

  CommandTable& table = registry.commands();
  table.add("video_info", [](App shell, Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo) {
    const video::LutLookup luts = luts_of(shell);
    return app->db->read([&](bfx_core::db::Connection& c) { return videos::info(c, *photo, luts); });
  });
  table.add("set_video_look",
            [](App shell, Managed<state::AppState> app, Arg<"photoIds", Ids> ids, Opt<"profile", ProfileArg> profile,
               Opt<"lutId", std::string> lut, Arg<"remember", bool> remember) -> Status {
              const auto chosen = (*profile) ? std::optional((*profile)->profile) : std::nullopt;
              auto projects = videos::set_look(*app->db, *ids, chosen, *lut, *remember, luts_of(shell));
              if (!projects) return fail(projects.error());
              // The thumbnails set pending are made again with the new look.
              for (const std::int64_t project : *projects) {
                if (auto started = app->engine->start(project, {}); !started) return fail(started.error());
              }
              return {};
            });
  table.add(
      "set_video_marks",
      [](Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo, Opt<"markInMs", std::int64_t> in,
         Opt<"markOutMs", std::int64_t> out) -> Status { return videos::set_marks(*app->db, *photo, *in, *out); });
  table.add("set_video_poster",
            [](Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo, Opt<"ms", std::int64_t> ms) -> Status {
              auto project = videos::set_poster(*app->db, *photo, *ms);
              if (!project) return fail(project.error());
              return app->engine->start(*project, {});
            });
  table.add("open_original", [](App shell, Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo) -> Status {
    auto original = original_of(*app, *photo);
    if (!original) return fail(original.error());
    if (auto opened = shell.host().open_path(*original); !opened) {
      return fail(CoreError::other(opened.error().user_message()));
    }
    return {};
  });
  // Runs on the blocking pool: the dialog and the export wait there.
  table.add("export_video_range",
            [](App shell, Managed<state::AppState> app,
               Arg<"photoId", std::int64_t> photo) -> Result<std::optional<std::string>> {
              auto original = original_of(*app, *photo);
              if (!original) return fail(original.error());
              const std::string extension = part_extension(*original);
              auto chosen = dialogs::save_file(
                  shell.host(), tr("Export the marked part", "Ekspor bagian yang ditandai"), part_name(*original),
                  {FileFilter{ascii_upper(extension), {extension}}}, original->parent_path());
              if (!chosen) return fail(CoreError::other(chosen.error().user_message()));
              if (!*chosen) return std::optional<std::string>();
              if (auto ok = check_part_target(**chosen, *original); !ok) return fail(ok.error());
              // An existing file at the chosen path is replaced only by the
              // finished export (written beside it, then renamed), so a failed
              // export leaves it as it was.
              if (auto done = export_part(shell, app->db, *photo, **chosen); !done) return fail(done.error());
              return std::optional<std::string>(bfx_core::util::to_valid_utf8((*chosen)->native()));
            });
}

}  // namespace brimcott_framesift_lib::commands
