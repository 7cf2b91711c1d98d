// Subject cut-outs of post photos. A cut-out is two PNG files in the
// project's picture cache: the mask (grey, 255 = subject, the preview's size)
// and the edge picture (RGBA: the subject's own colours where its edge is
// soft). Their mask stamp "r<rev>.<engine stamp>_m2" binds them to the
// photo's thumbnail revision and the engine that made them; a file older
// than the photo's import or the mask epoch is never current.
//
// The segmentation engine (`Segmenter`) and the memories of cut-outs live in
// a `Cutouts` that the application's state owns and hands to every call: its
// engine is the one the application was given at start (the module that owns
// it, or a stand-in its settings name). Made cuts stay in its memory (128 MiB
// of pixels, most recently used first) and photos without a subject are
// remembered as long as it lives (per revision, import and engine).
//
// Threading: every function may be called from any thread. One photo is made
// at a time (16 locks by the low bits of the id), one engine call runs at a
// time in the process, and one guided upsampling at a time (which spreads its
// rows over the shared worker pool): these bound the memory and cores of the
// whole process, whichever application asks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/template.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/develop/lut_library.hpp"
#include "core/error.hpp"
#include "core/imaging/picture.hpp"
#include "core/imaging/resize.hpp"
#include "core/json.hpp"
#include "core/posts/looks/looks.hpp"

namespace bfx_core::posts::cutout {

// ---- the engine seam ----

enum class CutoutEngine : std::uint8_t { Subjects, People };

struct CutoutError {
  enum class Kind : std::uint8_t { EngineUnavailable, NoSubject, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // the reason or the failure's text; empty for NoSubject
  bool operator==(const CutoutError&) const = default;
};

// 8-bit grey, row-major, 255 = subject.
struct Mask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Mask&) const = default;
};

// 8-bit RGBA, colours not premultiplied.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};

// A segmentation engine; safe to call from several threads at once.
class Segmenter {
 public:
  virtual ~Segmenter() = default;
  // What can be cut out here, or why nothing can.
  virtual std::expected<CutoutEngine, std::string> engine() const = 0;
  // A short name of the engine and its version (0-9, a-z, "_").
  virtual std::string stamp() const = 0;
  // The matte (any size) of a picture's encoded JPEG bytes.
  virtual std::expected<Mask, CutoutError> mask(std::span<const std::uint8_t> encoded) const = 0;
};

// ---- records ----

inline constexpr std::array<std::string_view, 5> kCutoutStateWords = {"ready", "pending", "noSubject", "unavailable",
                                                                      "failed"};

struct CutoutStatus {
  enum class State : std::uint8_t { Ready, Pending, NoSubject, Unavailable, Failed };
  State state = State::Pending;
  std::int64_t rev = 0;
  std::string stamp;    // ready
  std::string reason;   // unavailable
  std::string message;  // failed

  static CutoutStatus ready(std::int64_t rev, std::string stamp) {
    CutoutStatus s = with(State::Ready, rev);
    s.stamp = std::move(stamp);
    return s;
  }
  static CutoutStatus pending(std::int64_t rev) { return with(State::Pending, rev); }
  static CutoutStatus no_subject(std::int64_t rev) { return with(State::NoSubject, rev); }
  static CutoutStatus unavailable(std::string reason) {
    CutoutStatus s = with(State::Unavailable, 0);
    s.reason = std::move(reason);
    return s;
  }
  static CutoutStatus failed(std::int64_t rev, std::string message) {
    CutoutStatus s = with(State::Failed, rev);
    s.message = std::move(message);
    return s;
  }
  static CutoutStatus with(State state, std::int64_t rev) {
    CutoutStatus s;
    s.state = state;
    s.rev = rev;
    return s;
  }
  // {"state": …, then "rev" and "stamp" | "rev" | "reason" | "rev" and "message"}.
  json::Json to_json() const;
  static constexpr auto json_table();
  static constexpr std::string_view ts_name = "CutoutStatus";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return json::ts_states(json_table(), kCutoutStateWords);
  }
  bool operator==(const CutoutStatus&) const = default;
};

