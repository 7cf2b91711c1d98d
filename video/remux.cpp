/*
 * Presents an indexed MPEG-TS or MXF clip as an MP4 whose bytes are made on demand. Opening a clip
 * indexes it, checks that the first track is video, sets track delays and lays out a movie: a
 * header, then samples in a fixed order at fixed offsets. Range reads and file writes both draw
 * samples through served(), which reads the source pieces, converts them by codec and returns the
 * recorded size. Range reads share a one-sample cache under a mutex, while writes lay out a fresh
 * movie from the tracks they are given. At the end, a process-wide list hands out clips already
 * opened while their size and modification time still match.
 */
#include "video/remux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "video/maker.hpp"
#include "video/mxf.hpp"
#include "video/reader.hpp"
#include "video/ts.hpp"

namespace bfx_video::remux {

namespace {

// A leading dot marks a hidden name and not an extension: ".mxf" gives an empty string, while
// "A.MTS" gives "mts".
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return bfx_core::util::ascii_lower(name.substr(dot + 1));
}

// The limit is 2^63, since the largest int64 has no exact double. Clamping comes before the cast
// because casting an out-of-range double or a NaN is undefined.
std::int64_t round_half_away(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Clamps like round_half_away but drops the fraction: 2.9 becomes 2.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A zero timescale counts as 1, so callers can divide by the result.
std::uint32_t scale_of(const Track& t) { return t.timescale == 0 ? 1 : t.timescale; }

// Takes the minimum over the whole track because decode order need not be display order: samples
// with dts 0, cts 2 and dts 1, cts 0 give 1. An empty track gives no value, so the starting
// maximum never escapes.
std::optional<std::int64_t> first_presentation(const Track& t) {
  if (t.samples.empty()) return std::nullopt;
  std::int64_t m = std::numeric_limits<std::int64_t>::max();
  for (const auto& s : t.samples) m = std::min(m, s.dts + s.cts);
  return m;
}

IoError too_large() { return IoError::custom("a sample of this clip is too large"); }

// The temporary beside the output, in the program's one naming scheme (so a
// sweep knows a crashed writer's leftover), created exclusively so that no
// other writer shares it.
IoResult<std::pair<int, std::filesystem::path>> create_temporary(const std::filesystem::path& output) {
  // Only a name collision is worth another try; any other error returns at once. The descriptor
  // returned is a bare int that the caller has to close.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path temp = bfx_core::util::temporary_beside(output);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, temp};
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

// Gathers small writes into blocks of up to 8192 bytes. It neither owns the descriptor nor flushes
// on destruction, so the caller must call flush() before closing or the tail is lost.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buf_.reserve(8192); }
  IoResult<void> write(std::span<const std::uint8_t> bytes) {
    // Held bytes go out first to keep the order. With 8000 held and 300 arriving, the 8000 are
    // written and the 300 buffered. A block of 8192 or more then finds the buffer empty and can go
    // straight to the file.
    if (buf_.size() + bytes.size() > 8192) {
      if (auto r = flush(); !r) return r;
    }
    if (bytes.size() >= 8192) return write_all(bytes);
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() {
    // The buffer is emptied even when the write fails, so a failed flush can't be repeated; the
    // output has to be abandoned.
    auto r = write_all(buf_);
    buf_.clear();
    return r;
  }

 private:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // write() may accept only part of the bytes, so the loop resumes after those taken, and a
    // signal just repeats the call.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  int fd_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace

// For example, 3003 units at a timescale of 90000 are 33.37 ms and give 33.
std::int64_t span_ms(std::int64_t units, std::uint32_t timescale) {
  return round_half_away(static_cast<double>(units) / (timescale == 0 ? 1 : timescale) * 1000.0);
}

// For example, 30000/1001 scales to 29970.03, rounds to 29970 and gives 29.97.
double nearest_thousandth(double fps) { return static_cast<double>(round_half_away(fps * 1000.0)) / 1000.0; }

bool is_remuxed(const std::filesystem::path& path) {
  const std::string ext = extension_of(path);
  return ext == "m2ts" || ext == "mts" || ext == "mxf";
}

// TS payloads are gathered by ts::payload from a packet range; the other sources are lists of file
// spans, joined in list order. In both cases the size limit is checked before any payload is read
// or allocated.
IoResult<Bytes> read_source(int fd, const Source& source) {
  if (const auto* ts_source = std::get_if<TsPayload>(&source)) {
    if (ts_source->length > kMaxElement) return std::unexpected(too_large());
    return ts::payload(fd, ts_source->first, ts_source->last, ts_source->pid, ts_source->skip, ts_source->length);
  }
  std::vector<Span> spans;
  if (const auto* pieces = std::get_if<Pieces>(&source)) {
    spans = pieces->spans;
  } else {
    for (const auto& s : std::get<PcmPieces>(source).spans) spans.push_back({s.offset, s.length});
  }
  std::uint64_t total = 0;
  for (const auto& s : spans) total += s.length;
  if (total > kMaxElement) return std::unexpected(too_large());
  Bytes out(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (const auto& s : spans) {
    auto n = pread_full(fd, s.offset, std::span(out.data() + at, s.length));
    if (!n) return std::unexpected(n.error());
    // A span cut short by the end of the file is an error, so the zeros that `out` starts with are
    // never passed off as media data.
    if (*n < s.length) return std::unexpected(unexpected_eof());
    at += s.length;
  }
  return out;
}

// Written by hand because a mutex can't be moved: the new object starts with its own unlocked one.
// The other object's mutex isn't taken, so no thread may be using it during the move.
Remux::Remux(Remux&& other) noexcept
    : facts_(std::move(other.facts_)),
      container_(std::move(other.container_)),
      path_(std::move(other.path_)),
      tracks_(std::move(other.tracks_)),
      movie_(std::move(other.movie_)),
      cache_(std::move(other.cache_)) {}

VResult<Remux> Remux::open(const std::filesystem::path& path) {
  auto index = extension_of(path) == "mxf" ? mxf::index(path) : ts::index(path);
  if (!index) return std::unexpected(index.error());
  auto& tracks = index->tracks;
  // Later code relies on this check: write_key_frames uses tracks_[0] without testing, and the
  // minimum taken below needs at least one track.
  if (tracks.empty() || !is_video(tracks[0].codec) || tracks[0].samples.empty()) {
    return std::unexpected(VideoError::unsupported("no H.264 or HEVC video in this clip"));
  }
  Remux remux;
  remux.container_ = index->facts;
  // Maker facts from a sidecar, when there are any, replace those found by the index.
  if (auto side = maker::sidecar_only(path)) remux.container_.maker = *side;

  std::vector<double> firsts;
  for (const auto& t : tracks) {
    // Starts are compared in seconds because each track may have its own timescale.
    firsts.push_back(static_cast<double>(first_presentation(t).value_or(0)) / scale_of(t));
  }
  const double clip_start = *std::min_element(firsts.begin(), firsts.end());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A track's delay is its lag behind the earliest start, in its own units. If video starts at
    // 10.0 s and 48000 Hz audio at 10.5 s, the audio gets 24000. The earliest track has no lag and
    // keeps its delay as indexed.
    const std::int64_t delay = saturate((firsts[i] - clip_start) * scale_of(tracks[i]));
    if (delay > 0) tracks[i].delay = delay;
  }

  const Track& v = tracks[0];
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  // Both ends need the full scan, since with reordered frames the last sample in the list may not
  // be the last one shown.
  for (const auto& s : v.samples) {
    start = std::min(start, s.dts + s.cts);
    end = std::max(end, s.dts + s.cts + static_cast<std::int64_t>(s.duration));
  }
  const double span_seconds = static_cast<double>(end - start) / scale_of(v);
  MediaFacts& f = remux.facts_;
  f.duration_ms = span_ms(end - start, v.timescale);
  std::optional<double> fps = index->extra.fps;
  // Without a rate from the index, the average is used: 300 samples over 10.01 s give 29.97 after
  // rounding. A span of zero leaves the rate unset.
  if (!fps && span_seconds > 0) fps = static_cast<double>(std::max<std::size_t>(v.samples.size(), 1)) / span_seconds;
  if (fps) fps = nearest_thousandth(*fps);
  f.fps = fps;
  f.width = v.width;
  f.height = v.height;
  f.primaries = index->extra.primaries;
  f.transfer = index->extra.transfer;
  f.matrix = index->extra.matrix;
  f.full_range = index->extra.full_range;
  f.bit_depth = remux.container_.bit_depth;
  f.rotation = 0;
  f.playable = true;

  // The layout has to come after the delays are set and before the tracks are moved away. Its
  // order refers to tracks and samples by index, so tracks_ must not be rearranged afterwards.
  remux.movie_ = mp4::Movie::layout(tracks);
  remux.tracks_ = std::move(tracks);
  remux.path_ = path;
  return remux;
}

// The indices must come from a movie laid out over this same `tracks` list, which for write() is
// not tracks_.
IoResult<Bytes> Remux::served(int fd, const std::vector<Track>& tracks, std::uint32_t track,
                              std::uint32_t sample) const {
  const Track& t = tracks[track];
  const Sample& s = t.samples[sample];
  if (s.size > kMaxElement) return std::unexpected(too_large());
  auto raw = read_source(fd, s.source);
  if (!raw) return std::unexpected(raw.error());
  Bytes out;
  if (std::holds_alternative<Avc>(t.codec)) {
    out = length_prefixed(*raw, false);
  } else if (std::holds_alternative<Hevc>(t.codec)) {
    // The flag tells length_prefixed whether the stream is HEVC or AVC.
    out = length_prefixed(*raw, true);
  } else if (const auto* pcm = std::get_if<Pcm>(&t.codec); pcm && std::holds_alternative<PcmPieces>(s.source)) {
    // Only PCM held as PcmPieces is converted; PCM from another kind of source passes through
    // unchanged, as do the remaining codecs.
    const auto& pieces = std::get<PcmPieces>(s.source);
    out = pcm_s16(*raw, pieces.spans, pieces.bytes_per_sample, pcm->channels);
  } else {
    out = std::move(*raw);
  }
  // Pads with zeros or cuts to the recorded size. A sample of any other length would shift the
  // bytes after it away from the offsets in the layout.
  out.resize(s.size, 0);
  return out;
}

IoResult<std::size_t> Remux::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The file is opened on each call, and before the empty check, so a clip that can't be opened is
  // reported even for an empty buffer.
  auto fd = Fd::open_read(path_.c_str());
  if (!fd) return std::unexpected(fd.error());
  if (out.empty()) return 0;
  const auto& header = movie_.header;
  const auto& offsets = movie_.offsets;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::uint64_t pos = offset + filled;
    if (pos < header.size()) {
      const std::size_t take = std::min<std::uint64_t>(header.size() - pos, out.size() - filled);
      std::memcpy(out.data() + filled, header.data() + pos, take);
      filled += take;
      continue;
    }
    // offsets holds the start of each sample plus one last entry, the end of the movie.
    if (movie_.order.empty() || pos >= offsets.back()) return filled;
    // Finds the last sample starting at or before pos. With offsets 100, 150, 230 and pos 160, the
    // search over 100 and 150 runs to index 2, so i is 1 and `inside` is 10. Where an empty sample
    // shares its offset with the next one, the later is chosen, so the loop still advances. The
    // first offset must not lie past the header's end, or the subtraction would wrap.
    const auto it = std::upper_bound(offsets.begin(), offsets.end() - 1, pos);
    const std::size_t i = static_cast<std::size_t>(it - offsets.begin()) - 1;
    // Held until the copy is done because `bytes` refers into the cache, which another reader
    // could replace. Readers of the same clip therefore also wait while a sample is loaded.
    std::lock_guard lock(cache_mutex_);
    // The cache is keyed by position in the movie's order. Consecutive small reads within one
    // sample convert it once.
    if (!cache_ || cache_->first != i) {
      auto bytes = served(fd->get(), tracks_, movie_.order[i].first, movie_.order[i].second);
      if (!bytes) return std::unexpected(bytes.error());
      cache_.emplace(i, std::move(*bytes));
    }
    const Bytes& bytes = cache_->second;
    const std::uint64_t inside = pos - offsets[i];
    if (inside >= bytes.size()) return filled;
    const std::size_t take = std::min<std::uint64_t>(bytes.size() - inside, out.size() - filled);
    if (take == 0) return filled;
    std::memcpy(out.data() + filled, bytes.data() + inside, take);
    filled += take;
  }
  return filled;
}

VResult<void> Remux::write(const std::filesystem::path& output, const std::vector<Track>& tracks,
                           const std::atomic<bool>* cancel) const {
  // Offsets are worked out anew for the tracks given, which may be a cut or a selection, but their
  // samples must still point into this clip's file.
  const mp4::Movie movie = mp4::Movie::layout(tracks);
  auto source = Fd::open_read(path_.c_str());
  if (!source) return std::unexpected(VideoError::io(source.error()));
  auto temp = create_temporary(output);
  if (!temp) return std::unexpected(VideoError::io(temp.error()));
  const auto [fd, temp_path] = *temp;
  // Once the temporary exists, an early exit must close and remove it. Failures before the close
  // go through here.
  auto fail = [&](IoError error) -> VResult<void> {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return std::unexpected(VideoError::io(std::move(error)));
  };
  BufferedWriter writer(fd);
  if (auto r = writer.write(movie.header); !r) return fail(r.error());
  for (const auto& [t, s] : movie.order) {
    // Checked before each sample, so a cancel takes effect once the current sample is done.
    // Relaxed order is enough because the flag guards no other data.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      ::close(fd);
      ::unlink(temp_path.c_str());
      return std::unexpected(VideoError::cancelled());
    }
    auto bytes = served(source->get(), tracks, t, s);
    if (!bytes) return fail(bytes.error());
    if (auto r = writer.write(*bytes); !r) return fail(r.error());
  }
  if (auto r = writer.flush(); !r) return fail(r.error());
  // Closing can report a write error that was held back, so it is checked before the rename. This
  // path avoids fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected(VideoError::io_errno(code));
  }
  // The output name changes only here, in one step, so a reader sees either the old file or the
  // complete new one. errno is saved first because unlink may overwrite it.
  if (::rename(temp_path.c_str(), output.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected(VideoError::io_errno(code));
  }
  return {};
}

VResult<void> Remux::write_range(const std::filesystem::path& output, std::int64_t from_ms, std::int64_t to_ms,
                                 const std::atomic<bool>* cancel) const {
  return write(output, mp4::cut(tracks_, from_ms, to_ms), cancel);
}

VResult<std::vector<std::int64_t>> Remux::write_key_frames(const std::filesystem::path& output,
                                                           std::span<const std::int64_t> times_ms) const {
  const Track& v = tracks_[0];
  const std::int64_t ts = scale_of(v);
  const std::int64_t start = first_presentation(v).value_or(0);
  std::vector<std::int64_t> times;
  Track keys;
  keys.codec = v.codec;
  // One unit is one second, so using k as the dts with a duration of 1 shows each frame for a
  // second.
  keys.timescale = 1;
  keys.width = v.width;
  keys.height = v.height;
  for (std::size_t k = 0; k < times_ms.size(); ++k) {
    // Requests count from the first presented frame. At 90000 with start 126000, 1500 ms gives a
    // target of 261000. The 128-bit product keeps a large time from overflowing.
    const std::int64_t target = start + static_cast<std::int64_t>(static_cast<__int128>(ts) * times_ms[k] / 1000);
    const Sample* chosen = nullptr;
    const Sample* first_sync = nullptr;
    for (const auto& s : v.samples) {
      if (!s.sync) continue;
      if (!first_sync) first_sync = &s;
      const std::int64_t pts = s.dts + s.cts;
      // Compares presentation times across all sync samples, so their order in the list doesn't
      // matter; on a tie the later one wins.
      if (pts <= target && (!chosen || pts >= chosen->dts + chosen->cts)) chosen = &s;
    }
    // A request earlier than every key frame gets the first sync sample in the list. A track with
    // no sync samples yields no frames and no times.
    if (!chosen) chosen = first_sync;
    if (!chosen) continue;
    // Reports where the chosen frame really lies: a key at 216000 with start 126000 gives 1000 ms,
    // even if 1500 was asked for. Two requests may choose the same frame, which is then written
    // twice.
    times.push_back(static_cast<std::int64_t>(static_cast<__int128>(chosen->dts + chosen->cts - start) * 1000 / ts));
    Sample copy = *chosen;
    copy.dts = static_cast<std::int64_t>(k);
    copy.cts = 0;
    copy.duration = 1;
    copy.sync = true;
    keys.samples.push_back(std::move(copy));
  }
  if (auto r = write(output, {keys}); !r) return std::unexpected(r.error());
  return times;
}

// Measures the first PCM track and gives one byte per bin, the loudest sample of any channel in
// that stretch. Without such a track, or with zero bins, frames or channels, the result is empty
// and not an error.
VResult<std::vector<std::uint8_t>> Remux::audio_peaks(std::size_t bins) const {
  std::vector<std::uint8_t> out;
  auto track =
      std::find_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return std::holds_alternative<Pcm>(t.codec); });
  if (track == tracks_.end()) return out;
  const std::uint16_t channels = std::get<Pcm>(track->codec).channels;
  std::uint64_t total = 0;
  for (const auto& s : track->samples) total += s.chunk_frames;
  if (bins == 0 || total == 0 || channels == 0) return out;
  auto fd = Fd::open_read(path_.c_str());
  if (!fd) return std::unexpected(VideoError::io(fd.error()));
  std::vector<std::uint16_t> peaks(bins, 0);
  std::uint64_t k = 0;
  for (const auto& s : track->samples) {
    const auto* pieces = std::get_if<PcmPieces>(&s.source);
    if (!pieces) continue;
    auto raw = read_source(fd->get(), s.source);
    if (!raw) return std::unexpected(VideoError::io(raw.error()));
    const Bytes pcm = pcm_s16(*raw, pieces->spans, pieces->bytes_per_sample, channels);
    const std::size_t frame = 2 * std::size_t{channels};
    for (std::size_t at = 0; at + frame <= pcm.size(); at += frame, ++k) {
      std::uint16_t peak = 0;
      for (std::size_t c = 0; c < channels; ++c) {
        const auto v = static_cast<std::int16_t>(pcm[at + 2 * c] | (pcm[at + 2 * c + 1] << 8));
        // Widening before negating matters for -32768, whose magnitude 32768 fits in 16 unsigned
        // bits but not in 16 signed ones.
        const std::uint16_t mag = static_cast<std::uint16_t>(v < 0 ? -static_cast<std::int32_t>(v) : v);
        peak = std::max(peak, mag);
      }
      // Spreads the frames evenly: with 1000 frames and 4 bins, frame 250 falls in bin 1. The cap
      // keeps the index in range if more frames are decoded than the index counted.
      const std::size_t bin = static_cast<std::size_t>(
          std::min<unsigned __int128>(bins - 1, static_cast<unsigned __int128>(k) * bins / total));
      peaks[bin] = std::max(peaks[bin], peak);
    }
  }
  out.reserve(bins);
  // Scales 32768 to 255, rounding to nearest: a peak of 64 gives 0 and 65 gives 1.
  for (auto p : peaks)
    out.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p * 255U + 16383U) / 32768U)));
  return out;
}

}  // namespace bfx_video::remux

