/*
 * Turns the bytes of a PNG, TIFF, WebP or JPEG file into an 8-bit picture, as RGB or with its
 * alpha kept, and extracts the ICC profile of the first three. The public functions choose a
 * reader by the leading bytes and turn std::bad_alloc into an error or an empty result. The PNG,
 * TIFF and WebP readers take the sides from the header, have within_limit check and reserve the
 * memory, and only then allocate pixels; JPEG goes to decode_jpeg_scaled, which reserves for
 * itself. The reservation reaches the caller through `held`. Orientation tags are not applied to
 * TIFF rows.
 */
#include "core/imaging/general_decoder.hpp"

#include <fmt/format.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/imaging/decode.hpp"

namespace bfx_core::imaging::general {

namespace {

using Outcome = std::expected<RgbPicture, std::string>;

// The length is compared first, so input shorter than the prefix, or empty, gives false without
// being read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

enum class Container { Png, Tiff, Webp, Jpeg, Unknown };

// The container the leading bytes announce (BigTIFF counts as TIFF).
Container sniff(std::span<const std::uint8_t> bytes) {
  // The whole eight-byte signature is compared, including its line-ending bytes, so a file damaged
  // by text-mode conversion does not pass as PNG.
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Container::Png;
  // Both byte orders are listed: II files store the version number low byte first, MM files high
  // byte first. 42 is classic TIFF, 43 BigTIFF.
  if (starts_with(bytes, {'I', 'I', 42, 0}) || starts_with(bytes, {'M', 'M', 0, 42}) ||
      starts_with(bytes, {'I', 'I', 43, 0}) || starts_with(bytes, {'M', 'M', 0, 43})) {
    return Container::Tiff;
  }
  // RIFF also wraps other formats such as WAV and AVI, so the form type at bytes 8 to 11 decides;
  // bytes 4 to 7 hold a length and are skipped. The size test comes first because the indexing is
  // unchecked.
  if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) && bytes[8] == 'W' && bytes[9] == 'E' &&
      bytes[10] == 'B' && bytes[11] == 'P') {
    return Container::Webp;
  }
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return Container::Jpeg;
  return Container::Unknown;
}

// Every buffer the decode needs, checked against the limit before any is
// made, then reserved in the shared decode budget (waiting for it).
std::expected<void, std::string> within_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                              budget::Reservation& held) {
  const std::uint64_t needed = width * height * bytes_per_pixel;
  // Dividing the product back reveals a wrapped 64-bit multiplication: after a wrap the quotient
  // is smaller than the height. A zero width is let through, since the product is then 0 and
  // cannot be divided by it.
  if (width != 0 && needed / width / bytes_per_pixel != height) return std::unexpected("image dimensions overflow");
  // For example, 60000 x 50000 pixels at 3 bytes need 9,000,000,000 bytes, which the message gives
  // as 8583 MB. The test precedes the reservation, so a refused picture does not wait for the
  // budget.
  if (needed > kAllocationLimit) {
    return std::unexpected(fmt::format("memory limit exceeded: {} x {} pixels would need {} MB (limit {} MB)", width,
                                       height, needed / 1048576, kAllocationLimit / 1048576));
  }
  budget::shared().reserve_into(held, needed);
  return {};
}

// ---- PNG (libpng reports errors by longjmp through the frames below) ----

struct PngInput {
  // The bytes are borrowed from the caller and must outlive the read. The struct serves as
  // libpng's I/O pointer and its error pointer at once, so the read callback finds its position
  // and the error callback its message buffer here.
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char message[256];
};

extern "C" void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // `pos` stays at or below `size`, so the subtraction cannot wrap, whereas pos + n might.
  // png_error does not return: it ends in png_on_error's longjmp, and the copy below is not
  // reached.
  if (n > in->size - in->pos) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

