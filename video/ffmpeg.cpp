// The media layer over FFmpeg 5.1: frames, media facts, audio peaks, range
// exports by stream copy and viewing copies with a colour cube and overlay.
// Every FFmpeg object of a call is owned by that call.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "video/boxes.hpp"
#include "video/maker.hpp"
#include "video/media.hpp"
#include "video/sps.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace bfx_video::ffmpeg {

namespace {

// One text for a file that does not open, a file without a video stream and a stream without a
// decoder.
constexpr const char* kNoVideo = "no video track this computer can read";

// av_strerror writes a generic text for codes it does not know, so the result can be used for any
// error code.
std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// avformat_close_input also closes the file that avformat_open_input opened. It nulls the pointer
// it is given, which here is only the deleter's own copy.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, FormatCloser>;
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvFrame = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Sws = std::unique_ptr<SwsContext, SwsFree>;
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using Swr = std::unique_ptr<SwrContext, SwrFree>;

// An allocation failure leaves as bad_alloc, which guarded turns into a Failed error, so callers
// need no null check.
AvFrame new_frame() {
  AvFrame f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}
Packet new_packet() {
  Packet p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

// Whatever goes wrong here, an unreadable path included, becomes the same Unsupported error;
// callers that want another text replace it.
VResult<Input> open_input(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  // On failure the library frees the context itself, so ownership is taken only after the check.
  const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return std::unexpected(VideoError::unsupported(kNoVideo));
  Input input(raw);
  // Reads some packets to fill in stream parameters that the header alone does not give.
  if (avformat_find_stream_info(raw, nullptr) < 0) return std::unexpected(VideoError::unsupported(kNoVideo));
  return input;
}

// Returns the stream index, or -1 for none. Attached pictures such as cover art are video streams
// to the library; without the disposition test a sound file with a cover would count as a clip.
int first_stream(const AVFormatContext* f, AVMediaType type) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// Opens the decoder that matches the stream. With threads set, a count of 0 lets the library
// choose; media_facts needs just one, since it only asks whether the decoder opens.
VResult<Codec> open_decoder(const AVStream* st, bool threads) {
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return std::unexpected(VideoError::unsupported(kNoVideo));
  Codec ctx(avcodec_alloc_context3(dec));
  if (!ctx) throw std::bad_alloc();
  if (avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
    return std::unexpected(VideoError::unsupported(kNoVideo));
  // Tells the decoder the unit of the packet timestamps it will be given.
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = threads ? 0 : 1;
  const int rc = avcodec_open2(ctx.get(), dec, nullptr);
  if (rc < 0) return std::unexpected(VideoError::failed(av_text(rc)));
  return ctx;
}

// Degrees from the display matrix's first column: atan2(b, a), so 90 is a
// quarter turn clockwise to show the picture upright.
std::uint16_t rotation_of(const AVStream* st) {
  const auto* m =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!m) return 0;
  // These entries are 16.16 fixed point. A quarter turn stores 0 and 65536, so a is 0, b is 1 and
  // the angle is 90.
  const double a = m[0] / 65536.0;
  const double b = m[1] / 65536.0;
  const double deg = std::atan2(b, a) * 57.29577951308232;
  if (std::isnan(deg)) return 0;
  const long angle = std::lround(deg);
  // atan2 gives -180 to 180, so adding 360 first keeps the remainder from being negative: -90
  // becomes 270. Angles other than the three quarter turns count as 0.
  const long r = (angle + 360) % 360;
  return r == 90 || r == 180 || r == 270 ? static_cast<std::uint16_t>(r) : 0;
}

// Casting a double outside the integer's range is undefined, so both ends are clamped and NaN
// becomes 0. The limit is 2^63, one more than the largest int64, hence the test with >= and not >.
std::int64_t round_ms(double seconds) {
  const double v = std::round(seconds * 1000.0);
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

int sws_matrix(const AVFrame* f) {
  switch (f->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    // A frame whose matrix is not listed is judged by its stored height: 720 lines use BT.709, 719
    // use BT.601.
    default:
      return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// The YUVJ formats are full range by definition, even when color_range is unset.
bool full_range_frame(const AVFrame* f) {
  return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ422P ||
         f->format == AV_PIX_FMT_YUVJ444P;
}

// Full-range RGB24 of the frame at the given size, with its own matrix.
std::vector<std::uint8_t> to_rgb(const AVFrame* f, int w, int h) {
  // Scaling and conversion happen in this one context, so callers pass the final size before
  // rotation.
  Sws sws(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_RGB24,
                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  // This exception passes through the callers and becomes a Failed error in guarded.
  if (!sws) throw std::runtime_error("the picture cannot be converted");
  const int* coeffs = sws_getCoefficients(sws_matrix(f));
  // Must come before sws_scale, or the library's default matrix and range would be used. The
  // frame's own matrix and range go in, full range comes out; brightness is 0, and contrast and
  // saturation are 1.0 in 16.16.
  sws_setColorspaceDetails(sws.get(), coeffs, full_range_frame(f) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  // Rows are packed without padding; rotate, apply_cube and apply_overlay index the picture on
  // that basis.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int stride[4] = {w * 3, 0, 0, 0};
  sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, stride);
  return rgb;
}

// Turns the picture clockwise; w and h are its size before the turn. A rotation outside 0, 90 and
// 180 is handled as 270.
std::vector<std::uint8_t> rotate(const std::vector<std::uint8_t>& src, int w, int h, std::uint16_t rotation) {
  if (rotation == 0) return src;
  std::vector<std::uint8_t> out(src.size());
  const int ow = rotation == 180 ? w : h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx = x, ny = y;
      // Top-left goes to top-right: in a picture 4 wide and 2 high, pixel (0, 0) lands in column 1
      // of a result 2 wide.
      if (rotation == 90) {
        nx = h - 1 - y;
        ny = x;
      } else if (rotation == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        // Top-left goes to bottom-left: x 0 lands in row w - 1.
        nx = y;
        ny = w - 1 - x;
      }
      std::memcpy(&out[(static_cast<std::size_t>(ny) * ow + nx) * 3], &src[(static_cast<std::size_t>(y) * w + x) * 3],
                  3);
    }
  }
  return out;
}

// Fits w x h within edge x edge, never enlarging.
std::pair<int, int> fit(int w, int h, std::uint32_t edge) {
  // An edge of 0 means no limit. 3840 x 2160 with edge 960 scales by min(0.25, 0.44) = 0.25 to 960
  // x 540. The floor of 1 keeps a very thin picture from losing a side.
  if (edge == 0 || (w <= static_cast<int>(edge) && h <= static_cast<int>(edge))) return {w, h};
  const double s = std::min(static_cast<double>(edge) / w, static_cast<double>(edge) / h);
  return {std::max(1, static_cast<int>(std::lround(w * s))), std::max(1, static_cast<int>(std::lround(h * s)))};
}

// Fits the size as shown, then swaps the sides back for the scaler, because scaling comes before
// turning. A 1920 x 1080 frame with rotation 90 and edge 960 is fitted to 540 x 960, scaled to 960
// x 540 and then turned.
Frame picture(const AVFrame* f, const AVStream* st, std::uint16_t rotation, std::uint32_t edge) {
  const bool turned = rotation == 90 || rotation == 270;
  const int dw = turned ? f->height : f->width;
  const int dh = turned ? f->width : f->height;
  auto [tw, th] = fit(dw, dh, edge);
  const int sw = turned ? th : tw;
  const int sh = turned ? tw : th;
  Frame out;
  out.rgb = rotate(to_rgb(f, sw, sh), sw, sh, rotation);
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  // The library's best estimate comes first, since it can exist for frames that carry no usable
  // pts.
  const std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  out.time_ms = round_ms(static_cast<double>(pts) * av_q2d(st->time_base));
  return out;
}

// FFmpeg's own messages go to stderr; the errors that matter come back as
// values, so only fatal ones are let through.
void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// Runs the body of a public function and turns a std::exception into a Failed error, so allocation
// and conversion failures reach the caller as values. The owning pointers in the body free their
// FFmpeg objects while the exception unwinds.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  quiet_library_log();
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(VideoError::failed(e.what()[0] ? e.what() : "unknown exception"));
  }
}

// The frame at (exact) or near (inexact) t after a seek; none when the
// stream gives nothing. `error` keeps the first decoder error.
AvFrame frame_at(AVFormatContext* fmt, AVCodecContext* dec, int index, std::int64_t t_ms, bool exact,
                 std::optional<std::string>& error) {
  const AVStream* st = fmt->streams[index];
  // Negative times count as 0. The target is in the stream's own unit: 1000 ms at 1/90000 is
  // 90000.
  const std::int64_t target = av_rescale_q(std::max<std::int64_t>(t_ms, 0), AVRational{1, 1000}, st->time_base);
  // Decoding has to start at a key frame, so the seek goes to one at or before the target. If that
  // fails, a seek to the start that accepts any frame is tried, and its result is not checked.
  if (av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(fmt, index, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  }
  // Frames left from the previous time would otherwise come out first. The flush also ends the
  // drained state that a call which reached the end of the file leaves behind; without it the
  // decoder would take no more packets.
  avcodec_flush_buffers(dec);
  Packet pkt = new_packet();
  AvFrame kept;
  AvFrame frame = new_frame();
  bool draining = false;
  for (;;) {
    if (!draining) {
      const int rc = av_read_frame(fmt, pkt.get());
      // The end of the file and a read error are treated alike: the null packet makes the decoder
      // hand out the frames it still holds, and the inner loop runs on until AVERROR_EOF.
      if (rc < 0) {
        draining = true;
        avcodec_send_packet(dec, nullptr);
      } else {
        if (pkt->stream_index != index) {
          av_packet_unref(pkt.get());
          continue;
        }
        const int sent = avcodec_send_packet(dec, pkt.get());
        av_packet_unref(pkt.get());
        // A packet the decoder rejects is noted and passed over, so one damaged packet does not
        // end the search.
        if (sent < 0 && sent != AVERROR(EAGAIN) && !error) error = av_text(sent);
      }
    }
    for (;;) {
      const int rc = avcodec_receive_frame(dec, frame.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc == AVERROR_EOF) return kept;
      if (rc < 0) {
        if (!error) error = av_text(rc);
        return kept;
      }
      const std::int64_t pts =
          frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      // Inexact calls take the first frame decoded after the seek, which spares decoding up to the
      // target.
      if (!exact) return frame;
      // Frames arrive in display order, so the first one past the target shows that the kept one
      // was on screen then. With frames at 0, 40 and 80 ms and a request for 50, frame 80 ends the
      // search and 40 is returned. If the very first frame is already later, that one is returned.
      if (pts != AV_NOPTS_VALUE && pts > target) {
        if (kept) return kept;
        return frame;
      }
      // The move empties frame, so a new one is needed before the next receive.
      kept = std::move(frame);
      frame = new_frame();
    }
  }
}

std::string lower_extension(const std::filesystem::path& p) {
  // A leading dot marks a hidden file, not an extension: clip.MP4 gives mp4, while .mp4 gives an
  // empty string.
  const std::string name = p.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return bfx_core::util::ascii_lower(name.substr(dot + 1));
}

// The temporary beside the output, in the program's one naming scheme (so a
// sweep knows a crashed writer's leftover), created exclusively; renamed at
// the end. The muxer is named by the caller, so the name needs no extension.
VResult<std::filesystem::path> temporary_beside(const std::filesystem::path& output) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto temp = bfx_core::util::temporary_beside(output);
    // O_EXCL makes the open fail on an existing file, so two writers cannot end up with the same
    // temporary. The descriptor is closed again because the muxer opens the file by name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    // Only a name clash is worth another try; other errors would repeat. Sixteen clashes in a row
    // end as EEXIST.
    if (errno != EEXIST) return std::unexpected(VideoError::io_errno(errno));
  }
  return std::unexpected(VideoError::io_errno(EEXIST));
}

// Output contexts need their I/O handle closed separately from the context. After a finished write
// avio_closep has already set pb to null, so it is not closed twice.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

VResult<Output> open_output(const std::filesystem::path& temp, const char* format) {
  AVFormatContext* raw = nullptr;
  const int rc = avformat_alloc_output_context2(&raw, nullptr, format, temp.c_str());
  if (rc < 0 || !raw) return std::unexpected(VideoError::failed(av_text(rc)));
  // Ownership starts here, so a failed avio_open below still frees the context.
  Output out(raw);
  // The file already exists, empty, from temporary_beside; opening it for writing reuses it.
  const int io = avio_open(&out->pb, temp.c_str(), AVIO_FLAG_WRITE);
  if (io < 0) return std::unexpected(VideoError::failed(av_text(io)));
  return out;
}

// Limits progress reports: due is true at most once per period, the first time after one whole
// period. The next moment counts from the call that was late, not from the planned time, so a
// stall causes no burst. The steady clock ignores changes of the wall clock.
class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + period_;
    return true;
  }

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
};