namespace bfx_video {

namespace {

// Identifies one state of a file. A changed size or a modification time differing by a nanosecond
// makes the key unequal, so the clip is indexed again.
struct KeptKey {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
  bool operator==(const KeptKey&) const = default;
};

// The mutex guards the entries, which stand in order of insertion with the oldest at the front.
struct Kept {
  std::mutex mutex;
  std::vector<std::pair<KeptKey, std::shared_ptr<const remux::Remux>>> entries;
};

Kept& kept() {
  static Kept list;
  return list;
}

}  // namespace

VResult<std::shared_ptr<const remux::Remux>> remuxed(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(VideoError::io_errno(errno));
  // The key is taken before indexing. If the file changes meanwhile, the entry carries the old
  // state and the next call won't match it.
  KeptKey key{path, static_cast<std::uint64_t>(st.st_size),
              std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
  auto& list = kept();
  {
    std::lock_guard lock(list.mutex);
    for (const auto& [k, remux] : list.entries) {
      if (k == key) return remux;
    }
  }
  // Indexing runs without the lock so that other clips stay available. Two threads may then open
  // the same clip at once; each gets a working object, and the later insertion replaces the
  // earlier.
  auto opened = remux::Remux::open(path);
  if (!opened) return std::unexpected(opened.error());
  auto shared = std::make_shared<const remux::Remux>(std::move(*opened));
  std::lock_guard lock(list.mutex);
  // Drops the entry for an earlier state of this path. Callers still holding it keep it alive
  // through their shared pointer.
  std::erase_if(list.entries, [&](const auto& e) { return e.first.path == path; });
  // Evicts the entry inserted first, not the one least recently used, since a hit doesn't move its
  // entry.
  if (list.entries.size() >= 6) list.entries.erase(list.entries.begin());
  list.entries.emplace_back(std::move(key), shared);
  return shared;
}

}  // namespace bfx_video