// Must not return, as libpng relies on its error handler to leave. The text is copied into the
// PngInput first, cut to 255 characters, because the jump abandons the frames that may hold it.
// Control resumes at the latest setjmp, whose function then returns false.
extern "C" void png_on_error(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(in->message, sizeof in->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

// With no handler given, libpng would print its warnings to stderr; this one drops them and lets
// the decode go on.
extern "C" void png_on_warning(png_structp, png_const_charp) {}

// Describes the rows libpng will deliver after the requested conversions, not the rows as the file
// stores them. It has no destructor, so a longjmp past it skips no cleanup.
struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  int passes;
  std::size_t row_bytes;
};

// Reads up to the picture data and sets up conversion to 8-bit RGB. It is a function of its own so
// that the setjmp frame holds only plain values: a longjmp over C++ objects with destructors would
// be undefined behaviour. On false the reason is in the PngInput.
bool png_header(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // no limit on the sides; memory is checked instead
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colour = png_get_color_type(png, info);
  // The conversions must be requested after png_read_info, which supplies the colour type, and
  // before png_read_update_info, which fixes the output layout. Expanding turns a palette into RGB
  // and lifts 1, 2 and 4-bit grey to 8 bits.
  png_set_expand(png);
  // Scales instead of cutting off the low byte: the 16-bit sample 255 becomes 1, where truncation
  // would give 0.
  if (depth == 16) png_set_scale_16(png);
  png_set_strip_alpha(png);
  // Only grey needs this step, since palette pictures are already RGB after the expansion.
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // One pass for an ordinary picture, seven for an Adam7 interlaced one. It has to be called
  // before png_read_update_info.
  layout->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  // Read after the update, so it counts the converted rows; the callers compare it with the row
  // size they expect.
  layout->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Needs its own setjmp, because the one in the header function became invalid when that function
// returned. `out` must have room for height rows of stride bytes and belongs to the caller, so a
// jump leaves it intact for normal destruction.
bool png_rows(png_structp png, std::uint8_t* out, std::size_t stride, png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass writes to the same rows again: libpng fills in only the pixels of that pass and
    // leaves those of earlier passes, so the buffer must not be cleared or swapped in between.
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out + y * stride, nullptr);
  }
  return true;
}

// libpng's read and info structs over bytes in memory, destroyed together.
// It stays in place: libpng keeps the address of its input.
struct PngRead {
  PngInput input;
  png_structp png = nullptr;
  png_infop info = nullptr;

  // If either libpng struct cannot be made, its pointer stays null and ready() reports it. The
  // constructor does not throw for this.
  explicit PngRead(std::span<const std::uint8_t> bytes) : input{bytes.data(), bytes.size(), 0, {}} {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_on_error, png_on_warning);
    if (!png) return;
    info = png_create_info_struct(png);
    png_set_read_fn(png, &input, png_read_bytes);
  }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;
  ~PngRead() {
    // A missing info struct is passed as null, which covers the case where only the read struct
    // was created.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  bool ready() const { return png && info; }
};

Outcome decode_png(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  PngRead read(bytes);
  if (!read.ready()) return std::unexpected("out of memory");
  png_structp png = read.png;
  png_infop info = read.info;
  PngInput& input = read.input;

  PngLayout layout{};
  if (!png_header(png, info, &layout)) return std::unexpected(std::string(input.message));
  if (auto ok = within_limit(layout.width, layout.height, 3, held); !ok) return std::unexpected(ok.error());
  // Rows are written without gaps and read by others as width x 3 bytes, so any other row size is
  // refused before the buffer is made. A row of 100 pixels must be exactly 300 bytes.
  if (layout.row_bytes != std::size_t{layout.width} * 3) return std::unexpected("unexpected PNG row layout");
  RgbPicture picture{layout.width, layout.height, std::vector<std::uint8_t>(layout.row_bytes * layout.height)};
  // A file that breaks off in the middle gives an error; the rows already read are discarded with
  // the local picture.
  if (!png_rows(png, picture.pixels.data(), layout.row_bytes, layout.height, layout.passes)) {
    return std::unexpected(std::string(input.message));
  }
  return picture;
}

// The iCCP chunk: only the chunks before the picture data are read.
bool png_icc(png_structp png, png_infop info, std::vector<std::uint8_t>* out) {
  // The vector lives in the caller's frame, reached by pointer, so that a libpng error jumping
  // back here skips no destructor.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == 0 || !profile) return false;
  // The profile still belongs to the info struct, so it is copied before PngRead destroys that
  // struct.
  out->assign(profile, profile + length);
  return true;
}

