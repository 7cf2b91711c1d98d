/*
 * Compresses RGB pixels to a JPEG in memory and decompresses JPEG streams row by row through
 * libjpeg. The small static functions each arm a jump point, make their libjpeg calls and return
 * false if the error handler jumped back; the public functions turn that into a std::expected
 * carrying the stored message. The Decoder keeps its error manager and libjpeg struct together in
 * one heap State, so a header read, an optional scale, the start, the rows and the finish all work
 * on the same decompression, in that order.
 */
#include "core/imaging/jpeg_codec.hpp"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bfx_core::imaging::jpeg_codec {

namespace {

// The error manager: libjpeg's fields first, then where to jump and the text.
struct ErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to this field, and the handlers cast
  // it to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool damaged;  // a warning said the data ended early or was corrupt
};

extern "C" void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // The text is formatted before the jump and kept in the manager, which outlives the abandoned
  // frame. The jump target is valid only while the function that called setjmp is still running,
  // so each wrapper arms it anew.
  std::longjmp(err->jump, 1);
}

// Corrupt-data warnings are not fatal and not ours to print.
extern "C" void on_output_message(j_common_ptr) {}

// The warnings after which part of the picture is made up: libjpeg fills what
// the data no longer gives with grey or repeats the rows before. Others (an
// unknown JFIF revision, bytes between segments) leave the pixels whole.
bool picture_damaged(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

// libjpeg passes -1 for warnings and 0 or more for traces. Decoding goes on after a warning, so
// the damage flag is the lasting sign that pixels were invented; nothing here clears it once set.
extern "C" void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (picture_damaged(err->pub.msg_code)) err->damaged = true;
  ++err->pub.num_warnings;
}

void install(ErrorManager& err) {
  // Fills in every default handler, so our three replacements have to come after it.
  jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.output_message = on_output_message;
  err.pub.emit_message = on_emit_message;
  err.message[0] = '\0';
  err.damaged = false;
}

// A growing malloc'd destination (malloc so that libjpeg's jump can never
// leak a C++ allocation half made).
struct Destination {
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
  std::size_t size;
};

extern "C" void dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->data;
  d->pub.free_in_buffer = d->capacity;
}

// libjpeg calls this when the buffer is completely full, so the whole old capacity counts as
// written. A full 4096-byte buffer becomes 8192, and writing resumes at offset 4096 with 4096
// bytes free. If realloc fails, the old block is still in `data` and encode_rgb frees it.
extern "C" boolean dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t grown = d->capacity * 2;
  auto* data = static_cast<unsigned char*>(std::realloc(d->data, grown));
  if (!data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  d->pub.next_output_byte = data + d->capacity;
  d->pub.free_in_buffer = grown - d->capacity;
  d->data = data;
  d->capacity = grown;
  return TRUE;
}

extern "C" void dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  // With a capacity of 8192 and 1000 bytes still free, the stream is 7192 bytes long.
  d->size = d->capacity - d->pub.free_in_buffer;
}

