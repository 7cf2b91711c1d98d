/*
 * Turns an image file into an upright RGB picture fitted within max_edge. decode_for_display
 * chooses the route by file kind: JPEG goes through decode_jpeg_scaled, PNG, TIFF and WebP through
 * the general decoder, and RAW through embedded previews, then a thumbnail, then LibRaw's own
 * decode. JPEG and RAW decodes reserve their estimated memory in the shared budget before the
 * decoder starts and cut the reservation to the finished picture. decode_jpeg_areas decodes only
 * the wanted parts of an unscaled frame and hands everything else to decode_jpeg_scaled. Lack of
 * memory is reported apart from faults in the file.
 */
#include "core/imaging/decode.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "core/imaging/general_decoder.hpp"
#include "core/imaging/jpeg_codec.hpp"
#include "core/imaging/orient.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/file.hpp"
#include "formats/jpeg.hpp"
#include "formats/preview.hpp"
#include "formats/source.hpp"
#include "raw/native.hpp"

namespace bfx_core::imaging::decode {

namespace {

constexpr std::uint64_t kDecodeLimit = 1'073'741'824;  // 1 GiB

// Rounds up, so a partial block still counts as a pixel: 1001 at one eighth gives 126. The product
// is formed in 64 bits because a large size times eight can pass 32.
std::uint32_t ceil_eighths(std::uint32_t size, std::uint32_t eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{size} * eighths + 7) / 8);
}

// Bytes a pixel of the decoder's native output: grey 8 or 16 bits, RGB, CMYK.
std::uint64_t native_bytes(const jpeg_codec::Header& h) {
  if (h.components == 1) return h.precision > 8 ? 2 : 1;
  return static_cast<std::uint64_t>(h.components);
}