std::optional<std::vector<std::uint8_t>> icc_of_png(std::span<const std::uint8_t> bytes) {
  PngRead read(bytes);
  std::vector<std::uint8_t> profile;
  if (!read.ready() || !png_icc(read.png, read.info, &profile)) return std::nullopt;
  return profile;
}

// ---- TIFF (libtiff returns errors; its handlers only record the text) ----

struct TiffInput {
  // The bytes are borrowed from the caller. `pos` may lie beyond `size`, since seeking is not
  // limited; tiff_read deals with that. `error` stays empty until libtiff reports something.
  const std::uint8_t* data;
  tmsize_t size;
  toff_t pos;
  std::string error;
};

extern "C" tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  // Reading at or past the end gives 0 bytes. The comparison must come before the subtraction
  // below, which would otherwise turn negative.
  if (n <= 0 || in->pos >= static_cast<toff_t>(in->size)) return 0;
  const tmsize_t left = in->size - static_cast<tmsize_t>(in->pos);
  // A short count is how libtiff learns that the data ended: with 100 bytes, position 90 and 64
  // requested, it gets 10.
  const tmsize_t count = n < left ? n : left;
  std::memcpy(out, in->data + in->pos, static_cast<std::size_t>(count));
  in->pos += static_cast<toff_t>(count);
  return count;
}
// libtiff refuses to open a file without a write callback, even for reading, so this one exists
// and reports nothing written.
extern "C" tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
extern "C" toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = in->pos;
  if (whence == SEEK_END) base = static_cast<toff_t>(in->size);
  // Offsets are unsigned, and a backward seek works through wraparound: 8 before the end of 100
  // bytes arrives as 2^64 - 8, and the sum is 92. SEEK_SET keeps the base at 0.
  in->pos = base + offset;
  return in->pos;
}
// There is nothing to close, as the bytes belong to the caller; 0 reports success.
extern "C" int tiff_close(thandle_t) { return 0; }
extern "C" toff_t tiff_size(thandle_t h) { return static_cast<toff_t>(static_cast<TiffInput*>(h)->size); }
// Returning 0 says that the input cannot be mapped, so libtiff goes through tiff_read.
extern "C" int tiff_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiff_unmap(thandle_t, void*, toff_t) {}

extern "C" int tiff_on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* in = static_cast<TiffInput*>(user);
  // Only the first error is kept, because later ones tend to be consequences of it. Its formatted
  // text is cut to 511 characters.
  if (in->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    in->error = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
  }
  return 1;  // handled: nothing reaches libtiff's global handler (stderr)
}
extern "C" int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// ---- TIFF samples that libtiff's RGBA reader refuses: floating point (16,
// 32 and 64 bits) and 32-bit unsigned integers, read block by block. ----

// Round to nearest, halves up, after clamping to 0..1; NaN gives 0.
std::uint8_t unit_to_8(double v) {
  // The negated form matters: every comparison with NaN is false, so NaN ends here too, while a
  // test for v <= 0 would let it through to the integer cast.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  // 0.5 gives 127.5 + 0.5 = 128. Since v is below 1 here, the sum stays under 256 and the cast
  // cannot overflow.
  return static_cast<std::uint8_t>(v * 255.0 + 0.5);
}

// Unpacks an IEEE half: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3C00 has exponent 15 and
// mantissa 0, so it gives 1024 x 2^(15 - 25) = 1.0. Exponent 0 marks subnormals, which lack the
// implicit 0x400 bit; exponent 31 marks infinity or NaN.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1;
  const std::uint32_t exponent = (h >> 10) & 0x1F;
  const std::uint32_t mantissa = h & 0x3FF;
  float magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    magnitude = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