// Removes the temporary file unless released.
struct TempGuard {
  std::filesystem::path path;
  bool keep = false;
  // The guard is declared before the output context, so on an early return the output is closed
  // first and its file unlinked after. keep is set once the rename has succeeded and the temporary
  // name is gone.
  ~TempGuard() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

// Reads n bytes, highest first. n is 4 or 8 here, following the version of the box.
std::uint64_t get_be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
// Fills from the last byte backwards; bits of v above n bytes are dropped.
void put_be(std::uint8_t* p, int n, std::uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// The muxer's edit lists present every copied frame, up to the last one
// decoded before the end mark; the range ends at the mark, so each track's
// last edit, its header and the movie header are cut to the range's length.
VResult<void> trim_edit_lists(const std::filesystem::path& path, std::int64_t length_ms) {
  // The structure is read through one handle and patched in place through a second. Values are
  // overwritten at their old width, so no box changes size and no offset in the file moves.
  auto opened = boxes::Boxes::open(path);
  if (!opened) return std::unexpected(VideoError::io(opened.error()));
  const bfx_core::util::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!file) return std::unexpected(VideoError::io_errno(errno));
  const int fd = file.get();
  const auto& b = *opened;
  auto top = b.children_in(0, b.size());
  if (!top) return std::unexpected(VideoError::io(top.error()));
  auto moov = std::find_if(top->begin(), top->end(), [](const auto& x) { return x.is("moov"); });
  // A file without the expected boxes is left as the muxer wrote it and still counts as success.
  if (moov == top->end()) return {};
  auto kids = b.children(*moov);
  if (!kids) return std::unexpected(VideoError::io(kids.error()));
  auto mvhd = std::find_if(kids->begin(), kids->end(), [](const auto& x) { return x.is("mvhd"); });
  if (mvhd == kids->end()) return {};
  auto mv = b.payload(*mvhd);
  if (!mv || mv->size() < 32) return {};
  const bool v1 = (*mv)[0] == 1;
  // Version 1 headers have 64-bit times, which moves the timescale from 12 to 20 and the duration
  // from 16 to 24.
  const std::uint64_t movie_scale = get_be(mv->data() + (v1 ? 20 : 12), 4);
  // The range length in movie timescale units, which edit durations and track header durations
  // share. 2500 ms at a scale of 600 gives 1500.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int64_t>(length_ms, 1)) * movie_scale / 1000;
  // pwrite takes its own position, so the writes do not depend on a file offset; a short write
  // counts as a failure.
  auto write_at = [&](std::uint64_t at, const std::uint8_t* data, std::size_t n) {
    return ::pwrite(fd, data, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  std::uint64_t movie_duration = 0;
  for (const auto& trak : *kids) {
    if (!trak.is("trak")) continue;
    std::vector<boxes::BoxEntry> elsts, tkhds;
    // A track without both boxes is left alone and does not count towards the movie's duration.
    if (!b.walk(trak, "elst", 0, elsts) || !b.walk(trak, "tkhd", 0, tkhds) || elsts.empty() || tkhds.empty()) continue;
    auto el = b.payload(elsts[0]);
    auto tk = b.payload(tkhds[0]);
    if (!el || !tk || el->size() < 8 || tk->size() < 32) continue;
    const bool ev1 = (*el)[0] == 1;
    // An edit is a duration, a media time and a rate: 8 + 8 + 4 bytes in version 1, 4 + 4 + 4 in
    // version 0.
    const std::size_t entry = ev1 ? 20 : 12;
    const std::uint64_t count = get_be(el->data() + 4, 4);
    // Each counted edit must be in memory before the loop below reads it; payload may have
    // returned only the front of a very long list.
    if (count == 0 || el->size() < 8 + count * entry) continue;
    std::uint64_t total = 0;
    std::uint64_t before_last = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t d = get_be(el->data() + 8 + i * entry, ev1 ? 8 : 4);
      total += d;
      if (i + 1 < count) before_last += d;
    }
    // Only the last edit is shortened. With edits of 100 and 900 and a limit of 600, the last
    // becomes 500 and the total 600. When the edits before it already reach the limit, the last
    // becomes 0.
    if (total > limit) {
      const std::uint64_t last = limit > before_last ? limit - before_last : 0;
      put_be(el->data() + 8 + (count - 1) * entry, ev1 ? 8 : 4, last);
      // The whole payload goes back to where it was read from; start is the position just after
      // the box header.
      if (!write_at(elsts[0].start, el->data(), el->size())) return std::unexpected(VideoError::io_errno(errno));
      total = before_last + last;
    }
    const bool tv1 = (*tk)[0] == 1;
    put_be(tk->data() + (tv1 ? 28 : 20), tv1 ? 8 : 4, total);
    if (!write_at(tkhds[0].start, tk->data(), tk->size())) return std::unexpected(VideoError::io_errno(errno));
    // The movie lasts as long as the longest of its patched tracks.
    movie_duration = std::max(movie_duration, total);
  }
  put_be(mv->data() + (v1 ? 24 : 16), v1 ? 8 : 4, movie_duration);
  if (!write_at(mvhd->start, mv->data(), mv->size())) return std::unexpected(VideoError::io_errno(errno));
  return {};
}

}  // namespace

VResult<std::vector<std::optional<Frame>>> frames(const std::filesystem::path& path,
                                                  std::span<const std::int64_t> times_ms, std::uint32_t max_edge,
                                                  bool exact) {
  return guarded([&]() -> VResult<std::vector<std::optional<Frame>>> {
    auto input = open_input(path);
    if (!input) return std::unexpected(input.error());
    const int index = first_stream(input->get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0) return std::unexpected(VideoError::unsupported(kNoVideo));
    AVStream* st = (*input)->streams[index];
    // The demuxer can then drop packets of the other streams instead of returning them.
    for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
      if (static_cast<int>(i) != index) (*input)->streams[i]->discard = AVDISCARD_ALL;
    }
    auto dec = open_decoder(st, true);
    if (!dec) return std::unexpected(dec.error());
    const std::uint16_t rotation = rotation_of(st);
    std::vector<std::optional<Frame>> out;
    std::optional<std::string> error;
    bool any = false;
    // One input and one decoder serve all times, and the results keep the order of times_ms. A
    // time that gives no frame leaves an empty slot, so positions still match the request.
    for (std::int64_t t : times_ms) {
      AvFrame f = frame_at(input->get(), dec->get(), index, t, exact, error);
      if (!f || f->width <= 0 || f->height <= 0) {
        out.emplace_back();
        continue;
      }
      out.emplace_back(picture(f.get(), st, rotation, max_edge));
      any = true;
    }
    // Fails only when no time gave a frame, with the first decoder error if there was one. An
    // empty list of times ends here too.
    if (!any) return std::unexpected(VideoError::failed(error.value_or("no frame could be read")));
    return out;
  });
}

