/*
 * Turns the C interface over LibRaw into owned C++ buffers or a LibRawError. The three public
 * operations share one path: the file is checked, the C function fills a Record, a non-zero code
 * is translated by map_error, size and layout are verified, and the pixels are copied out before
 * the Record's destructor frees the native block. Bitmaps leave here as three tightly packed
 * channels, while a JPEG thumbnail stays a compressed stream. Nothing is kept between calls, so
 * they may come in any order.
 */
#include "raw/native.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/error.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_libraw {

std::string LibRawError::to_string() const {
  switch (kind_) {
    case Kind::Unavailable:
      return "LibRaw support is not compiled into this build";
    case Kind::Open:
      return "file could not be opened: " + text_;
    case Kind::Unsupported:
      return "unsupported or corrupt RAW file: " + text_;
    case Kind::Decode:
      return "LibRaw decode failed: " + text_;
    case Kind::OutOfMemory:
      return "out of memory while decoding";
  }
  // Reached only if kind_ holds a value outside the enumerators; leaving out a default lets
  // compilers warn when a new Kind is not handled above.
  return text_;
}

}  // namespace bfx_libraw

namespace bfx_libraw::native {

namespace {

// These repeat LibRaw's own error numbers, because the C interface passes them through as plain
// ints. A number that did not match would send its error to the Decode default in map_error.
constexpr int kCodeOutOfMemory = -100007;
constexpr int kCodeMemPool = -100013;
constexpr int kCodeTooBig = -100012;
constexpr int kCodeIo = -100009;
constexpr int kCodeUnsupportedFile = -2;
constexpr int kCodeNonexistentImage = -3;
constexpr int kCodeNoThumbnail = -5;
constexpr int kCodeInputClosed = -7;
constexpr int kCodeNotImplemented = -8;

// Owns the output record for the length of one call and releases it on every path.
struct Record {
  // Zeroed from the start, so the destructor finds a null owner when the file checks fail and the
  // C function never runs.
  bfx_raw_output out{};
  Record() = default;
  // A copy would hold the same owner pointer, and the block would be freed twice.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { bfx_raw_free(&out); }
};

// Common start: the file checks, a NUL-terminated path and the call itself.
template <class Call>
RawResult<int> call(const std::filesystem::path& path, Record& record, Call&& c) {
  if (auto checked = detail::check_file(path); !checked) return std::unexpected(checked.error());
  const std::string& native = path.native();
  // A C string ends at its first NUL, so "a.dng\0b" would otherwise open "a.dng", a different file
  // from the one named.
  if (native.find('\0') != std::string::npos) return std::unexpected(LibRawError::open("path contains a NUL byte"));
  return c(native.c_str(), &record.out);
}

// Copies the two bytes because a byte pointer need not be aligned for a 16-bit read; the value
// keeps the machine's byte order.
std::uint16_t sample16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

namespace detail {

RawResult<void> check_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(LibRawError::open(bfx_core::error::SystemError::from_errno(errno).text()));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(LibRawError::open("is a directory"));
  // LibRaw's own open would wait for ever on a FIFO.
  if (!S_ISREG(st.st_mode)) return std::unexpected(LibRawError::open(bfx_core::util::kNotRegularFile));
  // An empty file can be opened but holds no image, hence Unsupported and not Open.
  if (st.st_size == 0) return std::unexpected(LibRawError::unsupported("empty file"));
  return {};
}

RawResult<std::vector<std::uint8_t>> copy_bytes(std::span<const std::uint8_t> bytes) {
  try {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return std::unexpected(LibRawError::out_of_memory());
  }
}

void trim_jpeg_padding(std::vector<std::uint8_t>& jpeg) {
  const std::size_t n = jpeg.size();
  // The usual stream already ends in its end-of-image marker and needs no search.
  if (n >= 2 && jpeg[n - 2] == 0xFF && jpeg[n - 1] == 0xD9) return;
  // Searches backwards with i one past the candidate marker. Stopping at 2 keeps i - 2 from
  // wrapping and skips streams shorter than two bytes. For FF D9 00 00 FF the marker is found at i
  // = 2, the three bytes after it are padding, and two bytes remain.
  for (std::size_t i = n; i >= 2; --i) {
    if (jpeg[i - 2] == 0xFF && jpeg[i - 1] == 0xD9) {
      for (std::size_t j = i; j < n; ++j) {
        // Any other byte after the last marker may be real data, so the stream is left whole and
        // no earlier marker is tried.
        if (jpeg[j] != 0x00 && jpeg[j] != 0xFF) return;
      }
      jpeg.resize(i);
      return;
    }
  }
}

RawResult<std::vector<std::uint8_t>> to_rgb8(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t width,
                                             std::uint32_t height, int colours, int bits) {
  if (bits != 8 && bits != 16)
    return std::unexpected(LibRawError::decode(fmt::format("unsupported bit depth {}", bits)));
  if (colours != 1 && colours != 3 && colours != 4) {
    return std::unexpected(LibRawError::decode(fmt::format("unsupported channel count {}", colours)));
  }
  const std::uint64_t bytes_per_sample = static_cast<std::uint64_t>(bits / 8);
  std::uint64_t needed = 0;
  // The dimensions come from native output, so each multiplication is checked; a wrapped product
  // would let a short buffer pass the length test below. A size beyond 64 bits could never be
  // allocated, hence the out-of-memory error.
  if (__builtin_mul_overflow(bytes_per_sample, std::uint64_t{width}, &needed) ||
      __builtin_mul_overflow(needed, std::uint64_t{height}, &needed) ||
      __builtin_mul_overflow(needed, static_cast<std::uint64_t>(colours), &needed)) {
    return std::unexpected(LibRawError::out_of_memory());
  }
  // Extra bytes at the end are accepted, missing ones are not. A 2x1 image of four 16-bit channels
  // needs 2 * 2 * 1 * 4 = 16 bytes.
  if (!bytes || length < needed) {
    return std::unexpected(LibRawError::decode(fmt::format("native buffer too small: {} bytes for {}x{}x{}@{}",
                                                           bytes ? length : 0, width, height, colours, bits)));
  }
  try {
    // This layout is already the result, so it is copied in one piece.
    if (colours == 3 && bits == 8) return std::vector<std::uint8_t>(bytes, bytes + needed);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    std::vector<std::uint8_t> rgb(pixels * 3);
    // The step covers all source channels, so a fourth sample is passed over without being read.
    const std::size_t stride = static_cast<std::size_t>(colours) * bytes_per_sample;
    // The high byte of a 16-bit sample in the machine's order.
    auto sample = [&](const std::uint8_t* p) -> std::uint8_t {
      // Narrowing drops the low byte without rounding: 0xABCD becomes 0xAB.
      return bits == 8 ? *p : static_cast<std::uint8_t>(sample16(p) >> 8);
    };
    for (std::uint64_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = bytes + i * stride;
      std::uint8_t* q = rgb.data() + i * 3;
      if (colours == 1) {
        q[0] = q[1] = q[2] = sample(p);
      } else {
        for (int c = 0; c < 3; ++c) q[c] = sample(p + c * bytes_per_sample);
      }
    }
    return rgb;
  } catch (const std::bad_alloc&) {
    return std::unexpected(LibRawError::out_of_memory());
  }
}

RawResult<void> check_size(const bfx_raw_output& out) {
  // The casts are harmless for negative values, since w and h are used only after the sign test.
  // Two 31-bit factors cannot overflow the 64-bit product.
  const std::uint64_t w = static_cast<std::uint32_t>(out.width);
  const std::uint64_t h = static_cast<std::uint32_t>(out.height);
  if (out.width <= 0 || out.height <= 0) return std::unexpected(LibRawError::decode("empty image"));
  // Exactly 400 million passes, so 20000x20000 is accepted and 20001x20000 is refused.
  if (w * h > kMaxPixels) {
    return std::unexpected(LibRawError::unsupported(
        fmt::format("{}x{} exceeds the {} MP limit", out.width, out.height, kMaxPixels / 1'000'000)));
  }
  return {};
}

// Builds a text such as "unpack: Input/output error" from the stage and the code, adds the
// record's message in brackets, then picks the error kind from the code.
LibRawError map_error(int code, const bfx_raw_output& record) {
  const char* word = "call";
  switch (record.stage) {
    case BFX_RAW_STAGE_OPEN:
      word = "open";
      break;
    case BFX_RAW_STAGE_UNPACK:
      word = "unpack";
      break;
    case BFX_RAW_STAGE_PROCESS:
      word = "process";
      break;
    case BFX_RAW_STAGE_OUTPUT:
      word = "output";
      break;
    case BFX_RAW_STAGE_THUMBNAIL:
      word = "thumbnail";
      break;
    default:
      break;
  }
  std::string text = fmt::format("{}: {}", word, bfx_core::util::to_valid_utf8(bfx_raw_strerror(code)));
  // strnlen stops at the array's end even if the message has no terminator.
  const std::string_view message(record.message, strnlen(record.message, sizeof record.message));
  if (!message.empty()) text += fmt::format(" ({})", bfx_core::util::to_valid_utf8(message));

  switch (code) {
    case kCodeOutOfMemory:
    case kCodeMemPool:
      // OutOfMemory carries no text, so the one built above is dropped.
      return LibRawError::out_of_memory();
    case kCodeTooBig:
    case BFX_RAW_E_PIXEL_LIMIT:
    case kCodeUnsupportedFile:
    case kCodeNonexistentImage:
    case kCodeNotImplemented:
      return LibRawError::unsupported(std::move(text));
    case kCodeIo:
    case kCodeInputClosed:
      // The same I/O code means two things: at the open stage the file could not be read at all,
      // later its data ended early or failed, which counts as a decode error.
      return record.stage == BFX_RAW_STAGE_OPEN ? LibRawError::open(std::move(text))
                                                : LibRawError::decode(std::move(text));
    default:
      return LibRawError::decode(std::move(text));
  }
}

}  // namespace detail

RawResult<RawRgb8> decode(const std::filesystem::path& path, bool half_size, bool use_camera_wb, bool auto_bright) {
  Record record;
  auto code = call(path, record, [&](const char* p, bfx_raw_output* out) {
    return bfx_raw_decode(p, half_size, use_camera_wb, auto_bright, kMaxPixels, out);
  });
  if (!code) return std::unexpected(code.error());
  const bfx_raw_output& out = record.out;
  if (*code != 0) return std::unexpected(detail::map_error(*code, out));
  if (out.kind != BFX_RAW_KIND_BITMAP) {
    return std::unexpected(LibRawError::decode(fmt::format("unexpected output kind {}", out.kind)));
  }
  // Must come before the casts to unsigned below, which would turn a negative size into a huge
  // one.
  if (auto size = detail::check_size(out); !size) return std::unexpected(size.error());
  auto rgb = detail::to_rgb8(out.data, out.data_size, static_cast<std::uint32_t>(out.width),
                             static_cast<std::uint32_t>(out.height), out.colors, out.bits);
  if (!rgb) return std::unexpected(rgb.error());
  return RawRgb8{std::move(*rgb), static_cast<std::uint32_t>(out.width), static_cast<std::uint32_t>(out.height)};
}

RawResult<RawRgb16> decode_linear(const std::filesystem::path& path, bool half_size) {
  Record record;
  auto code = call(path, record, [&](const char* p, bfx_raw_output* out) {
    return bfx_raw_decode_linear(p, half_size, kMaxPixels, out);
  });
  if (!code) return std::unexpected(code.error());
  const bfx_raw_output& out = record.out;
  if (*code != 0) return std::unexpected(detail::map_error(*code, out));
  // The copy below reads two bytes a sample, so any other depth has to be refused here.
  if (out.kind != BFX_RAW_KIND_BITMAP || out.bits != 16) {
    return std::unexpected(
        LibRawError::decode(fmt::format("unexpected linear output: kind {}, {} bits", out.kind, out.bits)));
  }
  if (auto size = detail::check_size(out); !size) return std::unexpected(size.error());
  if (out.colors != 1 && out.colors != 3 && out.colors != 4) {
    return std::unexpected(LibRawError::decode(fmt::format("unsupported channel count {}", out.colors)));
  }
  const std::uint64_t pixels =
      std::uint64_t{static_cast<std::uint32_t>(out.width)} * static_cast<std::uint32_t>(out.height);
  // Needs no overflow check: check_size has limited pixels to 400 million, so the largest value is
  // 400 million * 4 * 2 = 3.2 billion bytes.
  const std::uint64_t needed = pixels * static_cast<std::uint64_t>(out.colors) * 2;
  if (!out.data || out.data_size < needed) return std::unexpected(LibRawError::decode("native buffer too small"));
  RawRgb16 result{{}, static_cast<std::uint32_t>(out.width), static_cast<std::uint32_t>(out.height)};
  try {
    result.pixels.resize(pixels * 3);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LibRawError::out_of_memory());
  }
  const std::size_t stride = static_cast<std::size_t>(out.colors) * 2;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = out.data + i * stride;
    std::uint16_t* q = result.pixels.data() + i * 3;
    if (out.colors == 1) {
      // A grey sample fills all three channels, so callers see RGB whatever the source had.
      q[0] = q[1] = q[2] = sample16(p);
    } else {
      for (int c = 0; c < 3; ++c) q[c] = sample16(p + c * 2);
    }
  }
  return result;
}

