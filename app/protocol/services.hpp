// What the media scheme reads through other parts of the program. Each part
// overrides the calls it owns; the defaults serve what exists without it
// (full-size pictures, clips by byte range, design images) and answer "not
// built yet" for the rest. A part that owns a whole kind of target registers
// its own route instead (the develop engine serves thumbnails, previews,
// full-size pictures and live previews that way).
//
// Threading: every call runs on a blocking-pool thread, concurrently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/state.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib::protocol {

using Bytes = std::vector<std::uint8_t>;

// A picture rendered from a query the caller's part reads itself.
struct BadQuery {};
using Rendered = std::variant<Bytes, BadQuery, CoreError>;

// The full-size picture of a photo: its own file (shown unchanged), or
// rendered bytes, each with a content type.
struct FullFile {
  std::filesystem::path path;
  std::string content_type;
};
struct FullBytes {
  Bytes bytes;
  std::string content_type;
};
using FullPicture = std::variant<FullFile, FullBytes>;

// A clip's look table: none when it is not a clip, an empty table when it
// needs none, else the table as RGBA bytes.
struct NotAClip {};
struct NoTable {};
using LookTable = std::variant<NotAClip, NoTable, Bytes>;

// The booth's latest live frame.
struct LiveFrame {
  std::uint64_t number = 0;
  std::shared_ptr<const Bytes> jpeg;
};

// A remuxed clip: a virtual movie file of a known length.
class VirtualFile {
 public:
  virtual ~VirtualFile() = default;
  virtual std::uint64_t length() const = 0;
  // Copies bytes from the offset; returns how many (fewer at the end).
  virtual std::expected<std::size_t, bfx_core::error::SystemError> read_at(std::uint64_t offset,
                                                                           std::span<std::uint8_t> out) = 0;
};

class Services {
 public:
  virtual ~Services() = default;

  virtual Result<FullPicture> full_resolution(const state::AppState& app, std::int64_t photo);
  virtual Rendered adjusted(const state::AppState& app, std::string_view project, std::int64_t photo,
                            std::string_view query);
  // The cut-out edge picture (PNG) for a valid stamp.
  virtual Rendered edge(const state::AppState& app, std::string_view project, std::int64_t photo,
                        std::string_view stamp, std::string_view query);
  virtual Result<Bytes> face_crop(const state::AppState& app, std::int64_t face, int size);
  virtual std::optional<LiveFrame> live_view(const App& app);
  // The file of a clip of the project (NotFound of a missing row otherwise).
  virtual Result<std::filesystem::path> clip_path(const state::AppState& app, std::string_view project,
                                                  std::int64_t photo);
  virtual Result<LookTable> look_table(const state::AppState& app, std::int64_t photo);
  virtual Result<Bytes> waveform(const state::AppState& app, std::string_view project, std::int64_t photo);
  // Whether a clip plays through the remux (extension mts, m2ts or mxf, any case).
  virtual bool is_remuxed(const std::filesystem::path& path);
  // The remuxed clip; the error text is the video library's.
  virtual std::expected<std::shared_ptr<VirtualFile>, std::string> remuxed(const std::filesystem::path& path);
  // The saved design image's file, when the names pass and the file exists.
  virtual std::optional<std::filesystem::path> design_image(const std::filesystem::path& designs_dir,
                                                            std::string_view design, std::string_view name);
};

// The services a request uses: the managed Services when one is registered
// (a part that owns some of the calls registers its subclass at setup), else
// the defaults.
std::shared_ptr<Services> services_of(const App& app);

// Reads a whole file (a folder or any failure gives the system error).
std::expected<Bytes, bfx_core::error::SystemError> read_whole(const std::filesystem::path& path);

// The error of a route or command whose subsystem is not built yet, in the
// window's language.
bfx_core::error::CoreError not_built(std::string_view english, std::string_view indonesian);

}  // namespace brimcott_framesift_lib::protocol