// A file's bytes in anonymous memory mapped with its pages populated at
// once: a camera JPEG is megabytes, and touching its pages one fault at a
// time costs a noticeable share of a small decode.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (data_) ::munmap(data_, capacity_);
  }
  // Room for `capacity` bytes, keeping those held; null when the memory
  // cannot be had.
  std::uint8_t* grow(std::size_t capacity) {
    // The mapping never shrinks; a smaller request gets the present block back.
    if (capacity <= capacity_) return data_;
    void* p =
        data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
              : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = capacity;
    return data_;
  }
  // Covers the size set by set_size, not the capacity, and so is empty until that call.
  std::span<const std::uint8_t> view() const { return {data_, size_}; }
  void set_size(std::size_t size) { size_ = size; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The whole file in memory. Files beyond the decoders' 1 GiB limit are
// refused before anything is read.
Result<std::unique_ptr<FileBytes>> read_whole(const std::filesystem::path& path) {
  // FileBytes can be neither copied nor moved, so it lives behind a pointer, which also lets
  // callers free the file early with reset().
  auto bytes = std::make_unique<FileBytes>();
  auto read =
      bfx_core::util::read_whole(path, detail::kMaxWholeFile, [&](std::size_t size) { return bytes->grow(size); });
  if (!read) {
    // Only NoMemory becomes the out-of-memory error. An oversized file is a decode error, and a
    // system failure leaves the switch to become an I/O error with the path.
    switch (read.error().kind) {
      case bfx_core::util::WholeReadError::Kind::TooLarge:
        return fail(CoreError::decode(fmt::format("image file too large to decode ({} MB, limit {} MB)",
                                                  read.error().size / 1048576, detail::kMaxWholeFile / 1048576)));
      case bfx_core::util::WholeReadError::Kind::NoMemory:
        return fail(budget::out_of_memory(path.string()));
      case bfx_core::util::WholeReadError::Kind::System:
        break;
    }
    return fail(CoreError::io(path, std::move(read.error().system)));
  }
  bytes->set_size(*read);
  return bytes;
}

std::optional<Size> turned(std::optional<Size> size, std::optional<std::uint16_t> orientation) {
  // Swaps the sides so that the size describes the upright picture: 6000 x 4000 becomes 4000 x
  // 6000 when the orientation turns the frame. An absent size stays absent.
  if (size && orient::turns_frame(orientation)) return Size{size->height, size->width};
  return size;
}

// The picture fitted within the edge (resized only when the size changes).
RgbPicture fitted(RgbPicture picture, std::uint32_t max_edge) {
  const Size target = resize::fit_within(picture.width, picture.height, max_edge);
  if (target == picture.size()) return picture;
  return resize::resize_rgb(std::move(picture), target.width, target.height);
}

Result<DecodedPicture> decode_jpeg_file(const std::filesystem::path& path, const bfx_formats::Metadata& metadata,
                                        std::uint32_t max_edge) {
  auto bytes = read_whole(path);
  if (!bytes) return fail(std::move(bytes.error()));
  // The metadata's orientation wins; the JPEG's own is looked up only when the metadata has none,
  // and may stay absent too.
  std::optional<std::uint16_t> orientation = metadata.orientation;
  if (!orientation) {
    if (auto info = bfx_formats::jpeg::info((*bytes)->view())) orientation = info->orientation;
  }
  auto scaled = decode_jpeg_scaled((*bytes)->view(), max_edge);
  // Empties the pointer inside the result and unmaps the file, so its bytes are gone before the
  // orientation step.
  bytes->reset();
  if (!scaled) return fail(std::move(scaled.error()));
  // The full size comes from the JPEG header, not from the scaled pixels: a 6000 x 4000 file
  // decoded to 1500 x 1000 still reports 6000 x 4000.
  return DecodedPicture{orient::apply_orientation(std::move(scaled->picture), orientation),
                        turned(Size{scaled->full_width, scaled->full_height}, orientation), PictureSource::File,
                        std::move(scaled->held), scaled->damaged};
}

Result<DecodedPicture> decode_general_file(const std::filesystem::path& path, const bfx_formats::Metadata& metadata,
                                           std::uint32_t max_edge) {
  auto bytes = read_whole(path);
  if (!bytes) return fail(std::move(bytes.error()));
  budget::Reservation held;  // the whole decoded picture, until it is fitted
  auto decoded = general::decode((*bytes)->view(), held);
  if (!decoded) {
    // The decoder's error is a text, so lack of memory is recognised by comparison with this
    // constant before the rest become decode errors.
    if (decoded.error() == general::kOutOfMemory) return fail(budget::out_of_memory(path.string()));
    return fail(CoreError::decode(decoded.error()));
  }
  // Taken now because the picture is moved away two lines below.
  const Size full = decoded->size();
  bytes->reset();
  RgbPicture picture = fitted(std::move(*decoded), max_edge);
  // Only after fitting is the large picture gone, so only now can its bytes be returned to the
  // budget.
  held.shrink_to(picture.expected_size());
  return DecodedPicture{orient::apply_orientation(std::move(picture), metadata.orientation),
                        turned(full, metadata.orientation), PictureSource::File, std::move(held)};
}

// R2: the embedded previews, in the order of preview_order; the first that
// decodes wins, whatever its size. Absent when none does.
std::optional<DecodedPicture> from_previews(const std::filesystem::path& path, bfx_formats::FileKind kind,
                                            const bfx_formats::Metadata& metadata, std::uint32_t max_edge,
                                            std::optional<Size> full_size) {
  // Failing to open the file or list its previews is no error here: an empty result sends the
  // caller on to the thumbnail and then the full decode.
  auto source = bfx_formats::FileSource::open(path);
  if (!source) return std::nullopt;
  auto previews = bfx_formats::embedded_jpegs(*source, kind);
  if (!previews) return std::nullopt;
  std::vector<Size> sizes;
  for (const auto& p : *previews) sizes.push_back({p.width, p.height});
  for (std::size_t index : detail::preview_order(sizes, max_edge)) {
    const auto& preview = (*previews)[index];
    // The length is 64-bit; one that size_t cannot hold would be cut by the cast below.
    if (preview.length > SIZE_MAX) continue;
    auto bytes = source->read_at(preview.offset, static_cast<std::size_t>(preview.length));
    // A preview that cannot be read or decoded is passed over and the next in order is tried.
    if (!bytes) continue;
    std::optional<std::uint16_t> own;
    if (auto info = bfx_formats::jpeg::info(*bytes)) own = info->orientation;
    auto scaled = decode_jpeg_scaled(*bytes, max_edge);
    if (!scaled) continue;
    std::optional<std::uint16_t> orientation = metadata.orientation;
    // The preview's own orientation counts only when the metadata gives none; 1 means upright
    // already, so it is left out.
    if (!orientation && own && *own != 1) orientation = own;
    // Reports the size of the RAW picture, not that of the preview, which may be far smaller.
    return DecodedPicture{orient::apply_orientation(std::move(scaled->picture), orientation), full_size,
                          PictureSource::EmbeddedJpeg, std::move(scaled->held), scaled->damaged};
  }
  return std::nullopt;
}

// R3: LibRaw's thumbnail, when it is large enough for the edge.
std::optional<DecodedPicture> from_thumbnail(const std::filesystem::path& path, const bfx_formats::Metadata& metadata,
                                             std::uint32_t max_edge, std::optional<Size> full_size) {
  auto thumbnail = bfx_libraw::native::thumbnail(path);
  // Two cases end here: the lookup failed, or it succeeded and found no thumbnail.
  if (!thumbnail || !*thumbnail) return std::nullopt;
  bfx_libraw::native::RawThumb& thumb = **thumbnail;
  RgbPicture picture;
  if (thumb.is_bitmap) {
    std::uint64_t needed = 0;
    // Computes width x height x 3 with overflow checks and requires that many bytes. Without them
    // a wrapped product could pass the comparison and leave a picture with too few pixels.
    if (__builtin_mul_overflow(std::uint64_t{thumb.width}, std::uint64_t{thumb.height}, &needed) ||
        __builtin_mul_overflow(needed, std::uint64_t{3}, &needed) || thumb.bytes.size() < needed) {
      return std::nullopt;
    }
    // The buffer is known to be long enough, so this only cuts surplus bytes from its end.
    thumb.bytes.resize(static_cast<std::size_t>(needed));
    picture = RgbPicture{thumb.width, thumb.height, std::move(thumb.bytes)};
  } else {
    auto scaled = decode_jpeg_scaled(thumb.bytes, max_edge);
    if (!scaled) return std::nullopt;
    picture = std::move(scaled->picture);
  }
  // The longer side must reach the edge or 1024, whichever is less: an edge of 512 needs 512, an
  // edge of 3000 needs 1024. A JPEG is measured after scaling, when a large one has already come
  // down to the edge.
  if (std::max(picture.width, picture.height) < std::min<std::uint32_t>(max_edge, 1024)) return std::nullopt;
  picture = fitted(std::move(picture), max_edge);
  return DecodedPicture{
      orient::apply_orientation(std::move(picture), metadata.orientation), full_size, PictureSource::RawThumbnail, {}};
}

Result<DecodedPicture> decode_raw_file(const std::filesystem::path& path, bfx_formats::FileKind kind,
                                       const bfx_formats::Metadata& metadata, std::uint32_t max_edge) {
  // R1: the size the metadata states, upright.
  std::optional<Size> full_size;
  // A stated size of zero counts as missing; the full size is then derived from the decode below.
  if (metadata.width && metadata.height && *metadata.width != 0 && *metadata.height != 0) {
    full_size = turned(Size{*metadata.width, *metadata.height}, metadata.orientation);
  }
  if (auto preview = from_previews(path, kind, metadata, max_edge, full_size)) return std::move(*preview);
  if (auto thumbnail = from_thumbnail(path, metadata, max_edge, full_size)) return std::move(*thumbnail);

  // R4, R5: LibRaw's own decode, already upright; its error is the result.
  const bool half = max_edge < 3001;
  // May wait for other decodes. The preview and thumbnail attempts have returned without a
  // picture, so none of their reservations is still held and the thread cannot block itself.
  budget::Reservation held =
      budget::shared().reserve(detail::raw_decode_estimate(metadata.width, metadata.height, half));
  auto raw = bfx_libraw::native::decode(path, half, true, true);
  if (!raw) {
    // Kept apart from other LibRaw errors because a lack of memory is not the file's fault.
    if (raw.error().kind() == bfx_libraw::LibRawError::Kind::OutOfMemory) {
      return fail(budget::out_of_memory(path.string()));
    }
    return fail(CoreError::decode("RAW decode failed: " + raw.error().to_string()));
  }
  // Too few bytes for the stated size are refused, which leaves the resize below with nothing to
  // do but drop surplus.
  if (raw->pixels.size() < std::uint64_t{raw->width} * raw->height * 3) {
    return fail(CoreError::decode("LibRaw returned a malformed buffer"));
  }
  // Remembered here because the pixels are moved into the fitted picture, whose size may differ.
  const Size decoded{raw->width, raw->height};
  raw->pixels.resize(std::size_t{raw->width} * raw->height * 3);
  RgbPicture picture = fitted(RgbPicture{raw->width, raw->height, std::move(raw->pixels)}, max_edge);
  // Without a stated size, a half-size result is doubled: 3000 x 2000 reports 6000 x 4000.
  if (!full_size) full_size = half ? Size{decoded.width << 1, decoded.height << 1} : decoded;
  held.shrink_to(picture.expected_size());
  return DecodedPicture{std::move(picture), full_size, PictureSource::RawDecode, std::move(held)};
}

}  // namespace