VResult<MediaFacts> media_facts(const std::filesystem::path& path) {
  return guarded([&]() -> VResult<MediaFacts> {
    auto input = open_input(path);
    if (!input) return std::unexpected(input.error());
    AVFormatContext* fmt = input->get();
    const int index = first_stream(fmt, AVMEDIA_TYPE_VIDEO);
    if (index < 0) return std::unexpected(VideoError::unsupported(kNoVideo));
    const AVStream* st = fmt->streams[index];
    const AVCodecParameters* par = st->codecpar;
    MediaFacts facts;
    // The container's duration is in units of AV_TIME_BASE; an unknown one leaves 0.
    if (fmt->duration != AV_NOPTS_VALUE)
      facts.duration_ms = round_ms(static_cast<double>(fmt->duration) / AV_TIME_BASE);
    facts.rotation = rotation_of(st);
    facts.width = static_cast<std::uint32_t>(std::max(par->width, 0));
    facts.height = static_cast<std::uint32_t>(std::max(par->height, 0));
    // The size is reported as shown, so a quarter turn swaps the stored sides.
    if (facts.rotation == 90 || facts.rotation == 270) std::swap(facts.width, facts.height);
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) facts.fps = av_q2d(st->avg_frame_rate);
    // The name functions take one byte, so larger codes are kept out rather than cut to a wrong
    // one. An unspecified code leaves the fact empty.
    if (par->color_primaries != AVCOL_PRI_UNSPECIFIED && par->color_primaries < 256)
      facts.primaries = remux::primaries_name(static_cast<std::uint8_t>(par->color_primaries));
    if (par->color_trc != AVCOL_TRC_UNSPECIFIED && par->color_trc < 256)
      facts.transfer = remux::transfer_name(static_cast<std::uint8_t>(par->color_trc));
    if (par->color_space != AVCOL_SPC_UNSPECIFIED && par->color_space < 256)
      facts.matrix = remux::matrix_name(static_cast<std::uint8_t>(par->color_space));
    // When neither value is set, full_range stays empty, which keeps an unknown range apart from a
    // limited one.
    if (par->color_range == AVCOL_RANGE_JPEG) facts.full_range = true;
    if (par->color_range == AVCOL_RANGE_MPEG) facts.full_range = false;
    // The lookup gives null for an unknown pixel format. The depth is that of the first component,
    // which is 10 for yuv420p10.
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format))) {
      if (d->nb_components > 0 && d->comp[0].depth > 0 && d->comp[0].depth < 256)
        facts.bit_depth = static_cast<std::uint8_t>(d->comp[0].depth);
    }
    // Looks in the file's metadata before the stream's. A blank value counts as absent, so a blank
    // entry in the file does not hide a filled one in the stream.
    auto tag = [&](const char* key) -> std::optional<std::string> {
      for (AVDictionary* dict : {fmt->metadata, st->metadata}) {
        if (const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0)) {
          const std::string valid = bfx_core::util::to_valid_utf8(e->value);
          const auto text = bfx_core::util::trim_white_space(valid);
          if (!text.empty()) return std::string(text);
        }
      }
      return std::nullopt;
    };
    // The Apple keys first, then the QuickTime user-data tags; never
    // creation_time, which is the movie header's UTC time.
    facts.make = tag("com.apple.quicktime.make");
    if (!facts.make) facts.make = tag("make");
    facts.model = tag("com.apple.quicktime.model");
    if (!facts.model) facts.model = tag("model");
    facts.software = tag("com.apple.quicktime.software");
    if (!facts.software) facts.software = tag("software");
    // A value that does not parse as a time leaves created_ms empty, and the next key gets its
    // turn.
    for (const char* key : {"com.apple.quicktime.creationdate", "date"}) {
      if (facts.created_ms) break;
      if (auto value = tag(key)) facts.created_ms = maker::local_time(*value);
    }
    // Opens a decoder and drops it at once; no frame is decoded, so this says that a decoder
    // accepts the stream, not that its data is whole.
    facts.playable = open_decoder(st, false).has_value();
    return facts;
  });
}