// Every libjpeg call that can fail runs inside one of the functions below.
// Their frames hold only plain values, so the jump back skips no destructor.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, const std::uint8_t* rgb, std::uint32_t width,
              std::uint32_t height, int quality, std::uint16_t dpi) {
  if (setjmp(err->jump)) return false;
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets quality, density and sampling, so those are
  // set after it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  if (dpi > 0) {
    cinfo->density_unit = 1;  // dots per inch
    cinfo->X_density = dpi;
    cinfo->Y_density = dpi;
  }
  // Full-resolution chroma (4:4:4); libjpeg's default is 4:2:0.
  for (int c = 0; c < cinfo->num_components; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Flushes the remaining data and calls dest_term, without which the size would stay 0.
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_rgb(const std::uint8_t* rgb, std::uint32_t width,
                                                                 std::uint32_t height, int quality, std::uint16_t dpi) {
  ErrorManager err;
  install(err);
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.pub;
  jpeg_create_compress(&cinfo);

  // The capacity hint: width × height / 6 (taken in 32 bits), at least 4 KiB.
  const std::uint32_t hint = width * height >= 6 ? width * height / 6 : 0;
  Destination dest{};
  // Only a starting size, as dest_empty doubles it when needed: 4000 × 3000 pixels start at
  // 2,000,000 bytes, while 100 × 100 give 1666 and are raised to 4096.
  dest.capacity = hint < 4096 ? 4096 : hint;
  dest.data = static_cast<unsigned char*>(std::malloc(dest.capacity));
  if (!dest.data) {
    jpeg_destroy_compress(&cinfo);
    return std::unexpected(std::string("out of memory"));
  }
  dest.pub.init_destination = dest_init;
  dest.pub.empty_output_buffer = dest_empty;
  dest.pub.term_destination = dest_term;
  cinfo.dest = &dest.pub;

  const bool ok = compress(&cinfo, &err, rgb, width, height, quality, dpi);
  jpeg_destroy_compress(&cinfo);
  std::expected<std::vector<std::uint8_t>, std::string> result;
  if (ok) {
    result = std::vector<std::uint8_t>(dest.data, dest.data + dest.size);
  } else {
    result = std::unexpected(std::string(err.message));
  }
  std::free(dest.data);
  return result;
}

struct Decoder::State {
  ErrorManager err;
  jpeg_decompress_struct cinfo;
  bool header_read = false;
};

namespace {

bool header(jpeg_decompress_struct* cinfo, ErrorManager* err, const std::uint8_t* data, std::size_t size, int* result) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  *result = jpeg_read_header(cinfo, FALSE);
  return true;
}

// The output size is rounded up: a width of 1001 at 1/8 becomes 126.
bool scale(jpeg_decompress_struct* cinfo, ErrorManager* err, int eighths) {
  if (setjmp(err->jump)) return false;
  cinfo->scale_num = static_cast<unsigned>(eighths);
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool start_decompress(jpeg_decompress_struct* cinfo, ErrorManager* err) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

bool read_scanline(jpeg_decompress_struct* cinfo, ErrorManager* err, std::uint8_t* out, JDIMENSION* read) {
  if (setjmp(err->jump)) return false;
  JSAMPROW row = out;
  *read = jpeg_read_scanlines(cinfo, &row, 1);
  return true;
}

bool crop_scanline(jpeg_decompress_struct* cinfo, ErrorManager* err, JDIMENSION* x, JDIMENSION* width) {
  if (setjmp(err->jump)) return false;
  jpeg_crop_scanline(cinfo, x, width);
  return true;
}

bool skip_scanlines(jpeg_decompress_struct* cinfo, ErrorManager* err, JDIMENSION rows, JDIMENSION* skipped) {
  if (setjmp(err->jump)) return false;
  *skipped = jpeg_skip_scanlines(cinfo, rows);
  return true;
}

bool finish_decompress(jpeg_decompress_struct* cinfo, ErrorManager* err) {
  if (setjmp(err->jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

Decoder::Decoder() : state_(std::make_unique<State>()) {
  install(state_->err);
  std::memset(&state_->cinfo, 0, sizeof state_->cinfo);
  // jpeg_create_decompress keeps this pointer and reports through it, so it is set after the
  // memset and before the create call.
  state_->cinfo.err = &state_->err.pub;
  jpeg_create_decompress(&state_->cinfo);
}

Decoder::~Decoder() { jpeg_destroy_decompress(&state_->cinfo); }

std::expected<Header, HeaderError> Decoder::read_header(std::span<const std::uint8_t> bytes) {
  auto& c = state_->cinfo;
  int result = 0;
  if (!header(&c, &state_->err, bytes.data(), bytes.size(), &result)) {
    // A scan before any frame header is a fatal error to libjpeg, yet it is reported like a
    // tables-only stream: no frame, no text.
    if (state_->err.pub.msg_code == JERR_SOS_NO_SOF) return std::unexpected(HeaderError{true, {}});
    return std::unexpected(HeaderError{false, state_->err.message});
  }
  if (result != JPEG_HEADER_OK) return std::unexpected(HeaderError{true, {}});
  // jpeg_read_header has just chosen a default output space, so the choice is made after it and
  // before start(). Other counts, such as 2, still return a header, but start() refuses them.
  switch (c.num_components) {
    case 1:
      c.out_color_space = JCS_GRAYSCALE;
      break;
    case 3:
      c.out_color_space = JCS_RGB;
      break;
    case 4:
      c.out_color_space = JCS_CMYK;
      break;
    default:
      break;
  }
  state_->header_read = true;
  return Header{c.image_width, c.image_height, c.num_components, c.data_precision, c.progressive_mode != 0};
}

std::expected<Size, std::string> Decoder::set_scale(int eighths) {
  auto& c = state_->cinfo;
  if (!state_->header_read) return std::unexpected(std::string("no header read"));
  if (!scale(&c, &state_->err, eighths)) return std::unexpected(std::string(state_->err.message));
  return Size{c.output_width, c.output_height};
}

std::expected<void, std::string> Decoder::start() {
  auto& c = state_->cinfo;
  if (!state_->header_read) return std::unexpected(std::string("no header read"));
  if (c.num_components != 1 && c.num_components != 3 && c.num_components != 4) {
    return std::unexpected("unsupported component count " + std::to_string(c.num_components));
  }
  // For a progressive stream this call already reads all the scans, so it can take much of the
  // decoding time and memory.
  if (!start_decompress(&c, &state_->err)) return std::unexpected(std::string(state_->err.message));
  return {};
}

bool Decoder::damaged() const { return state_->err.damaged; }

std::expected<void, std::string> Decoder::read_row(std::uint8_t* out) {
  JDIMENSION read = 0;
  if (!read_scanline(&state_->cinfo, &state_->err, out, &read))
    return std::unexpected(std::string(state_->err.message));
  // Reading past the last row is just a warning to libjpeg, which then returns 0 rows; here it
  // becomes an error, without setting the damage flag.
  if (read != 1) return std::unexpected(std::string("no more rows"));
  return {};
}

std::expected<void, std::string> Decoder::crop_columns(std::uint32_t& x, std::uint32_t& width) {
  // Works on copies, so the caller's values stay unchanged on failure.
  JDIMENSION from = x, count = width;
  if (!crop_scanline(&state_->cinfo, &state_->err, &from, &count))
    return std::unexpected(std::string(state_->err.message));
  x = from;
  width = count;
  return {};
}

std::expected<void, std::string> Decoder::skip_rows(std::uint32_t rows) {
  JDIMENSION skipped = 0;
  if (!skip_scanlines(&state_->cinfo, &state_->err, rows, &skipped))
    return std::unexpected(std::string(state_->err.message));
  // With 10 rows left, a request for 20 passes over those 10 and then fails, leaving the decoder
  // at the end.
  if (skipped != rows) return std::unexpected(std::string("no more rows"));
  return {};
}

std::uint32_t Decoder::block_span() const {
  const auto& c = state_->cinfo;
  // The larger factor serves both directions: 4:2:0 gives 2 × 8 = 16 at full scale and 2 × 4 = 8
  // at half scale. With 4:2:2 the result is 16 for rows too, though their blocks span 8.
  const int factor = std::max(c.max_h_samp_factor, c.max_v_samp_factor);
  return static_cast<std::uint32_t>(std::max(factor, 1) * std::max(c.min_DCT_scaled_size, 1));
}

std::uint32_t Decoder::next_row() const { return state_->cinfo.output_scanline; }

// The code is that of libjpeg's latest message of any kind, so ask directly after the call that
// failed.
bool Decoder::out_of_memory() const { return state_->err.pub.msg_code == JERR_OUT_OF_MEMORY; }

std::expected<void, std::string> Decoder::finish() {
  // libjpeg raises an error here if output rows remain; rows passed over with skip_rows count as
  // done.
  if (!finish_decompress(&state_->cinfo, &state_->err)) return std::unexpected(std::string(state_->err.message));
  return {};
}

}  // namespace bfx_core::imaging::jpeg_codec