// One sample (already in the machine's byte order) as 8 bits.
std::uint8_t sample_to_8(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
  // The format and size are not checked here: a float that is neither 16 nor 32 bits is taken as
  // 64, and anything else as a 32-bit unsigned integer. needs_own_reader and the size test in
  // decode_tiff_deep let nothing else through. memcpy is used because a sample's address need not
  // be aligned.
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits == 16) {
      std::uint16_t h;
      std::memcpy(&h, p, 2);
      return unit_to_8(half_to_float(h));
    }
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return unit_to_8(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return unit_to_8(d);
  }
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  // v × 255 / (2^32 − 1) rounded to nearest, in integers.
  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  // Adding half the divisor rounds to nearest, with both sides doubled to keep that half whole.
  // For v = 2^31 the division yields 128; the largest v yields 255. The product needs about 41
  // bits, hence the 64-bit arithmetic.
  return static_cast<std::uint8_t>((std::uint64_t{v} * 255 * 2 + kMax) / (2 * kMax));
}

// The branch point for both decode_tiff and tiff_alpha. Floats of every size count, so that an odd
// one such as 24 bits is refused by decode_tiff_deep with a message naming its size.
bool needs_own_reader(std::uint16_t format, std::uint16_t bits) {
  return format == SAMPLEFORMAT_IEEEFP || (format == SAMPLEFORMAT_UINT && bits == 32);
}

// Expects non-zero sides that decode_tiff has already passed through within_limit. It reads one
// strip or tile at a time into a reused block and converts each sample straight into the RGB
// picture, so the deep samples are not held for the whole image.
Outcome decode_tiff_deep(TIFF* tif, TiffInput& input, std::uint32_t width, std::uint32_t height, std::uint16_t format,
                         std::uint16_t bits) {
  auto failure = [&](const char* fallback) {
    return std::unexpected(input.error.empty() ? std::string(fallback) : input.error);
  };
  if (format == SAMPLEFORMAT_IEEEFP && bits != 16 && bits != 32 && bits != 64) {
    return std::unexpected(fmt::format("unsupported TIFF floating-point sample size: {} bits", bits));
  }
  std::uint16_t spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // Stays 0 for every layout not handled, such as white-is-zero grey or CMYK, which is then
  // refused. Samples beyond the colours, for instance alpha, are allowed and skipped.
  int colours = 0;
  if (photometric == PHOTOMETRIC_MINISBLACK && spp >= 1) colours = 1;
  if (photometric == PHOTOMETRIC_RGB && spp >= 3) colours = 3;
  if (colours == 0) {
    return std::unexpected(
        fmt::format("unsupported TIFF layout: photometric {} with {} samples of {} bits", photometric, spp, bits));
  }

  const bool separate = planar == PLANARCONFIG_SEPARATE;
  const std::size_t sample_bytes = bits / 8;
  // Counted in samples: interleaved 32-bit float RGBA has a stride of 4 samples, or 16 bytes, of
  // which the first 12 are used. In separate planes, neighbouring samples belong to neighbouring
  // pixels.
  const std::size_t pixel_stride = separate ? 1 : spp;
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t block_width = width, block_height = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_height);
    // An absent tag defaults to 2^32 - 1 rows, meaning one strip for the whole image, so the value
    // is cut to the height.
    if (block_height == 0 || block_height > height) block_height = height;
  }
  if (block_width == 0 || block_height == 0) return std::unexpected("TIFF image has no block size");
  const std::uint64_t block_bytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  const std::uint64_t needed_block = std::uint64_t{block_width} * block_height * pixel_stride * sample_bytes;
  // The loops below index the block by these dimensions, so the size libtiff computes must cover
  // them; otherwise rows would be read beyond the buffer.
  if (block_bytes == 0 || block_bytes < needed_block) return failure("unexpected TIFF block size");
  // One block of samples and the RGB result (the sides are already known to fit).
  const std::uint64_t needed = block_bytes + std::uint64_t{width} * height * 3;
  // The block size follows from tags in the file and can be huge even for a small picture. It is
  // also tested alone because a value near 2^64 could wrap the sum to something small.
  if (block_bytes > kAllocationLimit || needed > kAllocationLimit) {
    return std::unexpected(fmt::format("memory limit exceeded: {} x {} pixels would need {} MB (limit {} MB)", width,
                                       height, std::max(needed, block_bytes) / 1048576, kAllocationLimit / 1048576));
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(block_bytes));

  RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // Separate planes are visited once per colour, and any alpha plane is left unread. Interleaved
  // data needs a single round.
  const std::uint32_t planes = separate ? static_cast<std::uint32_t>(colours) : 1;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y0 = 0; y0 < height; y0 += block_height) {
      // Strips are as wide as the picture, so this loop runs once for them; for tiles it walks
      // along the row.
      for (std::uint32_t x0 = 0; x0 < width; x0 += block_width) {
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(plane)),
                                        block.data(), static_cast<tmsize_t>(block_bytes))
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(plane)),
                                         block.data(), static_cast<tmsize_t>(block_bytes));
        if (got < 0) return failure("TIFF decode failed");
        // Tiles may hang over the right and bottom edges: a picture 100 wide in 64-wide tiles
        // takes 36 columns from the second. The bytes required below are therefore the full rows
        // but the last, plus just the used columns of the last.
        const std::uint32_t rows = std::min(block_height, height - y0);
        const std::uint32_t columns = std::min(block_width, width - x0);
        // A short last strip holds only its own rows.
        if (static_cast<std::uint64_t>(got) <
            (std::uint64_t{rows - 1} * block_width + columns) * pixel_stride * sample_bytes) {
          return failure("TIFF data is truncated");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          // Steps by the full block width, not by `columns`, because the padding of an edge tile
          // is present in the data.
          const std::uint8_t* in = block.data() + std::size_t{r} * block_width * pixel_stride * sample_bytes;
          std::uint8_t* out = picture.pixels.data() + ((std::size_t{y0} + r) * width + x0) * 3;
          for (std::uint32_t x = 0; x < columns; ++x, in += pixel_stride * sample_bytes, out += 3) {
            if (colours == 1) {
              out[0] = out[1] = out[2] = sample_to_8(in, format, bits);
            } else if (separate) {
              // Fills one channel of each pixel per round, so the picture is complete only after
              // the third plane.
              out[plane] = sample_to_8(in, format, bits);
            } else {
              for (int c = 0; c < 3; ++c) out[c] = sample_to_8(in + c * sample_bytes, format, bits);
            }
          }
        }
      }
    }
  }
  return picture;
}