// Splits the clip's duration into equal buckets and returns the loudest sample of each, scaled to
// 0 to 255. A file that does not open, has no audio or has no known duration gives an empty list,
// while audio that cannot be decoded is an error.
VResult<std::vector<std::uint8_t>> audio_peaks(const std::filesystem::path& path, std::size_t buckets) {
  return guarded([&]() -> VResult<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> out;
    if (buckets == 0) return out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
    Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return out;
    const int index = first_stream(raw, AVMEDIA_TYPE_AUDIO);
    if (index < 0) return out;
    const double total = raw->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(raw->duration) / AV_TIME_BASE;
    // total is a divisor below; written this way the test also rejects NaN.
    if (!(std::isfinite(total) && total > 0)) return out;
    AVStream* st = raw->streams[index];
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      if (static_cast<int>(i) != index) raw->streams[i]->discard = AVDISCARD_ALL;
    }
    auto dec = open_decoder(st, true);
    if (!dec) return std::unexpected(VideoError::unsupported("the sound of this clip cannot be read"));
    AVCodecContext* c = dec->get();
    SwrContext* swr_raw = nullptr;
    // Layout and rate are the same on both sides: only the sample format changes, to interleaved
    // 16-bit.
    if (swr_alloc_set_opts2(&swr_raw, &c->ch_layout, AV_SAMPLE_FMT_S16, c->sample_rate, &c->ch_layout, c->sample_fmt,
                            c->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr_raw) < 0) {
      // Initialisation can fail after the context was allocated, and no owner holds it yet.
      swr_free(&swr_raw);
      return std::unexpected(VideoError::failed("the sound could not be read"));
    }
    Swr swr(swr_raw);
    std::vector<std::uint16_t> peaks(buckets, 0);
    std::vector<std::int16_t> values;
    Packet pkt = new_packet();
    AvFrame frame = new_frame();
    // Takes the frames the decoder has ready. An error code, EAGAIN included, ends the round, and
    // reading goes on with the next packet.
    auto fold = [&]() {
      for (;;) {
        const int rc = avcodec_receive_frame(c, frame.get());
        if (rc < 0) return;
        const int f = frame->nb_samples;
        const int channels = std::max(frame->ch_layout.nb_channels, 1);
        const std::int64_t pts = frame->best_effort_timestamp;
        // Without a timestamp a frame cannot be placed in a bucket, and the sample rate is a
        // divisor below.
        if (f < 1 || pts == AV_NOPTS_VALUE || frame->sample_rate <= 0) {
          av_frame_unref(frame.get());
          continue;
        }
        // Interleaved layout: the value of channel ch at sample k sits at k * channels + ch.
        values.resize(static_cast<std::size_t>(f) * channels);
        std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(values.data())};
        const int got = swr_convert(swr.get(), dst, f, const_cast<const std::uint8_t**>(frame->extended_data), f);
        const double p = static_cast<double>(pts) * av_q2d(st->time_base);
        const double d = static_cast<double>(f) / frame->sample_rate;
        for (int k = 0; k < std::max(got, 0); ++k) {
          std::uint16_t m = 0;
          for (int ch = 0; ch < channels; ++ch) {
            const std::int32_t v = values[static_cast<std::size_t>(k) * channels + ch];
            // v is 32 bits wide, so -32768 becomes 32768, which fits the unsigned peak but would
            // not fit a signed 16-bit value.
            m = std::max(m, static_cast<std::uint16_t>(v < 0 ? -v : v));
          }
          const double t = p + k * d / f;
          // The sample's time as a share of the duration, counted in buckets: with 100 buckets
          // over 10 s, a sample at 2.55 s gives 25.5 and lands in slot 25.
          const double q = static_cast<double>(buckets) * t / total;
          // Times before 0 go to the first bucket and times past the duration to the last. The cap
          // at 1e18 keeps the cast within range.
          const std::size_t slot = std::min<std::size_t>(
              buckets - 1, (std::isnan(q) || q < 0) ? 0 : static_cast<std::size_t>(std::min(q, 1e18)));
          peaks[slot] = std::max(peaks[slot], m);
        }
        av_frame_unref(frame.get());
      }
    };
    while (av_read_frame(raw, pkt.get()) >= 0) {
      if (pkt->stream_index == index) avcodec_send_packet(c, pkt.get());
      av_packet_unref(pkt.get());
      fold();
    }
    // The null packet releases the frames the decoder still holds, which the second fold collects.
    avcodec_send_packet(c, nullptr);
    fold();
    out.reserve(buckets);
    // Scales with rounding in integers: a peak of 32768 gives 255 and one of 16384 gives 127.
    for (auto p : peaks)
      out.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p * 255U + 16383U) / 32768U)));
    return out;
  });
}

