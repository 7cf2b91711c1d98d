/*
 * Checks sample buffers against the picture's size and encodes them into byte vectors in memory.
 * The two PNG encoders drive libpng through shared callbacks: a PngWriter on the stack collects
 * output and error text, and a libpng error jumps back to setjmp, where the structs are freed and
 * a failed Result is returned. The TIFF path lets exif::build_tiff lay out the directories and
 * appends the pixels behind them as one strip. A non-empty 16-bit span takes precedence over the
 * 8-bit one.
 */
#include "core/export/encode.hpp"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <string>

namespace bfx_core::exports::encode {

namespace {

// libpng holds this object both as I/O pointer and as error pointer, so it must outlive the png
// struct.
struct PngWriter {
  std::vector<std::uint8_t> out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  w->out.insert(w->out.end(), data, data + length);
}
// Nothing to flush in a vector, but with a null callback libpng would use its own flush, which
// treats the I/O pointer as a FILE.
void on_flush(png_structp) {}
// libpng requires that an error handler does not return, so the message is saved before the jump.
void on_error(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
  w->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<std::uint8_t>> png_of(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> exif_tiff, std::span<const std::uint8_t> icc) {
  return png_of(samples, width, height, 3, exif_tiff, icc);
}

Result<std::vector<std::uint8_t>> png_of(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t channels, std::span<const std::uint8_t> exif_tiff,
                                         std::span<const std::uint8_t> icc) {
  const bool sixteen = !samples.sixteen.empty();
  // Taken in 64 bits, as 40000 × 40000 × 3 is 4.8 billion and would wrap in 32.
  const std::uint64_t expected = std::uint64_t{width} * height * channels;
  const std::uint64_t given = sixteen ? samples.sixteen.size() : samples.eight.size();
  if (channels != 1 && channels != 3 && channels != 4) {
    return fail(CoreError::other(fmt::format("png encode failed: Format(\"{} channels\")", channels)));
  }
  // Zero sides need their own test, because an empty buffer would match an expected count of 0.
  if (width == 0 || height == 0 || given != expected) {
    return fail(CoreError::other(
        fmt::format("png encode failed: Format(\"{} samples for {} × {} px\")", given, width, height)));
  }
  PngWriter writer;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) return fail(CoreError::other("png encode failed: Format(\"cannot start the encoder\")"));
  png_infop info = png_create_info_struct(png);
  // Declared above setjmp so that a jump back does not leave its scope and skip its destructor.
  std::vector<std::uint8_t> row;
  // setjmp returns 0 at first and 1 when on_error jumps here, so this branch also handles libpng
  // errors raised further down.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return fail(CoreError::other("png encode failed: Format(\"" + writer.error + "\")"));
  }
  png_set_write_fn(png, &writer, on_write, on_flush);
  const int colour = channels == 1 ? PNG_COLOR_TYPE_GRAY : (channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(png, info, width, height, sixteen ? 16 : 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  // Profile and EXIF data must be set before png_write_info, which writes their chunks ahead of
  // the pixels.
  if (!icc.empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
  }
  if (!exif_tiff.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif_tiff.size()), const_cast<png_bytep>(exif_tiff.data()));
  }
  png_write_info(png, info);
  const std::size_t row_bytes = std::size_t{width} * channels * (sixteen ? 2 : 1);
  row.resize(row_bytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (sixteen) {
      const std::uint16_t* src = samples.sixteen.data() + std::size_t{y} * width * channels;
      for (std::size_t i = 0; i < std::size_t{width} * channels; ++i) {
        // PNG stores the high byte first; shifting gives that on either byte order: 0x1234 becomes
        // 0x12, 0x34.
        row[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(src[i]);
      }
      png_write_row(png, row.data());
    } else {
      png_write_row(png, const_cast<png_bytep>(samples.eight.data() + std::size_t{y} * row_bytes));
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // A member is not moved implicitly on return; std::move spares a copy of the whole file.
  return std::move(writer.out);
}

Result<std::vector<std::uint8_t>> png_of(std::span<const std::uint8_t> samples, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t channels, int level) {
  if (width == 0 || height == 0 || (channels != 3 && channels != 4) ||
      samples.size() != std::uint64_t{width} * height * channels) {
    return fail(CoreError::other(
        fmt::format("png encode failed: Format(\"{} samples for {} × {} px\")", samples.size(), width, height)));
  }
  PngWriter writer;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) return fail(CoreError::other("png encode failed: Format(\"cannot start the encoder\")"));
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return fail(CoreError::other("png encode failed: Format(\"" + writer.error + "\")"));
  }
  png_set_write_fn(png, &writer, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // kLibpngDefaults skips this call, and filters are not set at any level here, so libpng's own
  // choices stand.
  if (level != kLibpngDefaults) png_set_compression_level(png, level);
  png_write_info(png, info);
  const std::size_t row_bytes = std::size_t{width} * channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(samples.data() + std::size_t{y} * row_bytes));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(writer.out);
}

Result<std::vector<std::uint8_t>> tiff(const Samples& samples, std::uint32_t width, std::uint32_t height,
                                       std::optional<exif::BasicEntries> entries, std::span<const std::uint8_t> icc) {
  const bool sixteen = !samples.sixteen.empty();
  const unsigned bits = sixteen ? 16 : 8;
  const std::uint64_t data_size = std::uint64_t{width} * height * 3 * (sixteen ? 2 : 1);
  const std::uint64_t given = sixteen ? samples.sixteen.size() * 2 : samples.eight.size();
  // TIFF offsets are 32 bits; this limit leaves 1 MiB below 4 GiB for the directories. A 40000 ×
  // 20000 picture passes at 8 bits (2.4 billion bytes) and is refused at 16 (4.8 billion).
  if (given != data_size || data_size >= 0xFFF00000ull || data_size == 0) {
    return fail(CoreError::other(
        fmt::format("tiff encode failed: {} × {} px at {} bits is too large for one TIFF", width, height, bits)));
  }
  exif::BasicEntries e;
  if (entries) {
    e = std::move(*entries);
  } else {
    // basic_entries already supplies tag 274, so it is added just for callers who pass no entries.
    e.ifd0.emplace_back(274, exif::Value::short_({1}));
  }
  using exif::Value;
  const auto b = static_cast<std::uint16_t>(bits);
  e.ifd0.emplace_back(256, Value::long_({width}));
  e.ifd0.emplace_back(257, Value::long_({height}));
  e.ifd0.emplace_back(258, Value::short_({b, b, b}));
  e.ifd0.emplace_back(259, Value::short_({1}));
  e.ifd0.emplace_back(262, Value::short_({2}));
  e.ifd0.emplace_back(273, Value::long_({0}));
  e.ifd0.emplace_back(277, Value::short_({3}));
  e.ifd0.emplace_back(278, Value::long_({height}));
  e.ifd0.emplace_back(279, Value::long_({static_cast<std::uint32_t>(data_size)}));
  e.ifd0.emplace_back(282, Value::rational({{72, 1}}));
  e.ifd0.emplace_back(283, Value::rational({{72, 1}}));
  e.ifd0.emplace_back(284, Value::short_({1}));
  e.ifd0.emplace_back(296, Value::short_({2}));
  if (!icc.empty()) e.ifd0.emplace_back(34675, Value::undefined(std::vector<std::uint8_t>(icc.begin(), icc.end())));
  // The first build measures the directories. Tag 273 holds one Long before and after the offset
  // is filled in, so the size stays valid for the second build. Rounding up puts the strip on an
  // even offset.
  const std::size_t n = exif::build_tiff(e).size();
  const auto strip = static_cast<std::uint32_t>((n + 1) & ~std::size_t{1});
  for (auto& [tag, v] : e.ifd0) {
    if (tag == 273) v = Value::long_({strip});
  }
  std::vector<std::uint8_t> out = exif::build_tiff(std::move(e));
  out.reserve(strip + data_size);
  // out must be exactly `strip` bytes long before the first sample, or tag 273 would not point at
  // the pixels.
  if (out.size() % 2 == 1) out.push_back(0);
  if (sixteen) {
    for (std::uint16_t s : samples.sixteen) {
      out.push_back(static_cast<std::uint8_t>(s >> 8));
      out.push_back(static_cast<std::uint8_t>(s));
    }
  } else {
    out.insert(out.end(), samples.eight.begin(), samples.eight.end());
  }
  return out;
}

}  // namespace bfx_core::exports::encode