// Each state carries only its own keys.
constexpr auto CutoutStatus::json_table() {
  using S = CutoutStatus;
  using json::field;
  return json::table<S>(
      "CutoutStatus", field<json::Words<State, kCutoutStateWords>>("state", &S::state),
      field("rev", &S::rev).written_when([](const S& s) { return s.state != State::Unavailable; }),
      field("stamp", &S::stamp).written_when([](const S& s) { return s.state == State::Ready; }),
      field("reason", &S::reason).written_when([](const S& s) { return s.state == State::Unavailable; }),
      field("message", &S::message).written_when([](const S& s) { return s.state == State::Failed; }));
}

struct CutoutReply {
  std::int64_t photo_id = 0;
  CutoutStatus status;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CutoutReply::json_table() {
  using R = CutoutReply;
  return json::table<R>("CutoutReply", json::field("photoId", &R::photo_id), json::field("status", &R::status));
}

// A made or loaded cut-out, shared read-only.
struct Cut {
  Mask mask;
  std::optional<Rgba> edge;
};

struct CutKey {
  std::string project;  // uuid
  std::int64_t photo = 0;
  std::int64_t imported = 0;  // ms since 1970
  std::string stamp;          // the mask stamp
  auto operator<=>(const CutKey&) const = default;
};

// "r<rev>." + the engine stamp's first 21 bytes (whole when the cut would
// split a character) + "_m2".
std::string mask_stamp(std::int64_t rev, std::string_view engine_stamp);

// No mask modified before this moment (2026-10-21 11:35:00 UTC) is current.
inline constexpr std::int64_t kMaskEpochSeconds = 1'792'582'500;

// A cut is bound to the photo revision its look is made from.
using looks::current;
using looks::Revision;
// The file exists and was modified at or after the import (an import in the
// future counts as 0) and the mask epoch, in whole seconds.
bool fresh(const std::filesystem::path& path, std::int64_t since_ms);

// One application's engine (none: cut-outs are unavailable) and what it
// remembers of the cuts made.
class Cutouts {
 public:
  explicit Cutouts(std::shared_ptr<const Segmenter> segmenter = nullptr);
  ~Cutouts();
  Cutouts(const Cutouts&) = delete;
  Cutouts& operator=(const Cutouts&) = delete;

  const std::shared_ptr<const Segmenter>& segmenter() const { return segmenter_; }
  // Keeps a cut in memory, replacing the photo's earlier cuts.
  void keep(CutKey key, std::shared_ptr<const Cut> cut);
  // The kept cut of exactly this key (moved to the front), or none.
  std::shared_ptr<const Cut> kept(const CutKey& key);
  void remember_no_subject(CutKey key);
  bool no_subject(const CutKey& key) const;