CoreError format_error(const std::filesystem::path& path, const bfx_formats::FormatError& error) {
  using K = bfx_formats::FormatError::Kind;
  // An I/O error keeps its system cause and gains the path; truncated and invalid data both count
  // as decode errors. The return after the switch serves a value that matches no case.
  switch (error.kind()) {
    case K::Io:
      return CoreError::io(path, error.source());
    case K::Unsupported:
      return CoreError::unsupported(error.text());
    case K::Truncated:
    case K::Invalid:
      return CoreError::decode(error.to_string());
  }
  return CoreError::decode(error.to_string());
}

Result<DecodedPicture> decode_for_display(const std::filesystem::path& path, bfx_formats::FileKind kind,
                                          const bfx_formats::Metadata& metadata, std::uint32_t max_edge) {
  using T = bfx_formats::FileKind::Type;
  switch (kind.type) {
    case T::Jpeg:
      return decode_jpeg_file(path, metadata, max_edge);
    case T::Png:
    case T::Tiff:
    case T::Webp:
      return decode_general_file(path, metadata, max_edge);
    case T::Heif:
      // Refused by kind alone, without opening the file.
      return fail(CoreError::unsupported(
          "HEIC/HEIF decoding is not available in this build (the system HEVC decoder is not bundled)"));
    case T::Raw:
      return decode_raw_file(path, kind, metadata, max_edge);
  }
  return fail(CoreError::unsupported("unknown file kind"));
}