// A TIFF opened over bytes in memory with the allocation limit and our error
// handlers, closed on scope exit. It stays in place: libtiff keeps the
// address of its input.
struct TiffOpen {
  TiffInput input;
  TIFF* tif = nullptr;

  // On failure `tif` stays null and `input.error` holds the reason if libtiff gave one, so users
  // test `tif` first.
  explicit TiffOpen(std::span<const std::uint8_t> bytes)
      : input{bytes.data(), static_cast<tmsize_t>(bytes.size()), 0, {}} {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
      input.error = "out of memory";
      return;
    }
    // Makes libtiff itself refuse a single allocation above the limit, which it might otherwise
    // attempt on the strength of a size stated in the file.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kAllocationLimit));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, &input);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, &input);
    tif = TIFFClientOpenExt("image", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                            tiff_unmap, options);
    // The settings are taken over during the open, so the options can go whether or not it
    // succeeded.
    TIFFOpenOptionsFree(options);
  }
  TiffOpen(const TiffOpen&) = delete;
  TiffOpen& operator=(const TiffOpen&) = delete;
  ~TiffOpen() {
    // Runs before the members are destroyed, so callbacks made while closing still find a live
    // `input`.
    if (tif) TIFFClose(tif);
  }
};

Outcome decode_tiff(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  TiffOpen opened(bytes);
  TiffInput& input = opened.input;
  TIFF* tif = opened.tif;
  auto failure = [&](const char* fallback) {
    return std::unexpected(input.error.empty() ? std::string(fallback) : input.error);
  };
  if (!tif) return failure("not a readable TIFF file");

  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // A missing size tag leaves its variable at 0, so absent and zero sizes are both refused here,
  // before any division or allocation uses them.
  if (width == 0 || height == 0) return failure("TIFF image has no size");
  // The RGBA raster and the RGB result.
  if (auto ok = within_limit(width, height, 4 + 3, held); !ok) return std::unexpected(ok.error());

  std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  // Comes after the limit check because decode_tiff_deep relies on it.
  if (needs_own_reader(format, bits)) return decode_tiff_deep(tif, input, width, height, format, bits);

  // libtiff's RGBA reader multiplies colour by an unassociated alpha; alpha
  // is to be dropped, not composited, so it is declared associated, which
  // the reader passes through unchanged.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) && extra_count > 0 &&
      extra_types[0] == EXTRASAMPLE_UNASSALPHA) {
    // Copied because `extra_types` points into libtiff's own storage, which setting the tag
    // replaces. The change affects only the open directory in memory, not the file's bytes.
    std::vector<std::uint16_t> types(extra_types, extra_types + extra_count);
    types[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra_count, types.data());
  }

  char message[1024] = {0};
  TIFFRGBAImage image;
  // The argument 1 asks libtiff to stop at the first bad block, so corrupt data fails the decode
  // instead of leaving part of the raster unfilled. The message buffer has the 1024 bytes libtiff
  // requires.
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message)) {
    return std::unexpected(message[0] ? std::string(message) : input.error);
  }
  // The rows as stored: the file's orientation tag is not applied here.
  image.req_orientation = image.orientation;
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // The result is kept and tested only after TIFFRGBAImageEnd, so the image's tables are freed
  // whether the read succeeded or not.
  const int ok = TIFFRGBAImageGet(&image, raster.data(), width, height);
  TIFFRGBAImageEnd(&image);
  if (!ok) return failure("TIFF decode failed");

  RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t abgr : raster) {
    *out++ = static_cast<std::uint8_t>(TIFFGetR(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetG(abgr));
    *out++ = static_cast<std::uint8_t>(TIFFGetB(abgr));
  }
  return picture;
}

