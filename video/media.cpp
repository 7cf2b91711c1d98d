/*
 * Routes each operation by remux::is_remuxed: a clip it rejects goes straight to the matching
 * ffmpeg function, any other is opened with remuxed() first. That object answers facts, peaks and
 * range exports itself. For frames and viewing copies it writes a temporary QuickTime file, which
 * the ffmpeg function then reads in place of the clip.
 */
#include "video/media.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/import/scan.hpp"
#include "video/remux.hpp"

namespace bfx_video {

namespace {
// Unlinks its path when the scope ends, so early error returns clean up too. A copy would unlink
// the same path a second time.
struct TempFile {
  std::filesystem::path path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};
}  // namespace

// The folder scan keeps the one list of clip extensions.
bool is_video_extension(std::string_view extension) { return bfx_core::import::is_video_extension(extension); }

VResult<std::filesystem::path> key_frame_file(std::string_view suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/movra-keyframes-XXXXXX" + std::string(suffix);
  // mkostemps replaces the X's inside the pattern itself, and the suffix length tells it where
  // they end. The file stays on disk until the caller removes it.
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return std::unexpected(VideoError::io_errno(errno));
  ::close(fd);
  return std::filesystem::path(pattern);
}

VResult<std::vector<std::optional<Frame>>> frames(const std::filesystem::path& path,
                                                  std::span<const std::int64_t> times_ms, std::uint32_t max_edge,
                                                  bool exact) {
  if (!remux::is_remuxed(path)) return ffmpeg::frames(path, times_ms, max_edge, exact);
  auto r = remuxed(path);
  if (!r) return std::unexpected(r.error());
  auto file = key_frame_file(".mov");
  if (!file) return std::unexpected(file.error());
  TempFile temp{*file};
  auto times = (*r)->write_key_frames(*file, times_ms);
  if (!times) return std::unexpected(times.error());
  std::vector<std::int64_t> at;
  // Pictures are fetched by position, one second apart: three written pictures are asked for at 0,
  // 1000 and 2000 ms.
  for (std::size_t i = 0; i < times->size(); ++i) at.push_back(static_cast<std::int64_t>(i) * 1000);
  auto pictures = ffmpeg::frames(*file, at, max_edge, false);
  if (!pictures) return std::unexpected(pictures.error());
  // Puts back the clip times from write_key_frames; otherwise a frame would carry its place in the
  // temporary file.
  for (std::size_t i = 0; i < pictures->size() && i < times->size(); ++i) {
    if ((*pictures)[i]) (*pictures)[i]->time_ms = (*times)[i];
  }
  return pictures;
}

VResult<MediaFacts> media_facts(const std::filesystem::path& path) {
  if (!remux::is_remuxed(path)) return ffmpeg::media_facts(path);
  auto r = remuxed(path);
  if (!r) return std::unexpected(r.error());
  return (*r)->facts();
}

VResult<std::vector<std::uint8_t>> audio_peaks(const std::filesystem::path& path, std::size_t buckets) {
  if (!remux::is_remuxed(path)) return ffmpeg::audio_peaks(path, buckets);
  auto r = remuxed(path);
  if (!r) return std::unexpected(r.error());
  return (*r)->audio_peaks(buckets);
}

VResult<void> export_range(const std::filesystem::path& source, const std::filesystem::path& destination,
                           std::int64_t start_ms, std::int64_t end_ms, const std::atomic<bool>& cancel,
                           const Progress& progress) {
  if (!remux::is_remuxed(source)) return ffmpeg::export_range(source, destination, start_ms, end_ms, cancel, progress);
  auto r = remuxed(source);
  if (!r) return std::unexpected(r.error());
  if (auto w = (*r)->write_range(destination, start_ms, end_ms, &cancel); !w) return w;
  // Reached only after a successful write; calling an empty std::function would throw.
  if (progress) progress(1.0f);
  return {};
}

VResult<void> viewing_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const ViewingCopyOptions& options, const std::atomic<bool>& cancel,
                           const Progress& progress) {
  if (!remux::is_remuxed(source)) return ffmpeg::viewing_copy(source, destination, options, cancel, progress);
  auto r = remuxed(source);
  if (!r) return std::unexpected(r.error());
  auto file = key_frame_file(".whole.mov");
  if (!file) return std::unexpected(file.error());
  TempFile temp{*file};
  // A clip with duration 0 still gets a 1 ms range instead of an empty one.
  if (auto w = (*r)->write_range(*file, 0, std::max<std::int64_t>((*r)->facts().duration_ms, 1), &cancel); !w) return w;
  // temp is destroyed after this call returns, so the file exists for the whole encode.
  return ffmpeg::viewing_copy(*file, destination, options, cancel, progress);
}

}  // namespace bfx_video