namespace detail {

std::uint32_t preview_threshold(std::uint32_t max_edge) {
  // Nine tenths of the edge, so a preview slightly smaller than asked still counts as large
  // enough: an edge of 1000 accepts 900.
  const float t = static_cast<float>(max_edge) * 0.9f;
  if (t < 0.0f) return 0;
  // The bounds keep the cast defined, since converting a float outside the 32-bit range is not.
  if (t > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(t);
}

// Returns indices: first the previews that reach the threshold, smallest first, then the others,
// largest first. For an edge of 1000 and long edges 160, 1600, 800 and 6000 (areas rising
// likewise) the order is 1, 3, 2, 0, so the cheapest sufficient preview is tried before any that
// would have to be shown too small.
std::vector<std::size_t> preview_order(const std::vector<Size>& previews, std::uint32_t max_edge) {
  std::vector<std::size_t> sorted(previews.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // Compares areas in 64 bits. The sort is stable, so previews of equal area keep their file order
  // in the first group and appear reversed in the second.
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return std::uint64_t{previews[a].width} * previews[a].height <
           std::uint64_t{previews[b].width} * previews[b].height;
  });
  const std::uint32_t t = preview_threshold(max_edge);
  auto long_edge = [&](std::size_t i) { return std::max(previews[i].width, previews[i].height); };
  std::vector<std::size_t> order;
  for (std::size_t i : sorted) {
    if (long_edge(i) >= t) order.push_back(i);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (long_edge(*it) < t) order.push_back(*it);
  }
  return order;
}

std::uint64_t raw_decode_estimate(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, bool half) {
  // Unknown sizes are taken as a 100-megapixel sensor.
  const std::uint64_t pixels = width && height && *width && *height ? std::uint64_t{*width} * *height : 100'000'000;
  // The 16-bit mosaic, LibRaw's four 16-bit channels per (half-size) pixel
  // and the 8-bit RGB result.
  const std::uint64_t out_pixels = half ? pixels / 4 : pixels;
  // For 24 million pixels a full decode counts 48 + 264 = 312 million bytes, a half-size one 48 +
  // 66 = 114 million.
  return pixels * 2 + out_pixels * (8 + 3);
}

// Finds the smallest of the scales 1/8, 2/8, 4/8 and 8/8 at which at least one side reaches the
// fitted size. A 6000 x 4000 frame with edge 1500 gives 2, as a quarter is exactly 1500; edge 1600
// gives 4, and the 3000 x 2000 output is then resized.
int dct_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const Size fitted = resize::fit_within(width, height, max_edge);
  // Keeps the target at least 1, since a zero would be met by any scale.
  const std::uint32_t rw = std::clamp<std::uint32_t>(fitted.width, 1, 65535);
  const std::uint32_t rh = std::clamp<std::uint32_t>(fitted.height, 1, 65535);
  for (int s : {1, 2, 4}) {
    if (ceil_eighths(width, s) >= rw || ceil_eighths(height, s) >= rh) return s;
  }
  return 8;
}

}  // namespace detail