std::optional<std::vector<std::uint8_t>> icc_of_tiff(std::span<const std::uint8_t> bytes) {
  TiffOpen opened(bytes);
  TIFF* tif = opened.tif;
  if (!tif) return std::nullopt;
  std::uint32_t length = 0;
  void* profile = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) || !profile) return std::nullopt;
  const auto* begin = static_cast<const std::uint8_t*>(profile);
  // Copied while the file is still open, because the profile's memory is libtiff's and goes when
  // `opened` is destroyed.
  return std::vector<std::uint8_t>(begin, begin + length);
}

// ---- WebP ----

const char* webp_status(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP data is truncated";
    default:
      return "WebP decode failed";
  }
}

Outcome decode_webp(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  WebPBitstreamFeatures features;
  // Parses only the headers, which gives the sides and flags before any pixel memory is committed.
  if (VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK) {
    return std::unexpected(webp_status(status));
  }
  if (features.has_animation) return std::unexpected("animated WebP is not supported");
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  // The RGB result, and the ARGB plane a lossless stream decodes into.
  if (auto ok = within_limit(width, height, 3 + 4, held); !ok) return std::unexpected(ok.error());
  RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // The call returns null without a reason, hence the fixed text. The cast fits: even the widest
  // canvas a WebP header can state, 2^24 pixels, makes rows of 50,331,648 bytes. Alpha is dropped,
  // not blended.
  if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), picture.pixels.data(), picture.pixels.size(),
                         static_cast<int>(width * 3))) {
    return std::unexpected("WebP decode failed");
  }
  return picture;
}

std::optional<std::vector<std::uint8_t>> icc_of_webp(std::span<const std::uint8_t> bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    out.emplace(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    // The iterator points into the demuxer's data, so the order is copy, release the iterator,
    // then delete the demuxer.
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return out;
}

Outcome decode_jpeg(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  // decode_jpeg_scaled waits for a reservation of its own; an older one kept here would take away
  // from the budget it is waiting for.
  held.release();
  auto decoded = decode::decode_jpeg_scaled(bytes, 0xFFFFFFFFu);
  if (!decoded) {
    // Mapped to the same text that decode() gives for std::bad_alloc, so running out of memory
    // reads alike for all formats.
    if (budget::is_out_of_memory(decoded.error())) return std::unexpected(std::string(kOutOfMemory));
    return std::unexpected(decoded.error().text());
  }
  // The reservation moves along with the picture, so the memory stays counted for as long as the
  // caller keeps `held`.
  held = std::move(decoded->held);
  return std::move(decoded->picture);
}

}  // namespace

