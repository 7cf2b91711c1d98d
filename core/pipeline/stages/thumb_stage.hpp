// The thumbnail stage: a preview (2048 px, q85) and a thumbnail (512 px, q80)
// in the project cache, the camera metadata, the picture facts and the
// perceptual hashes of every pending photo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/cache/project_cache.hpp"
#include "core/develop/lut_library.hpp"
#include "core/pipeline/runner.hpp"
#include "core/pipeline/stages/hash_stage.hpp"
#include "core/video/probe.hpp"
#include "formats/kinds.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::pipeline::stages {

inline constexpr std::uint32_t kPreviewEdge = 2048;
inline constexpr std::uint32_t kThumbEdge = 512;
inline constexpr int kPreviewQuality = 85;
inline constexpr int kThumbQuality = 80;

inline constexpr std::uint32_t kScrubEdge = 320;
inline constexpr std::size_t kScrubFrames = 16;
inline constexpr int kScrubQuality = 80;
inline constexpr std::int64_t kLatestPosterMs = 3000;

// What process found out about one clip besides its pictures.
struct ClipThumb {
  video::Probe probe;
  bool has_frames = false;  // the poster frame was read and the preview and thumbnail written
  std::int64_t scrub_frames = 0;
};

// What process found out about one photograph or clip.
struct Thumb {
  std::optional<bfx_formats::Metadata> metadata;
  std::string source;  // "decoded", "embedded", "libraw-thumbnail" or "libraw"
  std::uint32_t preview_width = 0;
  std::uint32_t preview_height = 0;
  std::uint64_t preview_bytes = 0;
  std::uint32_t thumb_width = 0;
  std::uint32_t thumb_height = 0;
  std::uint64_t thumb_bytes = 0;
  std::uint64_t phash = 0;
  std::uint64_t dhash = 0;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  bfx_formats::FileKind kind;
  std::optional<ClipThumb> clip;  // set for a clip
  // The picture decoded from data that ended early or was corrupt.
  bool damaged = false;
};

// The poster frame's time: the stored time within 0..duration, else a tenth
// in, at most 3 s in. A duration below 1 ms counts as 1 ms.
std::int64_t poster_time(std::int64_t duration_ms, std::optional<std::int64_t> poster_ms);
// The middle of each sixteenth of the clip.
std::vector<std::int64_t> scrub_times(std::int64_t duration_ms);

class ThumbStage final : public Stage<Thumb> {
 public:
  // A clip's poster takes the LUT of its look from `luts`; without a library
  // a look keeps no LUT.
  ThumbStage(cache::ProjectCache cache, std::shared_ptr<db::Database> db, std::int64_t project_id,
             std::shared_ptr<const develop::lut::Library> luts = nullptr)
      : cache_(std::move(cache)), db_(std::move(db)), project_id_(project_id), luts_(std::move(luts)) {}

  events::StageKind kind() const override { return events::StageKind::Thumbnails; }
  Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                            std::int64_t limit) override;
  StageResult<Thumb> process(std::int64_t photo_id) override;
  Result<std::vector<std::int64_t>> commit(db::Connection& tx, std::vector<ResultPair<Thumb>>& results) override;

 private:
  StageResult<Thumb> make_pictures(std::int64_t photo_id, const PhotoSource& source);
  StageResult<Thumb> generate_video(std::int64_t photo_id, const PhotoSource& source);

  cache::ProjectCache cache_;
  std::shared_ptr<db::Database> db_;
  std::int64_t project_id_;
  std::shared_ptr<const develop::lut::Library> luts_;
};

}  // namespace bfx_core::pipeline::stages