// Copies packets without decoding them, so the output holds everything from a key frame onwards
// and its edit list hides the lead-in. The order is fixed: header, packets, trailer, close, edit
// list cut, rename. Until the rename the destination is not touched.
VResult<void> export_range(const std::filesystem::path& source, const std::filesystem::path& destination,
                           std::int64_t start_ms, std::int64_t end_ms, const std::atomic<bool>& cancel,
                           const Progress& progress) {
  return guarded([&]() -> VResult<void> {
    auto input = open_input(source);
    if (!input) return std::unexpected(VideoError::unsupported("this clip cannot be trimmed without re-encoding"));
    AVFormatContext* in = input->get();
    const int video = first_stream(in, AVMEDIA_TYPE_VIDEO);
    if (video < 0) return std::unexpected(VideoError::unsupported("this clip cannot be trimmed without re-encoding"));
    const std::string ext = lower_extension(destination);
    // Extensions other than mp4 and m4v are written as QuickTime.
    const char* format = ext == "mp4" || ext == "m4v" ? "mp4" : "mov";
    auto temp = temporary_beside(destination);
    if (!temp) return std::unexpected(temp.error());
    TempGuard guard{*temp};
    auto output = open_output(*temp, format);
    if (!output) return std::unexpected(output.error());
    AVFormatContext* out = output->get();
    // From input stream index to output stream index; -1 marks a stream that is not copied.
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      const AVStream* ist = in->streams[i];
      const auto type = ist->codecpar->codec_type;
      if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
          (ist->disposition & AV_DISPOSITION_ATTACHED_PIC))
        continue;
      // 1 is the only answer that means the format can hold the codec. A sound stream it cannot
      // hold is left out, but the export is refused for the video.
      if (avformat_query_codec(out->oformat, ist->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        if (static_cast<int>(i) == video)
          return std::unexpected(VideoError::unsupported("this clip cannot be trimmed without re-encoding"));
        continue;
      }
      AVStream* ost = avformat_new_stream(out, nullptr);
      if (!ost) throw std::bad_alloc();
      avcodec_parameters_copy(ost->codecpar, ist->codecpar);
      // The tag belongs to the source container; 0 lets the muxer choose one that fits its own
      // format.
      ost->codecpar->codec_tag = 0;
      // A wish only: the muxer may settle on another time base while writing the header, which is
      // why packets are rescaled to ost->time_base later.
      ost->time_base = ist->time_base;
      av_dict_copy(&ost->metadata, ist->metadata, 0);
      // The display matrix, nine 32-bit values, is side data and has to be copied on its own.
      // Without it a clip filmed upright would play on its side.
      if (const auto* m = av_stream_get_side_data(ist, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        auto* copy = av_stream_new_side_data(ost, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9);
        if (copy) std::memcpy(copy, m, sizeof(std::int32_t) * 9);
      }
      map[i] = ost->index;
    }
    av_dict_copy(&out->metadata, in->metadata, 0);
    const int header = avformat_write_header(out, nullptr);
    if (header < 0) return std::unexpected(VideoError::failed(av_text(header)));

    const std::int64_t s = std::max<std::int64_t>(start_ms, 0);
    // An end at or before the start still gives a range of 1 ms, so e lies after s.
    const std::int64_t length = std::max<std::int64_t>(end_ms - start_ms, 1);
    const std::int64_t e = s + length;
    const AVStream* vst = in->streams[video];
    const std::int64_t seek_to = av_rescale_q(s, AVRational{1, 1000}, vst->time_base);
    av_seek_frame(in, video, seek_to, AVSEEK_FLAG_BACKWARD);
    // Timestamps are shifted so the range start is 0: the key frame before
    // it lands below 0 and the muxer's edit list starts playback at S.
    std::vector<bool> done(in->nb_streams, false);
    std::vector<bool> started(in->nb_streams, false);
    std::int64_t key_ms = -1;
    Packet pkt = new_packet();
    Ticker tick(std::chrono::milliseconds(200));
    for (;;) {
      if (cancel.load(std::memory_order_relaxed)) return std::unexpected(VideoError::cancelled());
      const int rc = av_read_frame(in, pkt.get());
      if (rc < 0) break;
      const int i = pkt->stream_index;
      if (i < 0 || static_cast<std::size_t>(i) >= map.size() || map[i] < 0 || done[i]) {
        av_packet_unref(pkt.get());
        continue;
      }
      const AVStream* ist = in->streams[i];
      // dts rises in read order while pts jumps about where frames are reordered, so the end test
      // below uses dts and falls back to pts.
      const std::int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
      const std::int64_t ts_ms = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, ist->time_base, AVRational{1, 1000});
      if (i == video && !started[i]) {
        // Frames before the first key frame could not be decoded from the copy, so they are
        // dropped.
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) {
          av_packet_unref(pkt.get());
          continue;
        }
        started[i] = true;
        key_ms = ts_ms;
      }
      if (i != video) {
        // Until the video has started, key_ms is unknown and other streams have nothing to be
        // measured against.
        if (!started[video]) {
          av_packet_unref(pkt.get());
          continue;
        }
        const std::int64_t pts_ms =
            pkt->pts == AV_NOPTS_VALUE ? ts_ms : av_rescale_q(pkt->pts, ist->time_base, AVRational{1, 1000});
        const std::int64_t dur_ms = av_rescale_q(pkt->duration, ist->time_base, AVRational{1, 1000});
        // Sound that ends before the first picture is dropped. With the key frame at 4000 ms, a
        // packet at 3980 lasting 20 ms goes and one lasting 21 ms stays.
        if (pts_ms + dur_ms <= key_ms) {
          av_packet_unref(pkt.get());
          continue;
        }
        started[i] = true;
      }
      if (ts_ms >= e) {
        done[i] = true;
        av_packet_unref(pkt.get());
        // The video reaching the mark ends the whole copy; a sound stream reaching it only stops
        // itself.
        if (done[video]) break;
        continue;
      }
      // All streams move by the same time, each in its own unit, which keeps them in step. For a
      // start at 5000 ms, a key frame at 4000 lands at -1000. The shift is in input units, so it
      // has to come before the rescaling.
      const std::int64_t shift = av_rescale_q(s, AVRational{1, 1000}, ist->time_base);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= shift;
      AVStream* ost = out->streams[map[i]];
      av_packet_rescale_ts(pkt.get(), ist->time_base, ost->time_base);
      pkt->stream_index = map[i];
      // The byte position in the source means nothing in the new file; -1 marks it as unknown.
      pkt->pos = -1;
      // Takes over the packet's data and leaves pkt blank, so no unref follows here.
      const int w = av_interleaved_write_frame(out, pkt.get());
      if (w < 0) return std::unexpected(VideoError::failed(av_text(w)));
      if (tick.due() && progress) {
        // Measured from the key frame or the start, whichever is earlier. With the key frame at
        // 4000, the start at 5000 and the end at 8000, a packet at 6000 reports 0.5.
        const double span = static_cast<double>(e - std::min(key_ms, s));
        progress(static_cast<float>(std::clamp((ts_ms - std::min(key_ms, s)) / std::max(span, 1.0), 0.0, 1.0)));
      }
    }
    // The source ended without a usable key frame, so there is nothing worth finishing; the guard
    // removes the temporary.
    if (!started[video]) return std::unexpected(VideoError::failed("the trim failed"));
    const int trailer = av_write_trailer(out);
    if (trailer < 0) return std::unexpected(VideoError::failed(av_text(trailer)));
    // Closing writes out what is still buffered, so a full disk may show only here. The result
    // must be known before the file is named.
    if (avio_closep(&out->pb) < 0) return std::unexpected(VideoError::failed("the trim failed"));
    // Reads the boxes back from disk, so it needs the trailer written and the file closed.
    if (auto t = trim_edit_lists(*temp, e - s); !t) return t;
    // The temporary lies beside the destination, so the rename replaces an existing file in one
    // step.
    if (::rename(temp->c_str(), destination.c_str()) != 0) return std::unexpected(VideoError::io_errno(errno));
    guard.keep = true;
    if (progress) progress(1.0f);
    return {};
  });
}

namespace {

// Trilinear lookup in an RGBA float cube, red varying fastest, as the colour
// cube filter reads it.
void apply_cube(std::vector<std::uint8_t>& rgb, const std::vector<float>& cube, std::uint32_t n) {
  // A cube with fewer than two nodes per side has no cell to interpolate in. A cube that is too
  // small leaves the picture unchanged.
  if (n < 2 || cube.size() < static_cast<std::size_t>(n) * n * n * 4) return;
  const float scale = static_cast<float>(n - 1) / 255.0f;
  // Nodes are four floats apart; the fourth is never read, since the channel index stops at 2.
  auto at = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return &cube[((std::size_t{b} * n + g) * n + r) * 4];
  };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    float pos[3];
    std::uint32_t lo[3], hi[3];
    float fr[3];
    for (int c = 0; c < 3; ++c) {
      pos[c] = rgb[i + c] * scale;
      // Capping the lower node at n - 2 keeps the upper one inside the cube. With n = 33, a value
      // of 255 sits at 32 and is read as node 31 with fraction 1.
      lo[c] = std::min<std::uint32_t>(static_cast<std::uint32_t>(pos[c]), n - 2);
      hi[c] = lo[c] + 1;
      fr[c] = pos[c] - static_cast<float>(lo[c]);
    }
    // Every output channel depends on all three inputs, so the positions are worked out in the
    // loop above before rgb is overwritten.
    for (int c = 0; c < 3; ++c) {
      const float c000 = at(lo[0], lo[1], lo[2])[c], c100 = at(hi[0], lo[1], lo[2])[c];
      const float c010 = at(lo[0], hi[1], lo[2])[c], c110 = at(hi[0], hi[1], lo[2])[c];
      const float c001 = at(lo[0], lo[1], hi[2])[c], c101 = at(hi[0], lo[1], hi[2])[c];
      const float c011 = at(lo[0], hi[1], hi[2])[c], c111 = at(hi[0], hi[1], hi[2])[c];
      // Interpolates along red, then green, then blue: eight corners become four, then two, then
      // one value.
      const float x00 = c000 + (c100 - c000) * fr[0], x10 = c010 + (c110 - c010) * fr[0];
      const float x01 = c001 + (c101 - c001) * fr[0], x11 = c011 + (c111 - c011) * fr[0];
      const float y0 = x00 + (x10 - x00) * fr[1], y1 = x01 + (x11 - x01) * fr[1];
      const float v = y0 + (y1 - y0) * fr[2];
      // Cube values may lie outside 0 to 1, so the rounded result is clamped before it is narrowed
      // to a byte.
      rgb[i + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
    }
  }
}