// For callers that do not track the budget: the reservation covers the decode and ends on return,
// although the picture lives on.
std::expected<RgbPicture, std::string> decode(std::span<const std::uint8_t> bytes) {
  budget::Reservation held;
  return decode(bytes, held);
}

std::expected<RgbPicture, std::string> decode(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  // Any earlier reservation is given back first, so that `held` does not count an old picture
  // while the new one waits for budget.
  held.release();
  try {
    switch (sniff(bytes)) {
      case Container::Png:
        return decode_png(bytes, held);
      case Container::Tiff:
        return decode_tiff(bytes, held);
      case Container::Webp:
        return decode_webp(bytes, held);
      case Container::Jpeg:
        return decode_jpeg(bytes, held);
      case Container::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    // The picture was destroyed as the exception unwound, so its share is returned at once instead
    // of when the caller drops `held`.
    held.release();
    return std::unexpected(std::string(kOutOfMemory));
  }
  return std::unexpected("The image format could not be determined");
}

// Absent, unreadable and empty profiles all give nullopt, as does any JPEG. No decode budget is
// reserved, since no pixels are decoded.
std::optional<std::vector<std::uint8_t>> icc_profile(std::span<const std::uint8_t> bytes) {
  std::optional<std::vector<std::uint8_t>> profile;
  try {
    switch (sniff(bytes)) {
      case Container::Png:
        profile = icc_of_png(bytes);
        break;
      case Container::Tiff:
        profile = icc_of_tiff(bytes);
        break;
      case Container::Webp:
        profile = icc_of_webp(bytes);
        break;
      case Container::Jpeg:
      case Container::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (profile && profile->empty()) return std::nullopt;
  return profile;
}

// ---- Pictures that keep their alpha channel ----

namespace {

using AlphaOutcome = std::expected<std::optional<RgbaPicture>, std::string>;

// Works like png_header but keeps the alpha. Transparency counts whether it is a full channel or a
// tRNS chunk, which names transparent palette entries or one transparent colour.
bool png_alpha_header(png_structp png, png_infop info, bool* has_alpha, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  *has_alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Success with `has_alpha` false leaves `layout` unfilled, so the caller must test the flag
  // before using it.
  if (!*has_alpha) return true;
  png_set_expand(png);  // palette and grey to 8 bits, a transparent colour to alpha
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  layout->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  layout->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Has three outcomes: a picture, an error, or nullopt for a readable file without transparency.
// The last is decided before any memory is reserved.
AlphaOutcome png_alpha(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  PngRead read(bytes);
  if (!read.ready()) return std::unexpected("out of memory");
  PngLayout layout{};
  bool has_alpha = false;
  if (!png_alpha_header(read.png, read.info, &has_alpha, &layout))
    return std::unexpected(std::string(read.input.message));
  if (!has_alpha) return std::nullopt;
  if (auto ok = within_limit(layout.width, layout.height, 4, held); !ok) return std::unexpected(ok.error());
  if (layout.row_bytes != std::size_t{layout.width} * 4) return std::unexpected("unexpected PNG row layout");
  RgbaPicture picture{layout.width, layout.height, std::vector<std::uint8_t>(layout.row_bytes * layout.height)};
  if (!png_rows(read.png, picture.pixels.data(), layout.row_bytes, layout.height, layout.passes)) {
    return std::unexpected(std::string(read.input.message));
  }
  return picture;
}

AlphaOutcome tiff_alpha(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  TiffOpen opened(bytes);
  TIFF* tif = opened.tif;
  if (!tif) return std::unexpected(opened.input.error.empty() ? "not a readable TIFF file" : opened.input.error);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) || extra_count == 0) return std::nullopt;
  // Taken by value before the tag is rewritten below: the pixel loop still needs to know how the
  // file stored its alpha. Only the first extra sample is considered, and one of unspecified kind
  // does not count as alpha.
  const std::uint16_t kind = extra_types[0];
  if (kind != EXTRASAMPLE_UNASSALPHA && kind != EXTRASAMPLE_ASSOCALPHA) return std::nullopt;
  std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  // Floating-point and 32-bit samples have only the colour reader.
  if (needs_own_reader(format, bits)) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return std::unexpected("TIFF image has no size");
  // Four bytes a pixel suffice, against seven in decode_tiff, because libtiff's raster is written
  // into the picture's own buffer.
  if (auto ok = within_limit(width, height, 4, held); !ok) return std::unexpected(ok.error());
  // The RGBA reader multiplies colour by an unassociated alpha; declared
  // associated, the samples come through as stored.
  if (kind == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> types(extra_types, extra_types + extra_count);
    types[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extra_count, types.data());
  }
  char message[1024] = {0};
  TIFFRGBAImage image;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message)) {
    return std::unexpected(message[0] ? std::string(message) : opened.input.error);
  }
  image.req_orientation = image.orientation;
  // Each ABGR word is written in place as R, G, B, A bytes.
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  auto* raster = reinterpret_cast<std::uint32_t*>(picture.pixels.data());
  const int ok = TIFFRGBAImageGet(&image, raster, width, height);
  TIFFRGBAImageEnd(&image);
  if (!ok) return std::unexpected(opened.input.error.empty() ? "TIFF decode failed" : opened.input.error);
  std::uint8_t* px = picture.pixels.data();
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i, px += 4) {
    std::uint32_t abgr;
    // Source and destination are the same four bytes, so the whole word is copied out before any
    // of them is overwritten.
    std::memcpy(&abgr, px, 4);
    std::uint32_t r = TIFFGetR(abgr), g = TIFFGetG(abgr), b = TIFFGetB(abgr);
    const std::uint32_t a = TIFFGetA(abgr);
    if (kind == EXTRASAMPLE_ASSOCALPHA) {  // stored premultiplied
      // Undoes the premultiplication, rounded to nearest: colour 64 at alpha 128 gives (16320 +
      // 64) / 128 = 128. A colour above its alpha is capped at 255, and alpha 0 gives black
      // instead of a division by zero.
      const auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      r = straight(r), g = straight(g), b = straight(b);
    }
    px[0] = static_cast<std::uint8_t>(r);
    px[1] = static_cast<std::uint8_t>(g);
    px[2] = static_cast<std::uint8_t>(b);
    px[3] = static_cast<std::uint8_t>(a);
  }
  return picture;
}