namespace {

// A row of the decoder's native output as RGB: CMYK as the decoder delivers
// it (Adobe's inverted form), grey (for 16-bit grey its upper byte) to three
// channels.
void native_to_rgb(const std::uint8_t* in, std::uint64_t bytes, std::uint64_t count, std::uint8_t* rgb) {
  if (bytes == 4) {
    for (std::uint64_t x = 0; x < count; ++x, in += 4, rgb += 3) {
      const unsigned k = in[3];
      // In the inverted form 255 means no ink, so colour times black over 255 is the brightness:
      // 200 with a k of 128 gives 100.
      rgb[0] = static_cast<std::uint8_t>(in[0] * k / 255);
      rgb[1] = static_cast<std::uint8_t>(in[1] * k / 255);
      rgb[2] = static_cast<std::uint8_t>(in[2] * k / 255);
    }
  } else if (bytes != 3) {
    // Picks the second byte of each 16-bit sample, its upper one in little-endian order. RGB rows
    // need no conversion and match neither branch.
    const std::uint64_t high = bytes == 2 ? 1 : 0;
    for (std::uint64_t x = 0; x < count; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = in[x * bytes + high];
  }
}

// The header, or the error every decode reports for it.
Result<jpeg_codec::Header> read_jpeg_header(jpeg_codec::Decoder& decoder, std::span<const std::uint8_t> bytes) {
  auto header = decoder.read_header(bytes);
  if (header) return std::move(*header);
  // A stream without a frame header gets its own fixed message; other header errors pass on the
  // decoder's text.
  if (header.error().no_frame) return fail(CoreError::decode("JPEG has no frame header"));
  return fail(CoreError::decode("invalid JPEG: " + header.error().message));
}

// Memory that cannot be had now is no fault of the file: the caller may
// try again later.
CoreError out_of_decode_memory(std::uint32_t w, std::uint32_t h) {
  return budget::out_of_memory(fmt::format("JPEG decode of {} x {} pixels", w, h));
}

// Refuses a decode whose memory `estimate` passes the limit, holds that
// memory in the shared budget and starts the decoder.
Result<budget::Reservation> start_within_budget(jpeg_codec::Decoder& decoder, std::uint32_t w, std::uint32_t h,
                                                std::uint64_t estimate) {
  // Tested before reserving, so a picture that is refused never waits in the queue.
  if (estimate > kDecodeLimit) {
    return fail(CoreError::decode(
        fmt::format("image too large to decode ({} x {} pixels, would need {} MB)", w, h, estimate / 1048576)));
  }
  budget::Reservation held = budget::shared().reserve(estimate);
  if (auto started = decoder.start(); !started) {
    // Asked before the general message, or a failed allocation would be reported as a damaged
    // file. Returning here also destroys the reservation and gives its bytes back.
    if (decoder.out_of_memory()) return fail(out_of_decode_memory(w, h));
    return fail(CoreError::decode("JPEG decode failed: " + started.error()));
  }
  return held;
}

}  // namespace

Result<ScaledJpeg> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, std::uint32_t max_edge) {
  jpeg_codec::Decoder decoder;
  auto header = read_jpeg_header(decoder, bytes);
  if (!header) return fail(header.error());
  const std::uint32_t w = header->width;
  const std::uint32_t h = header->height;
  const std::uint64_t b = native_bytes(*header);

  // The scale is set between reading the header and starting: it needs the frame size, and the
  // output size it returns goes into the estimate.
  auto scaled = decoder.set_scale(detail::dct_eighths(w, h, max_edge));
  if (!scaled) return fail(CoreError::decode(scaled.error()));
  const std::uint64_t ow = std::min<std::uint32_t>(scaled->width, 65535);
  const std::uint64_t oh = std::min<std::uint32_t>(scaled->height, 65535);

  // Progressive streams keep every coefficient of the frame while decoding.
  const std::uint64_t estimate = header->progressive ? 2 * std::uint64_t{w} * h * b + ow * oh * 3 : ow * oh * (b + 3);
  auto started = start_within_budget(decoder, w, h, estimate);
  if (!started) return fail(started.error());
  budget::Reservation held = std::move(*started);
  auto no_memory = [&] { return fail(out_of_decode_memory(w, h)); };
  // Rows go straight into the picture, or, when it must shrink, through the
  // resizer as they are decoded, so the full decoded frame is never held.
  const bool shrink = std::max(ow, oh) > max_edge;
  const Size target = shrink
                          ? resize::fit_within(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), max_edge)
                          : Size{static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh)};
  RgbPicture picture{target.width, target.height, {}};
  try {
    std::optional<resize::RowResizer> resizer;
    // Unshrunk rows are decoded into one row and appended: sizing the picture
    // up front would first fill all of it with zeros.
    std::vector<std::uint8_t> row_buffer;
    if (shrink) {
      resizer.emplace(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), target.width, target.height);
    } else {
      // Reserves without filling; the rows are appended below, so the vector does not reallocate
      // on the way.
      picture.pixels.reserve(ow * oh * 3);
      row_buffer.resize(ow * 3);
    }
    // Three-byte rows are decoded straight into their RGB destination and need no buffer of their
    // own.
    std::vector<std::uint8_t> native(b == 3 ? 0 : ow * b);
    for (std::uint64_t y = 0; y < oh; ++y) {
      // Each row lent by next_row is filled, converted if need be, and then handed over with
      // commit before the next is asked for.
      std::uint8_t* rgb = shrink ? resizer->next_row() : row_buffer.data();
      std::uint8_t* in = b == 3 ? rgb : native.data();
      if (auto row = decoder.read_row(in); !row) {
        if (decoder.out_of_memory()) return no_memory();
        return fail(CoreError::decode("JPEG decode failed: " + row.error()));
      }
      if (b != 3) native_to_rgb(in, b, ow, rgb);
      if (shrink) {
        resizer->commit();
      } else {
        picture.pixels.insert(picture.pixels.end(), row_buffer.begin(), row_buffer.end());
      }
    }
    if (auto finished = decoder.finish(); !finished) {
      return fail(CoreError::decode("JPEG decode failed: " + finished.error()));
    }
    if (shrink) picture = resizer->finish();
  } catch (const std::bad_alloc&) {
    // Catches allocations made on this side, such as the resizer and the row buffers, so that they
    // report the same retryable error as the decoder's own.
    return no_memory();
  }
  // Guarantees callers three bytes for each pixel of the stated size.
  if (picture.pixels.size() < std::uint64_t{picture.width} * picture.height * 3) {
    return fail(CoreError::decode("JPEG buffer size mismatch"));
  }
  // The decoder's share is given back; what remains travels with the picture and covers its pixels
  // for as long as the result is kept.
  held.shrink_to(picture.expected_size());
  return ScaledJpeg{std::move(picture), w, h, std::move(held), decoder.damaged()};
}

}  // namespace bfx_core::imaging::decode