// The overlay stretched over the whole frame, laid over it by its alpha.
void apply_overlay(std::vector<std::uint8_t>& rgb, int w, int h, const std::vector<std::uint8_t>& overlay,
                   std::uint32_t ow, std::uint32_t oh) {
  // An overlay without size, or with fewer bytes than its size calls for, leaves the picture as it
  // is.
  if (ow == 0 || oh == 0 || overlay.size() < static_cast<std::size_t>(ow) * oh * 4) return;
  for (int y = 0; y < h; ++y) {
    // Takes the overlay row that covers this one, without blending: row 539 of 1080 reads row 269
    // of an overlay 540 high. As y stays below h, the result stays below oh.
    const std::size_t oy = static_cast<std::size_t>(y) * oh / h;
    for (int x = 0; x < w; ++x) {
      const std::size_t ox = static_cast<std::size_t>(x) * ow / w;
      const std::uint8_t* o = &overlay[(oy * ow + ox) * 4];
      const unsigned a = o[3];
      if (a == 0) continue;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // The overlay's colours are not multiplied by alpha beforehand; 127 is added for rounding.
      // Overlay 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((o[c] * a + p[c] * (255 - a) + 127) / 255);
    }
  }
}

VResult<Codec> open_encoder(const AVCodec* codec, const std::function<void(AVCodecContext*)>& setup,
                            AVDictionary** opts) {
  Codec ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw std::bad_alloc();
  // setup must fill size, formats and flags before avcodec_open2, which takes its configuration
  // from them.
  setup(ctx.get());
  const int rc = avcodec_open2(ctx.get(), codec, opts);
  if (rc < 0) return std::unexpected(VideoError::failed(av_text(rc)));
  return ctx;
}

// Writes out the packets the encoder has ready. EAGAIN means it wants more frames and EOF that it
// is flushed, so both are normal ends. Timestamps go from the encoder's time base to the one the
// muxer settled on.
VResult<void> drain(AVCodecContext* enc, AVFormatContext* out, AVStream* ost) {
  Packet pkt = new_packet();
  for (;;) {
    const int rc = avcodec_receive_packet(enc, pkt.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return std::unexpected(VideoError::failed(av_text(rc)));
    av_packet_rescale_ts(pkt.get(), enc->time_base, ost->time_base);
    pkt->stream_index = ost->index;
    const int w = av_interleaved_write_frame(out, pkt.get());
    if (w < 0) return std::unexpected(VideoError::failed(av_text(w)));
  }
}

}  // namespace

namespace {

// A clip opened for its viewing copy: its first video stream and first
// audio stream (every other stream discarded) with their decoders.
struct ViewingSource {
  Input input;
  // -1 stands for no such stream.
  int vindex = -1, aindex = -1;
  Codec vdec;
  std::optional<Codec> adec;  // none: no audio, or audio that cannot be decoded
  std::uint16_t rotation = 0;
  // Needs an open input and a vindex of 0 or more, which open_viewing_source ensures before it
  // first calls this.
  AVStream* video() const { return input->streams[vindex]; }
};

// Opens the clip and its decoders. Unsupported when it cannot be opened, has
// no video or its video cannot be decoded; audio that cannot be decoded is
// left out of the copy.
VResult<ViewingSource> open_viewing_source(const std::filesystem::path& source) {
  auto input = open_input(source);
  if (!input) return std::unexpected(VideoError::unsupported("this clip cannot be converted here"));
  ViewingSource src;
  src.input = std::move(*input);
  AVFormatContext* in = src.input.get();
  src.vindex = first_stream(in, AVMEDIA_TYPE_VIDEO);
  if (src.vindex < 0) return std::unexpected(VideoError::unsupported("this clip cannot be converted here"));
  src.aindex = first_stream(in, AVMEDIA_TYPE_AUDIO);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    // Done once both streams are chosen, so packets of neither a second audio track nor a data
    // track are handed out.
    if (static_cast<int>(i) != src.vindex && static_cast<int>(i) != src.aindex) in->streams[i]->discard = AVDISCARD_ALL;
  }
  auto vdec = open_decoder(src.video(), true);
  if (!vdec) return std::unexpected(VideoError::unsupported("this clip cannot be converted here"));
  src.vdec = std::move(*vdec);
  if (src.aindex >= 0) {
    // A failure leaves adec empty while aindex stays set, so later steps ask adec whether there is
    // sound.
    if (auto d = open_decoder(in->streams[src.aindex], true)) src.adec = std::move(*d);
  }
  src.rotation = rotation_of(src.video());
  return src;
}

// The copy's frame size: the picture as it is shown (turned by its
// rotation) fitted inside 1920×1080 (a target of 1080 lines or more) or
// 960×540, never enlarged, each side even and at least 2.
std::pair<int, int> viewing_size(const AVStream* vst, std::uint16_t rotation, int target_height) {
  const bool turned = rotation == 90 || rotation == 270;
  const int dw = turned ? vst->codecpar->height : vst->codecpar->width;
  const int dh = turned ? vst->codecpar->width : vst->codecpar->height;
  const int box_w = target_height >= 1080 ? 1920 : 960;
  const int box_h = target_height >= 1080 ? 1080 : 540;
  // The 1.0 in the minimum is what forbids enlarging; max(…, 1) keeps a missing size from dividing
  // by zero.
  double fit_scale =
      std::min({1.0, static_cast<double>(box_w) / std::max(dw, 1), static_cast<double>(box_h) / std::max(dh, 1)});
  // 4:2:0 halves the chroma planes on both sides, so the lowest bit is cleared to make each side
  // even. A 1920 x 1080 clip with rotation 90 and a target of 1080 is shown as 1080 x 1920, scales
  // by 0.5625 and becomes 608 x 1080.
  const int ow = std::max(2, static_cast<int>(std::lround(dw * fit_scale)) & ~1);
  const int oh = std::max(2, static_cast<int>(std::lround(dh * fit_scale)) & ~1);
  return {ow, oh};
}

struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// The copy's encoders and their streams in the output.
struct ViewingEncoders {
  Codec venc;
  // Owned by the output context, as is aout, so neither is freed here.
  AVStream* vout = nullptr;
  std::optional<Codec> aenc;  // none: the copy has no sound
  AVStream* aout = nullptr;
  Swr swr;                                      // the source's samples to the encoder's
  std::unique_ptr<AVAudioFifo, FifoFree> fifo;  // resampled audio waiting for a whole encoder frame
};