AlphaOutcome webp_alpha(std::span<const std::uint8_t> bytes, budget::Reservation& held) {
  WebPBitstreamFeatures features;
  if (VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK) {
    return std::unexpected(webp_status(status));
  }
  if (features.has_animation) return std::unexpected("animated WebP is not supported");
  if (!features.has_alpha) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  // Four bytes for the RGBA result and four for the ARGB plane of a lossless stream.
  if (auto ok = within_limit(width, height, 4 + 4, held); !ok) return std::unexpected(ok.error());
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // This variant delivers straight alpha, so the colours need no division as in tiff_alpha.
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.pixels.data(), picture.pixels.size(),
                          static_cast<int>(width * 4))) {
    return std::unexpected("WebP decode failed");
  }
  return picture;
}

}  // namespace

// nullopt means there is no alpha to keep, and it also covers JPEG and unrecognised data, which is
// not an error here as it is in decode().
std::expected<std::optional<RgbaPicture>, std::string> decode_alpha(std::span<const std::uint8_t> bytes,
                                                                    budget::Reservation& held) {
  held.release();
  try {
    switch (sniff(bytes)) {
      case Container::Png:
        return png_alpha(bytes, held);
      case Container::Tiff:
        return tiff_alpha(bytes, held);
      case Container::Webp:
        return webp_alpha(bytes, held);
      case Container::Jpeg:
      case Container::Unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    held.release();
    return std::unexpected(std::string(kOutOfMemory));
  }
  return std::nullopt;
}

}  // namespace bfx_core::imaging::general