RawResult<std::optional<RawThumb>> thumbnail(const std::filesystem::path& path) {
  Record record;
  auto code =
      call(path, record, [&](const char* p, bfx_raw_output* out) { return bfx_raw_thumbnail(p, kMaxPixels, out); });
  if (!code) return std::unexpected(code.error());
  const bfx_raw_output& out = record.out;
  // A file without a usable thumbnail is a success with an empty optional; this test must precede
  // the general one, which would report an error.
  if (*code == kCodeNoThumbnail) return std::optional<RawThumb>{};
  if (*code != 0) return std::unexpected(detail::map_error(*code, out));
  if (auto size = detail::check_size(out); !size) return std::unexpected(size.error());
  const auto width = static_cast<std::uint32_t>(out.width);
  const auto height = static_cast<std::uint32_t>(out.height);
  if (out.kind == BFX_RAW_KIND_BITMAP) {
    auto rgb = detail::to_rgb8(out.data, out.data_size, width, height, out.colors, out.bits);
    if (!rgb) return std::unexpected(rgb.error());
    return RawThumb{std::move(*rgb), width, height, true};
  }
  if (out.kind == BFX_RAW_KIND_JPEG) {
    auto bytes = detail::copy_bytes({out.data, out.data ? static_cast<std::size_t>(out.data_size) : 0});
    if (!bytes) return std::unexpected(bytes.error());
    // Trimming works on the owned copy, because the record's bytes are const and belong to the
    // native block.
    detail::trim_jpeg_padding(*bytes);
    return RawThumb{std::move(*bytes), width, height, false};
  }
  return std::unexpected(LibRawError::decode(fmt::format("unexpected thumbnail kind {}", out.kind)));
}

}  // namespace bfx_libraw::native