// Adds the copy's streams to the output: H.264 (BT.709, limited range, 4:2:0)
// of `ow`×`oh` at the source's time base, and where the source's audio
// decodes and an AAC encoder exists, AAC at 48 kHz in the source's channels
// up to two; without one the copy has no sound. Unsupported without an
// H.264 encoder; Failed when an encoder or the resampler cannot open.
VResult<ViewingEncoders> open_viewing_encoders(AVFormatContext* out, const ViewingSource& src, int ow, int oh) {
  const AVStream* vst = src.video();
  ViewingEncoders e;
  // libx264 is asked for by name first; the library's own choice of H.264 encoder is the fallback.
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!h264) return std::unexpected(VideoError::unsupported("this clip cannot be converted here"));
  // 25 is assumed where the average rate is unknown. It only informs the encoder: frame times come
  // from the source's timestamps.
  const AVRational frame_rate = vst->avg_frame_rate.num > 0 ? vst->avg_frame_rate : AVRational{25, 1};
  auto venc = open_encoder(
      h264,
      [&](AVCodecContext* c) {
        c->width = ow;
        c->height = oh;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // Sharing the source's time base lets decoded timestamps go to the encoder unchanged.
        c->time_base = vst->time_base;
        c->framerate = frame_rate;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->thread_count = 0;
        // Formats with this flag keep the codec headers in the container instead of in the stream.
        // The encoder must know before it is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      },
      nullptr);
  if (!venc) return std::unexpected(venc.error());
  e.venc = std::move(*venc);
  e.vout = avformat_new_stream(out, nullptr);
  if (!e.vout) throw std::bad_alloc();
  // Copied after the encoder is open, because the codec headers in its extradata exist only then.
  avcodec_parameters_from_context(e.vout->codecpar, e.venc.get());
  e.vout->time_base = e.venc->time_base;

  if (!src.adec) return e;
  const Codec& adec = *src.adec;
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  // Mono stays mono; sound with more than two channels is mixed down to stereo by the resampler.
  const int channels = std::min(adec->ch_layout.nb_channels, 2);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, std::max(channels, 1));
  // A missing AAC encoder and one that does not open both end as an error value here. The block
  // below is then skipped, aenc stays empty and the copy has no sound.
  auto enc = aac ? open_encoder(
                       aac,
                       [&](AVCodecContext* c) {
                         c->sample_fmt = AV_SAMPLE_FMT_FLTP;
                         c->sample_rate = 48000;
                         av_channel_layout_copy(&c->ch_layout, &layout);
                         c->bit_rate = 128000;
                         c->time_base = AVRational{1, 48000};
                         if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
                       },
                       nullptr)
                 : VResult<Codec>(std::unexpected(VideoError::unsupported("no AAC encoder")));
  if (enc) {
    e.aenc = std::move(*enc);
    e.aout = avformat_new_stream(out, nullptr);
    if (!e.aout) throw std::bad_alloc();
    avcodec_parameters_from_context(e.aout->codecpar, e.aenc->get());
    e.aout->time_base = (*e.aenc)->time_base;
    SwrContext* raw = nullptr;
    // One context changes rate, channel layout and sample format together, into the planar floats
    // the encoder was set up for.
    if (swr_alloc_set_opts2(&raw, &(*e.aenc)->ch_layout, AV_SAMPLE_FMT_FLTP, 48000, &adec->ch_layout, adec->sample_fmt,
                            adec->sample_rate, 0, nullptr) < 0 ||
        swr_init(raw) < 0) {
      swr_free(&raw);
      return std::unexpected(VideoError::failed("the copy could not be made"));
    }
    e.swr.reset(raw);
    // 4096 is only the starting room; the queue grows when more is written.
    e.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, (*e.aenc)->ch_layout.nb_channels, 4096));
    if (!e.fifo) throw std::bad_alloc();
  }
  av_channel_layout_uninit(&layout);
  return e;
}

// Decodes the source and encodes the copy into the output whose header is
// written: every frame turned upright, through the cube and the overlay,
// converted to BT.709 YUV, with rising timestamps; the audio resampled and
// cut into the encoder's frames. Reports the share done at most every
// 250 ms. Cancelled between packets; the output is not finished here.
class ViewingTranscode {
 public:
  // Keeps references and takes no ownership, so the source, the encoders, the options and the
  // progress function must outlive the object. open has to succeed before run is called.
  ViewingTranscode(ViewingSource& src, ViewingEncoders& enc, AVFormatContext* out, int ow, int oh,
                   const ViewingCopyOptions& options, const Progress& progress)
      : src_(src), enc_(enc), out_(out), ow_(ow), oh_(oh), options_(options), progress_(progress) {}