namespace bfx_core::imaging::decode {

// The result has the full frame's size: pixels around the wanted parts stay black, so areas keep
// their frame coordinates.
Result<ScaledJpeg> decode_jpeg_areas(std::span<const std::uint8_t> bytes, std::uint32_t max_edge,
                                     const AreasOf& areas_of) {
  jpeg_codec::Decoder decoder;
  auto header = read_jpeg_header(decoder, bytes);
  if (!header) return fail(header.error());
  const std::uint32_t w = header->width;
  const std::uint32_t h = header->height;
  // A picture that is scaled is made from all of the frame.
  if (std::max(w, h) > max_edge || std::max(w, h) > 65535 || detail::dct_eighths(w, h, max_edge) != 8) {
    // Starts afresh with a new decoder. This and the two later fallbacks come before this function
    // reserves anything, so the thread does not wait while holding a reservation of its own.
    return decode_jpeg_scaled(bytes, max_edge);
  }
  // The wanted parts, each cut to the frame; one that is all of it is a whole decode.
  std::vector<PixelArea> areas;
  for (PixelArea a : areas_of(Size{w, h})) {
    // Drops empty areas and those outside the frame; it also ensures that the subtractions below
    // cannot wrap. In a frame 6000 wide, an area at x 5800 and 500 wide is cut to 200.
    if (a.x >= w || a.y >= h || a.width == 0 || a.height == 0) continue;
    a.width = std::min(a.width, w - a.x);
    a.height = std::min(a.height, h - a.y);
    if (a == PixelArea{0, 0, w, h}) return decode_jpeg_scaled(bytes, max_edge);
    areas.push_back(a);
  }
  const std::uint64_t b = native_bytes(*header);
  auto full = decoder.set_scale(8);
  if (!full) return fail(CoreError::decode(full.error()));
  // The copying below uses frame coordinates, so it is valid only when the output matches the
  // frame pixel for pixel.
  if (full->width != w || full->height != h) return decode_jpeg_scaled(bytes, max_edge);

  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Counts the whole frame even for small areas, as the picture is allocated at full size.
  const std::uint64_t estimate = header->progressive ? 2 * pixels * b + pixels * 3 : pixels * (b + 3);
  auto started = start_within_budget(decoder, w, h, estimate);
  if (!started) return fail(started.error());
  budget::Reservation held = std::move(*started);
  auto no_memory = [&] { return fail(out_of_decode_memory(w, h)); };
  auto failed = [&](const std::string& why) {
    if (decoder.out_of_memory()) return no_memory();
    return fail(CoreError::decode("JPEG decode failed: " + why));
  };

  // The wanted rows as runs, and the columns that span every area.
  std::sort(areas.begin(), areas.end(), [](const PixelArea& l, const PixelArea& r) { return l.y < r.y; });
  // Rows and columns this close to where the decoder starts or stops may
  // differ from a whole decode (the chroma upsampling's neighbours are
  // missing there), so that much more is decoded around every part kept.
  const std::uint32_t margin = 2 * decoder.block_span();
  // A band of consecutive rows to keep, without its margins.
  struct Run {
    std::uint32_t top, bottom;  // bottom exclusive
  };
  std::vector<Run> runs;
  // Start values that the first area replaces. One column range serves all runs because the
  // columns are cropped once, before any row is read.
  std::uint32_t left = w, right = 0;
  for (const PixelArea& a : areas) {
    left = std::min(left, a.x);
    right = std::max(right, a.x + a.width);
    // Runs whose margins would meet are decoded as one.
    if (!runs.empty() && a.y <= runs.back().bottom + 2 * margin) {
      // The areas are sorted by top, so comparing with the last run is enough. The max matters
      // when an area lies inside the run: rows 100 to 900 followed by 200 to 300 must still end at
      // 900. With a margin of 32, a run ending at 500 absorbs an area starting at 560 but not one
      // at 570.
      runs.back().bottom = std::max(runs.back().bottom, a.y + a.height);
    } else {
      runs.push_back(Run{a.y, a.y + a.height});
    }
  }

  RgbPicture picture{w, h, {}};
  try {
    // Filled with zeros because only parts are written later; the rest must be black, not
    // undefined.
    picture.pixels.assign(pixels * 3, 0);
    // No wanted area touches the frame, so a black picture is returned without reading a row.
    if (runs.empty()) {
      held.shrink_to(picture.expected_size());
      return ScaledJpeg{std::move(picture), w, h, std::move(held)};
    }
    // With left 100, right 400 and a margin of 32, from is 68 and span 364. Both ends are held
    // inside the frame.
    std::uint32_t from = left >= margin ? left - margin : 0;
    std::uint32_t span = std::min<std::uint64_t>(std::uint64_t{right} + margin, w) - from;
    if (from > 0 || span < w) {
      // Must come before the first row is read. The buffers and offsets that follow use from and
      // span as they stand after this call, so keep them below it.
      if (auto cropped = decoder.crop_columns(from, span); !cropped) return failed(cropped.error());
    }
    std::vector<std::uint8_t> native(std::uint64_t{span} * b);
    std::vector<std::uint8_t> rgb(b == 3 ? 0 : std::uint64_t{span} * 3);
    const std::uint64_t row_bytes = std::uint64_t{w} * 3;
    // Byte offsets within a cropped row: in the example above, the first 96 bytes are margin and
    // the next 900 are kept.
    const std::uint64_t kept_from = std::uint64_t{left - from} * 3, kept_bytes = std::uint64_t{right - left} * 3;
    for (const Run& run : runs) {
      // The decoder only moves forward, so a margin cannot begin before the next unread row.
      const std::uint32_t first = std::max(run.top >= margin ? run.top - margin : 0, decoder.next_row());
      if (first > decoder.next_row()) {
        if (auto skipped = decoder.skip_rows(first - decoder.next_row()); !skipped) return failed(skipped.error());
      }
      const std::uint32_t end =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{run.bottom} + margin, h));
      while (decoder.next_row() < end) {
        // Noted before read_row, which advances next_row past the row being read.
        const std::uint32_t y = decoder.next_row();
        if (auto row = decoder.read_row(native.data()); !row) return failed(row.error());
        // Margin rows are decoded only for the sake of their neighbours and are dropped here,
        // before any conversion.
        if (y < run.top || y >= run.bottom) continue;
        const std::uint8_t* source = native.data();
        if (b != 3) {
          native_to_rgb(native.data(), b, span, rgb.data());
          source = rgb.data();
        }
        // Copies the range spanning all areas, so pixels that lie between two areas side by side
        // are filled in too.
        std::copy_n(source + kept_from, kept_bytes, picture.pixels.data() + y * row_bytes + std::uint64_t{left} * 3);
      }
    }
    // The rest of the frame is left unread: the decoder is dropped unfinished.
  } catch (const std::bad_alloc&) {
    // Reached when the picture or a row buffer cannot be allocated; the reservation is given back
    // on return.
    return no_memory();
  }
  held.shrink_to(picture.expected_size());
  return ScaledJpeg{std::move(picture), w, h, std::move(held), decoder.damaged()};
}

}  // namespace bfx_core::imaging::decode