 private:
  struct Memory;
  std::shared_ptr<const Segmenter> segmenter_;
  std::unique_ptr<Memory> memory_;
};

// ---- support, status and making ----

struct CutoutSupport {
  std::optional<CutoutEngine> engine;
  std::optional<std::string> note;
  json::Json to_json() const;
  static constexpr auto json_table();
};

inline constexpr std::array<std::string_view, 2> kCutoutEngines = {"subjects", "people"};

constexpr auto CutoutSupport::json_table() {
  using S = CutoutSupport;
  return json::table<S>("CutoutSupport",
                        json::field<json::OrNull<json::Words<CutoutEngine, kCutoutEngines>>>("engine", &S::engine),
                        json::field("note", &S::note));
}
CutoutSupport support(const Cutouts& cutouts);
// The engine when it works here, else why not.
std::expected<std::shared_ptr<const Segmenter>, std::string> usable(const Cutouts& cutouts);
struct Stored {
  std::string stamp;
  std::filesystem::path path;
};
// The current stored mask of that revision, or none.
std::optional<Stored> cached(const Cutouts& cutouts, const cache::ProjectCache& cache, std::int64_t photo_id,
                             std::int64_t rev, std::int64_t since_ms);
// The photo's state without making anything; errors of the catalog read.
Result<CutoutStatus> status(const Cutouts& cutouts, db::Database& db, const std::filesystem::path& cache_root,
                            std::string_view project_uuid, std::int64_t photo_id);
// Makes the cut-out when it is not current; every failure is a status.
CutoutStatus ensure(Cutouts& cutouts, db::Database& db, const develop::lut::Library& luts,
                    const std::filesystem::path& cache_root, std::string_view project_uuid, std::int64_t photo_id);
// The cut of the photo for a renderer: made when `make`, else only a stored
// one of `rev` (the renderer's revision of the photo).
std::expected<std::shared_ptr<const Cut>, CutoutError> mask(Cutouts& cutouts, db::Database& db,
                                                            const develop::lut::Library& luts,
                                                            const std::filesystem::path& cache_root,
                                                            std::string_view project_uuid, std::int64_t photo_id,
                                                            std::int64_t rev, bool make);

// ---- making ----

// Turns an engine's matte into the refined mask and edge picture of the
// preview (`picture`, its JPEG bytes), writes both into the cache (edge
// first) and keeps the cut in `cutouts`: "ready", "noSubject" or "failed".
CutoutStatus finish(Cutouts& cutouts, const cache::ProjectCache& cache, const CutKey& key, std::int64_t rev,
                    std::span<const std::uint8_t> picture, const Mask& matte);

// ---- scaling for rendering ----

// A crop in source pixels.
struct Crop {
  double x = 0, y = 0, width = 0, height = 0;
};
// The crop (or the whole picture) resampled to max(width, 1) × max(height, 1);
// a short buffer or a refused crop resamples the whole picture with the
// triangle filter instead.
Mask resize_gray(const Mask& picture, std::optional<Crop> crop, std::uint32_t width, std::uint32_t height,
                 imaging::resize::Filter filter);
// The same for an edge picture, bilinear, colours weighted by their alpha.
Rgba resize_edge(const Rgba& picture, std::optional<Crop> crop, std::uint32_t width, std::uint32_t height);
// A part of a photo as fractions of the mask.
struct Region {
  float x = 0, y = 0, w = 1, h = 1;
};
// The alpha of a part at the size of its picture `photo`: resampled when it
// is enlarged less than 1.5 times, else upsampled along the picture's own
// edges (a joint bilateral upsampling).
Mask part_alpha(const Mask& mask, Region region, const imaging::RgbPicture& photo);
// The share of part_alpha's output pixels that took the bilateral sum in the
// last guided call of this thread (for the benchmarks).
double last_bilateral_share();
// Gives the visible edge colours the look (alpha unchanged).
void look_edge(Rgba& edge, const booth::tpl::PhotoAdjust& look, const develop::lut::Library& luts);
// The stored edge picture's PNG bytes: unchanged without a look, else with
// the look applied. Io when the file cannot be read, Decode for a bad PNG.
Result<std::vector<std::uint8_t>> edge_picture(const std::filesystem::path& cache_root, std::string_view project_uuid,
                                               std::int64_t photo_id, std::string_view stamp,
                                               const std::optional<booth::tpl::PhotoAdjust>& look,
                                               const develop::lut::Library& luts);

// A cache file's bytes (at most 256 MiB); Io with the path otherwise.
Result<std::vector<std::uint8_t>> read_cache_file(const std::filesystem::path& path);

// PNG of a grey or RGBA picture (fast compression, adaptive row filters).
Result<std::vector<std::uint8_t>> png_of(const Mask& mask);
Result<std::vector<std::uint8_t>> png_of(const Rgba& picture);
// A PNG as grey or as RGBA; the decoder's text on failure.
std::expected<Mask, std::string> grey_of_png(std::span<const std::uint8_t> bytes);
std::expected<Rgba, std::string> rgba_of_png(std::span<const std::uint8_t> bytes);

}  // namespace bfx_core::posts::cutout