  // Sets up the colour conversion; Failed when it cannot.
  VResult<void> open() {
    to_yuv_.reset(sws_getContext(ow_, oh_, AV_PIX_FMT_RGB24, ow_, oh_, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!to_yuv_) return std::unexpected(VideoError::failed("the copy could not be made"));
    // Full-range RGB in, limited-range BT.709 out, matching the colour tags set on the encoder.
    // Without this call the library's defaults would give colours that the tags do not describe.
    sws_setColorspaceDetails(to_yuv_.get(), sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    // One frame is reused for the whole copy, so its buffer is allocated once, here.
    yuv_->format = AV_PIX_FMT_YUV420P;
    yuv_->width = ow_;
    yuv_->height = oh_;
    if (av_frame_get_buffer(yuv_.get(), 0) < 0) throw std::bad_alloc();
    const AVFormatContext* in = src_.input.get();
    // An unknown duration becomes 0, which turns the progress reports off.
    duration_ = in->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(in->duration) / AV_TIME_BASE;
    return {};
  }

  // Every packet of the source, then the decoders and encoders drained.
  VResult<void> run(const std::atomic<bool>& cancel) {
    AVFormatContext* in = src_.input.get();
    while (true) {
      if (cancel.load(std::memory_order_relaxed)) return std::unexpected(VideoError::cancelled());
      const int rc = av_read_frame(in, pkt_.get());
      if (rc < 0) break;
      if (pkt_->stream_index == src_.vindex) {
        // Frames are fetched after each packet, so the decoder has room for the next one. The
        // result of the send is not looked at, so a packet the decoder refuses is passed over.
        avcodec_send_packet(src_.vdec.get(), pkt_.get());
        av_packet_unref(pkt_.get());
        if (auto r = video_frames(); !r) return r;
      } else if (enc_.aenc && pkt_->stream_index == src_.aindex) {
        avcodec_send_packet(src_.adec->get(), pkt_.get());
        av_packet_unref(pkt_.get());
        if (auto r = audio_frames(); !r) return r;
      } else {
        av_packet_unref(pkt_.get());
      }
    }
    // The order matters: the null packet releases the decoder's last frames, these go to the
    // encoder, and only then is the encoder flushed, after which it takes no more.
    avcodec_send_packet(src_.vdec.get(), nullptr);
    if (auto r = video_frames(); !r) return r;
    if (auto r = encode_video(nullptr); !r) return r;
    if (enc_.aenc) {
      avcodec_send_packet(src_.adec->get(), nullptr);
      if (auto r = audio_frames(); !r) return r;
      // The samples left over are fewer than a whole encoder frame and must go in before the
      // encoder is flushed.
      if (auto r = flush_fifo(true); !r) return r;
      avcodec_send_frame(enc_.aenc->get(), nullptr);
      if (auto r = drain(enc_.aenc->get(), out_, enc_.aout); !r) return r;
    }
    return {};
  }

 private:
  // A null f starts the flush. Draining after each send keeps the encoder's output from piling up.
  VResult<void> encode_video(AVFrame* f) {
    const int rc = avcodec_send_frame(enc_.venc.get(), f);
    if (rc < 0 && rc != AVERROR_EOF) return std::unexpected(VideoError::failed(av_text(rc)));
    return drain(enc_.venc.get(), out_, enc_.vout);
  }

  // The frames the video decoder has ready, encoded.
  VResult<void> video_frames() {
    // ow_ and oh_ describe the upright picture, so for a quarter turn the scaler gets them
    // swapped.
    const bool turned = src_.rotation == 90 || src_.rotation == 270;
    const int sw = turned ? oh_ : ow_;
    const int sh = turned ? ow_ : oh_;
    for (;;) {
      const int rc = avcodec_receive_frame(src_.vdec.get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected(VideoError::failed(av_text(rc)));
      // The picture is turned first because the overlay is laid out for the upright frame. The
      // cube comes before the overlay, so the overlay keeps its own colours.
      auto rgb = rotate(to_rgb(frame_.get(), sw, sh), sw, sh, src_.rotation);
      if (options_.cube) apply_cube(rgb, *options_.cube, options_.cube_size);
      if (options_.overlay)
        apply_overlay(rgb, ow_, oh_, *options_.overlay, options_.overlay_width, options_.overlay_height);
      // The encoder may still hold the buffer of the frame before. This call gives yuv_ a buffer
      // of its own in that case; without it, a picture still waiting to be encoded would be
      // overwritten.
      if (av_frame_make_writable(yuv_.get()) < 0) throw std::bad_alloc();
      const std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
      const int stride[4] = {ow_ * 3, 0, 0, 0};
      sws_scale(to_yuv_.get(), planes, stride, 0, oh_, yuv_->data, yuv_->linesize);
      std::int64_t pts = frame_->best_effort_timestamp;
      // The encoder needs strictly rising timestamps. After 100, a missing one or another 100
      // becomes 101; a missing first one becomes 0.
      if (pts == AV_NOPTS_VALUE || (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)) {
        pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + 1;
      }
      last_pts_ = pts;
      yuv_->pts = pts;
      av_frame_unref(frame_.get());
      if (auto r = encode_video(yuv_.get()); !r) return r;
      if (tick_.due()) {
        if (progress_ && duration_ > 0)
          progress_(static_cast<float>(std::clamp(pts * av_q2d(src_.video()->time_base) / duration_, 0.0, 1.0)));
      }
    }
  }

  // Encodes the resampled audio in whole encoder frames; `all`: the rest too.
  VResult<void> flush_fifo(bool all) {
    AVCodecContext* c = enc_.aenc->get();
    AVAudioFifo* fifo = enc_.fifo.get();
    // A frame size of 0 means the encoder takes any number of samples; 1024 is used then.
    const int size = c->frame_size > 0 ? c->frame_size : 1024;
    // With 2500 samples queued and frames of 1024, two frames go out and 452 samples wait. With
    // all set, they follow as a short last frame.
    while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo));
      AvFrame af = new_frame();
      af->nb_samples = n;
      af->format = AV_SAMPLE_FMT_FLTP;
      af->sample_rate = 48000;
      av_channel_layout_copy(&af->ch_layout, &c->ch_layout);
      if (av_frame_get_buffer(af.get(), 0) < 0) throw std::bad_alloc();
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(af->data), n);
      // Timestamps are the running count of samples in the encoder's 1/48000 time base, so whole
      // frames of 1024 start at 0, 1024, 2048.
      af->pts = audio_samples_;
      audio_samples_ += n;
      const int rc = avcodec_send_frame(c, af.get());
      if (rc < 0) return std::unexpected(VideoError::failed(av_text(rc)));
      // Drained after each frame, so the next send finds room in the encoder.
      if (auto r = drain(c, out_, enc_.aout); !r) return r;
    }
    return {};
  }

  // The frames the audio decoder has ready, resampled and encoded; a frame
  // that does not decode ends the audio, not the copy.
  VResult<void> audio_frames() {
    for (;;) {
      const int rc = avcodec_receive_frame(src_.adec->get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return {};
      // An upper bound that includes samples the resampler still holds from earlier frames.
      const int max_out = swr_get_out_samples(enc_.swr.get(), frame_->nb_samples);
      std::uint8_t** planes = nullptr;
      if (av_samples_alloc_array_and_samples(&planes, nullptr, (*enc_.aenc)->ch_layout.nb_channels,
                                             std::max(max_out, 1), AV_SAMPLE_FMT_FLTP, 0) < 0)
        throw std::bad_alloc();
      const int got = swr_convert(enc_.swr.get(), planes, max_out,
                                  const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
      // The resampler may hold samples back and give none for this frame; they come out with a
      // later one.
      if (got > 0) av_audio_fifo_write(enc_.fifo.get(), reinterpret_cast<void**>(planes), got);
      // Two allocations: planes[0] is the block holding the samples of all channels, planes the
      // array of pointers to it.
      av_freep(&planes[0]);
      av_freep(&planes);
      av_frame_unref(frame_.get());
      if (auto r = flush_fifo(false); !r) return r;
    }
  }

  ViewingSource& src_;
  ViewingEncoders& enc_;
  AVFormatContext* out_;
  const int ow_, oh_;
  const ViewingCopyOptions& options_;
  const Progress& progress_;
  Sws to_yuv_;
  AvFrame yuv_ = new_frame();
  double duration_ = 0;
  Ticker tick_{std::chrono::milliseconds(250)};
  // The last timestamp given to the video encoder; AV_NOPTS_VALUE until the first frame.
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t audio_samples_ = 0;
  // Shared by the video and audio paths, which unref it after use, before the next packet is read.
  AvFrame frame_ = new_frame();
  Packet pkt_ = new_packet();
};

}  // namespace

// Opens the source, sizes the copy, writes it under a temporary name beside
// the destination (its moov first), and names it only when whole: on any
// error or a cancel the temporary is removed and the destination untouched.
VResult<void> viewing_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const ViewingCopyOptions& options, const std::atomic<bool>& cancel,
                           const Progress& progress) {
  return guarded([&]() -> VResult<void> {
    auto src = open_viewing_source(source);
    if (!src) return std::unexpected(src.error());
    // The size is known before any file is created, and the transcoder and the encoder both get
    // this same pair.
    const auto [ow, oh] = viewing_size(src->video(), src->rotation, options.target_height);

    auto temp = temporary_beside(destination);
    if (!temp) return std::unexpected(temp.error());
    TempGuard guard{*temp};
    auto output = open_output(*temp, "mp4");
    if (!output) return std::unexpected(output.error());
    AVFormatContext* out = output->get();
    auto encoders = open_viewing_encoders(out, *src, ow, oh);
    if (!encoders) return std::unexpected(encoders.error());

    AVDictionary* mux_opts = nullptr;
    // Makes the muxer move moov to the front while it writes the trailer, so playback can start
    // before the whole file has arrived.
    av_dict_set(&mux_opts, "movflags", "+faststart", 0);
    const int header = avformat_write_header(out, &mux_opts);
    // The muxer takes out the options it used and leaves the rest, so the dictionary is freed
    // before the error check, on both paths.
    av_dict_free(&mux_opts);
    if (header < 0) return std::unexpected(VideoError::failed(av_text(header)));

    ViewingTranscode transcode(*src, *encoders, out, ow, oh, options, progress);
    if (auto opened = transcode.open(); !opened) return opened;
    if (auto ran = transcode.run(cancel); !ran) return ran;

    // run looks at the flag only between packets, so a cancel that came while the encoders were
    // flushed is caught here, before the trailer is written.
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(VideoError::cancelled());
    const int trailer = av_write_trailer(out);
    if (trailer < 0) return std::unexpected(VideoError::failed(av_text(trailer)));
    // Buffered bytes are written on closing, so a write error can still surface here and must stop
    // the rename.
    if (avio_closep(&out->pb) < 0) return std::unexpected(VideoError::failed("the copy could not be made"));
    if (::rename(temp->c_str(), destination.c_str()) != 0) return std::unexpected(VideoError::io_errno(errno));
    // The temporary name no longer exists after the rename, so the guard has nothing left to
    // remove.
    guard.keep = true;
    return {};
  });
}

}  // namespace bfx_video::ffmpeg
