/*
 * Gives the media scheme its default data sources: catalog queries, look tables, remuxed clips and
 * design images, with a fixed error where an engine is absent. The Services methods keep no
 * fields, so concurrent calls share only what the app hands them. For each call, services_of
 * decides whether these defaults or a registered subclass answer. Expected failures travel back as
 * values, and results from the core and video libraries are repacked into the types the scheme
 * works with.
 */
#include "app/protocol/services.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/protocol/parse.hpp"
#include "core/catalog/videos.hpp"
#include "core/db/row.hpp"
#include "core/develop/lut.hpp"
#include "core/i18n.hpp"
#include "core/media/full.hpp"
#include "core/posts/designs.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "core/video/view.hpp"
#include "video/remux.hpp"

namespace brimcott_framesift_lib::protocol {

using bfx_core::error::SystemError;

namespace {

// A remuxed clip's virtual movie, read through the video library.
class RemuxedFile : public VirtualFile {
 public:
  // Shares ownership of the remux, so it stays alive for as long as a reader holds this object.
  explicit RemuxedFile(std::shared_ptr<const bfx_video::remux::Remux> remux) : remux_(std::move(remux)) {}
  std::uint64_t length() const override { return remux_->length(); }
  std::expected<std::size_t, SystemError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return remux_->read_at(offset, out);
  }

 private:
  std::shared_ptr<const bfx_video::remux::Remux> remux_;
};

}  // namespace

// Both sentences are formatted before tr picks one, so each argument must work as a subject:
// "cutting face crops" gives "cutting face crops is not built into this version yet".
CoreError not_built(std::string_view english, std::string_view indonesian) {
  return CoreError::other(bfx_core::i18n::tr(fmt::format("{} is not built into this version yet", english),
                                             fmt::format("{} belum ada di versi ini", indonesian)));
}

std::expected<Bytes, SystemError> read_whole(const std::filesystem::path& path) {
  // Never waits on a FIFO put where a cached picture or an original was.
  auto opened = bfx_core::util::open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(SystemError::from_errno(errno));
  Bytes out;
  // The size is only a hint for the allocation. The loop reads until the end of the file, so one
  // that grows or shrinks after fstat is not cut or padded to the old size.
  out.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::uint8_t buffer[65536];
  for (;;) {
    // With full reads, a file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, and then 0
    // ends the loop.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read has delivered nothing, so trying again loses no bytes. Any other error
      // drops what was gathered, and a caller never takes part of a file for the whole.
      if (errno == EINTR) continue;
      return std::unexpected(SystemError::from_errno(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

Result<FullPicture> Services::full_resolution(const state::AppState& app, std::int64_t photo) {
  auto picture = bfx_core::media::full_resolution(*app.db, app.projects_dir(), photo);
  if (!picture) return bfx_core::fail(picture.error());
  // Any kind other than Bytes is passed on as a path, which leaves reading the file to the caller.
  if (picture->kind == bfx_core::media::FullPicture::Kind::Bytes)
    return FullBytes{std::move(picture->bytes), picture->mime};
  return FullFile{picture->path, picture->mime};
}

Rendered Services::adjusted(const state::AppState&, std::string_view, std::int64_t, std::string_view) {
  return not_built("post rendering", "render post");
}

Rendered Services::edge(const state::AppState&, std::string_view, std::int64_t, std::string_view, std::string_view) {
  return not_built("cutting out subjects", "memotong subjek");
}

Result<Bytes> Services::face_crop(const state::AppState&, std::int64_t, int) {
  return bfx_core::fail(not_built("cutting face crops", "memotong wajah"));
}

std::optional<LiveFrame> Services::live_view(const App&) { return std::nullopt; }

Result<std::filesystem::path> Services::clip_path(const state::AppState& app, std::string_view project,
                                                  std::int64_t photo) {
  return app.db->read([&](bfx_core::db::Connection& c) -> Result<std::filesystem::path> {
    // The project is matched as well as the id, so a clip asked for under another project's uuid
    // finds no row, and neither does a still photo. Arguments bind in order: photo is ?1 and
    // project is ?2.
    constexpr std::string_view sql =
        "SELECT p.path FROM photos p JOIN projects r ON r.id = p.project_id "
        "WHERE p.id = ?1 AND r.uuid = ?2 AND p.format = 'video'";
    auto path = bfx_core::db::read_value<std::string>(c, sql, photo, project);
    if (!path) return bfx_core::fail(path.error());
    return std::filesystem::path(*path);
  });
}

Result<LookTable> Services::look_table(const state::AppState& app, std::int64_t photo) {
  // A clip's look keeps a LUT only while the library can give it.
  const bfx_core::video::LutLookup luts = [&app](std::string_view id) { return app.luts->get(id) != nullptr; };
  auto stored =
      app.db->read([&](bfx_core::db::Connection& c) { return bfx_core::catalog::videos::look_in(c, photo, luts); });
  if (!stored) return bfx_core::fail(stored.error());
  // An empty result is an answer, not an error: the photo has no clip look. The table is built
  // only after this test and outside the database read.
  if (!*stored) return LookTable{NotAClip{}};
  const auto view = bfx_core::video::view::build_for((*stored)->look, (*stored)->full_range, false,
                                                     bfx_core::video::view::kPicturePoints,
                                                     [&app](std::string_view id) { return app.luts->get(id); });
  if (!view) return LookTable{NoTable{}};
  return LookTable{bfx_core::video::view::rgba8(*view)};
}

Result<Bytes> Services::waveform(const state::AppState& app, std::string_view project, std::int64_t photo) {
  return bfx_core::catalog::videos::waveform(*app.db, app.projects_dir(), project, photo);
}

bool Services::is_remuxed(const std::filesystem::path& path) { return bfx_video::remux::is_remuxed(path); }

std::expected<std::shared_ptr<VirtualFile>, std::string> Services::remuxed(const std::filesystem::path& path) {
  auto remux = bfx_video::remuxed(path);
  if (!remux) return std::unexpected(remux.error().text());
  return std::make_shared<RemuxedFile>(std::move(*remux));
}

std::optional<std::filesystem::path> Services::design_image(const std::filesystem::path& designs_dir,
                                                            std::string_view design, std::string_view name) {
  return bfx_core::posts::designs::Designs(designs_dir).image(design, name);
}

std::shared_ptr<Services> services_of(const App& app) {
  if (auto registered = app.state<Services>()) return registered;
  // Built once, on the first call that finds nothing registered, and then shared by all such
  // calls. The language makes this initialisation safe across threads.
  static const auto defaults = std::make_shared<Services>();
  return defaults;
}

}  // namespace brimcott_framesift_lib::protocol
