// The C interface over LibRaw. Nothing of LibRaw leaves this file: every call
// owns one processor from construction to destruction and catches every
// exception before returning.
#include "raw/bfx_raw.h"

#include <libraw.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "raw/bfx_raw_internal.hpp"

namespace {

// Exists only so that the one-pass X-Trans interpolation can reach LibRaw's
// protected interpolation routine.
class BfxLibRaw final : public LibRaw {
 public:
  // The callback is installed at construction, so each BfxLibRaw uses the one-pass routine; a
  // plain LibRaw keeps its own.
  BfxLibRaw() : LibRaw(LIBRAW_OPIONS_NO_DATAERR_CALLBACK) { callbacks.interpolate_xtrans_cb = &xtrans_one_pass; }
  ~BfxLibRaw() override = default;

  // LibRaw calls this with the processor itself as context. One pass instead
  // of three costs little visible quality and a third of the time.
  static void xtrans_one_pass(void* processor) {
    // The void pointer is cast to LibRaw first, the type it was made from, and only then down to
    // BfxLibRaw. The downcast holds because only this class's constructor installs the callback.
    static_cast<BfxLibRaw*>(static_cast<LibRaw*>(processor))->xtrans_interpolate(1);
  }
};

// LibRaw 0.20 unpacks a planar ("layer") thumbnail by reading colours ×
// its listed byte length into a buffer of colours × width × height, so a
// damaged directory that lists more bytes than pixels overruns the heap. Such
// a thumbnail is refused before it is unpacked.
struct ThumbnailLayout : LibRaw {
  // Call it after open_file, which fills in the thumbnail fields, and before unpack_thumb. Naming
  // the protected members through the derived class is what grants access, and the resulting
  // member pointers work on any LibRaw. The colour count multiplies both sides and so drops out: a
  // 160 x 120 layer thumbnail may list up to 19200 bytes, and 19201 is refused. The product is
  // taken in 64 bits.
  static bool overruns_layer_buffer(const LibRaw& raw) {
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    return raw.*(&ThumbnailLayout::write_thumb) == &ThumbnailLayout::layer_thumb &&
           std::uint64_t{thumb.tlength} > std::uint64_t{thumb.twidth} * thumb.theight;
  }
};

void set_message(bfx_raw_output* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text too long for the fixed buffer is cut, and vsnprintf still terminates it.
void set_message(bfx_raw_output* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out->message, sizeof out->message, format, args);
  va_end(args);
}

// Leaves the message alone, so text set just before survives; otherwise it stays empty from the
// memset in start.
int fail(bfx_raw_output* out, int stage, int code) {
  out->stage = stage;
  return code;
}

int pixel_limit(bfx_raw_output* out, int stage, unsigned long long width, unsigned long long height) {
  set_message(out, "%llux%llu pixels", width, height);
  return fail(out, stage, BFX_RAW_E_PIXEL_LIMIT);
}

// A limit of 0 means no limit, and an image exactly at the limit passes: 4000 x 3000 is accepted
// with a maximum of 12000000.
bool exceeds(std::uint64_t max_pixels, unsigned long long width, unsigned long long height) {
  return max_pixels != 0 && width * height > max_pixels;
}

// Maps thrown values onto the codes LibRaw's methods return, so a caller handles one set of codes
// whichever way a failure arrives. Values not listed count as data errors.
int code_of_libraw_exception(LibRaw_exceptions e) {
  switch (e) {
    case LIBRAW_EXCEPTION_ALLOC:
      return LIBRAW_UNSUFFICIENT_MEMORY;
    case LIBRAW_EXCEPTION_DECODE_RAW:
    case LIBRAW_EXCEPTION_DECODE_JPEG:
    case LIBRAW_EXCEPTION_DECODE_JPEG2000:
      return LIBRAW_DATA_ERROR;
    case LIBRAW_EXCEPTION_IO_EOF:
    case LIBRAW_EXCEPTION_IO_CORRUPT:
    case LIBRAW_EXCEPTION_IO_BADFILE:
      return LIBRAW_IO_ERROR;
    case LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK:
      return LIBRAW_CANCELLED_BY_CALLBACK;
    case LIBRAW_EXCEPTION_BAD_CROP:
      return LIBRAW_BAD_CROP;
    case LIBRAW_EXCEPTION_TOOBIG:
      return LIBRAW_TOO_BIG;
    case LIBRAW_EXCEPTION_MEMPOOL:
      return LIBRAW_MEMPOOL_OVERFLOW;
    default:
      return LIBRAW_DATA_ERROR;
  }
}

// Runs `body` and turns any exception into a code, a stage and a message.
// `stage` is updated by the body as it moves from step to step.
template <class Body>
int guarded(bfx_raw_output* out, int& stage, Body&& body) {
  // The order of the handlers matters: std::bad_alloc derives from std::exception and would
  // otherwise lose its own code. `stage` is a reference, so the handlers see the step the body had
  // reached when it threw. Codes the body returns pass through unchanged.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_message(out, "%s", "std::bad_alloc");
    return fail(out, stage, LIBRAW_UNSUFFICIENT_MEMORY);
  } catch (const LibRaw_exceptions& e) {
    set_message(out, "%s", "LibRaw exception");
    return fail(out, stage, code_of_libraw_exception(e));
  } catch (const std::exception& e) {
    const char* what = e.what();
    set_message(out, "%s", what ? what : "");
    return fail(out, stage, BFX_RAW_E_EXCEPTION);
  } catch (...) {
    set_message(out, "%s", "unknown C++ exception");
    return fail(out, stage, BFX_RAW_E_EXCEPTION);
  }
}

// Returns true when the call may go on; `code` is set only on false.
bool start(const char* path, bfx_raw_output* out, int& code) {
  if (!out) {
    code = BFX_RAW_E_INVALID_ARGUMENT;
    return false;
  }
  // Clearing before the path check means bfx_raw_free finds a null owner even after a failed call.
  // It also wipes the owner of an earlier result without releasing it, so the caller must free
  // that result before reusing the struct.
  std::memset(out, 0, sizeof *out);
  if (!path) {
    set_message(out, "%s", "null path");
    code = BFX_RAW_E_INVALID_ARGUMENT;
    return false;
  }
  return true;
}

// LibRaw 0.20 cannot write Rec. 2020 (its output colour 8 silently gives
// camera colour), so the linear decode asks for ProPhoto with D65 white and
// this matrix turns it into Rec. 2020: Rec. 2020 from linear sRGB (ITU-R
// BT.2087) times the inverse of LibRaw's ProPhoto-from-sRGB matrix.
struct Matrix3 {
  double m[3][3];
};

// Applies b first and then a when the product is multiplied by a column vector, so the argument
// order matters.
constexpr Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  return r;
}

// Divides the adjugate by the determinant, so the matrix must not be singular. For a diagonal of
// 2, 4, 5 the determinant is 40 and the first element becomes 20 / 40 = 0.5.
constexpr Matrix3 inverse(const Matrix3& a) {
  const auto& m = a.m;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix3 r{};
  r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// LibRaw's output colour 4 ("ProPhoto D65"), relative to linear sRGB.
constexpr Matrix3 kProPhotoFromSrgb{
    {{0.529317, 0.330092, 0.140588}, {0.098368, 0.873465, 0.028169}, {0.016879, 0.117663, 0.865457}}};
// Each row here and in the ProPhoto matrix sums to about 1, so equal red, green and blue stay
// equal through the conversion, within rounding.
constexpr Matrix3 kRec2020FromSrgb{{{0.627403914928241, 0.329283038377884, 0.043313046693876},
                                    {0.069097289358232, 0.919540395075459, 0.011362315566309},
                                    {0.016391438875150, 0.088013307877226, 0.895595253247624}}};
// Tied to kProPhotoFromSrgb: asking LibRaw for another output colour needs another matrix.
constexpr int kOutputProPhoto = 4;

std::uint16_t to_sample(double v) {
  // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(v > 0)) return 0;
  // Clamping before the 0.5 is added keeps the sum within 16 bits: 65534.7 becomes 65535.2 and is
  // cut to 65535.
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(v + 0.5);
}

// Both callers fill this by position, so the order of the fields matters. The int members are
// C-style flags where any non-zero value means yes.
struct DecodeOptions {
  bool linear;
  int half_size;
  int use_camera_wb;
  int auto_bright;
  std::uint64_t max_pixels;
};

// Runs open, unpack, process and output in turn and stops at the first failure. The pixel limit is
// tested before unpacking and again before the output image is made, so an oversized image is
// refused before the large buffer of the next step is needed.
int decode_raw(const char* path, const DecodeOptions& opt, bfx_raw_output* out) {
  int code = 0;
  if (!start(path, out, code)) return code;
  int stage = BFX_RAW_STAGE_OPEN;
  return guarded(out, stage, [&]() -> int {
    // The processor is destroyed when the body ends, on errors and exceptions too, so what goes
    // into `out` must not point into it.
    auto raw = std::make_unique<BfxLibRaw>();
    libraw_output_params_t& params = raw->imgdata.params;
    params.half_size = opt.half_size != 0;
    params.use_camera_wb = opt.linear ? 1 : (opt.use_camera_wb != 0);
    // -1 keeps the orientation recorded in the file.
    params.user_flip = -1;
    if (opt.linear) {
      // A power and toe slope of 1 leave the values proportional to light, which the matrix step
      // at the end depends on.
      params.gamm[0] = 1.0;
      params.gamm[1] = 1.0;
      // Mode 2 blends clipped highlights instead of cutting them to white.
      params.highlight = 2;
      params.output_color = kOutputProPhoto;
      params.output_bps = 16;
      // Automatic brightening would scale each image by its own content.
      params.no_auto_bright = 1;
    } else {
      // A power of 1 / 2.4 with a toe slope of 12.92 gives the sRGB curve, to go with output
      // colour 1.
      params.gamm[0] = 1.0 / 2.4;
      params.gamm[1] = 12.92;
      params.output_color = 1;
      params.output_bps = 8;
      // The sense is reversed: auto_bright = 0 switches LibRaw's brightening off.
      params.no_auto_bright = opt.auto_bright == 0;
    }

    if (int rc = raw->open_file(path); rc != LIBRAW_SUCCESS) return fail(out, BFX_RAW_STAGE_OPEN, rc);
    const auto& sizes = raw->imgdata.sizes;
    // The full sensor frame and the visible area are tested separately, since either can be what
    // breaks the limit.
    if (exceeds(opt.max_pixels, sizes.raw_width, sizes.raw_height)) {
      return pixel_limit(out, BFX_RAW_STAGE_OPEN, sizes.raw_width, sizes.raw_height);
    }
    if (exceeds(opt.max_pixels, sizes.width, sizes.height)) {
      return pixel_limit(out, BFX_RAW_STAGE_OPEN, sizes.width, sizes.height);
    }
    const char* unpacker = raw->unpack_function_name();
    // Caught here, the case is reported as an unsupported file at the open stage rather than as a
    // failure while unpacking.
    if (unpacker && std::strcmp(unpacker, "deflate_dng_load_raw()") == 0) {
      set_message(out, "%s", "deflate-compressed DNG; built without zlib");
      return fail(out, BFX_RAW_STAGE_OPEN, LIBRAW_FILE_UNSUPPORTED);
    }

    // Each stage is set before its call, so that an exception thrown inside is reported under the
    // right step.
    stage = BFX_RAW_STAGE_UNPACK;
    if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return fail(out, stage, rc);
    stage = BFX_RAW_STAGE_PROCESS;
    if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) return fail(out, stage, rc);

    stage = BFX_RAW_STAGE_OUTPUT;
    int width = 0, height = 0, colors = 0, bits = 0;
    // Asks for the final dimensions, which half size and rotation may have changed, before memory
    // for the output is allocated.
    raw->get_mem_image_format(&width, &height, &colors, &bits);
    if (width < 1 || height < 1) {
      set_message(out, "%s", "empty image");
      return fail(out, stage, BFX_RAW_E_BAD_OUTPUT);
    }
    // The casts to unsigned keep their value because both numbers were just checked to be at least
    // 1.
    if (exceeds(opt.max_pixels, static_cast<unsigned>(width), static_cast<unsigned>(height))) {
      return pixel_limit(out, stage, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    int error = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&error);
    if (!image) {
      // The error may be a positive errno value or a negative LibRaw code. Only values below -1
      // are passed on as they are; the rest, 0 included, become the unspecified error so that a
      // failure is not reported as success.
      if (error == ENOMEM) return fail(out, stage, LIBRAW_UNSUFFICIENT_MEMORY);
      return fail(out, stage, error < -1 ? error : LIBRAW_UNSPECIFIED_ERROR);
    }
    // Holds the image from here on, so the early returns below release it.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> held(image,
                                                                                        &LibRaw::dcraw_clear_mem);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->width == 0 || image->height == 0 || image->colors < 1 ||
        image->colors > 4 || (image->bits != 8 && image->bits != 16)) {
      set_message(out, "%s", "unexpected image format");
      return fail(out, stage, BFX_RAW_E_BAD_OUTPUT);
    }
    // The 64-bit first factor keeps the product from wrapping. A 4000 x 3000 image with 3 colours
    // at 16 bits needs 72000000 bytes, and any other data_size is refused before the samples are
    // touched.
    const std::uint64_t expected = std::uint64_t{image->width} * image->height * image->colors * image->bits / 8;
    if (image->data_size != expected) {
      set_message(out, "%s", "image size mismatch");
      return fail(out, stage, BFX_RAW_E_BAD_OUTPUT);
    }
    // Images with one or two channels have no RGB triple to convert and keep their samples.
    if (opt.linear && image->bits == 16 && image->colors >= 3) {
      bfx_raw_internal::prophoto_to_rec2020(reinterpret_cast<std::uint16_t*>(image->data),
                                            std::uint64_t{image->width} * image->height, image->colors);
    }

    // Filled in only after the last step that can fail, so an error leaves no pointers behind.
    out->kind = BFX_RAW_KIND_BITMAP;
    out->width = image->width;
    out->height = image->height;
    out->colors = image->colors;
    out->bits = image->bits;
    out->flip = raw->imgdata.sizes.flip;
    out->data = image->data;
    out->data_size = expected;
    // Ownership passes to the caller, who gives it back through bfx_raw_free. `data` points into
    // this block and ends with it.
    out->owner = held.release();
    return LIBRAW_SUCCESS;
  });
}

// A block laid out like LibRaw's own memory images, so that bfx_raw_free has
// one way to release every owner.
libraw_processed_image_t* copy_block(const unsigned char* data, std::size_t size) {
  // Uses malloc because LibRaw::dcraw_clear_mem releases with free. Failure comes back as null
  // rather than as an exception.
  auto* block = static_cast<libraw_processed_image_t*>(std::malloc(sizeof(libraw_processed_image_t) + size));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(libraw_processed_image_t));
  // Fits the 32-bit field because the caller passes no more than the thumbnail's own listed
  // length.
  block->data_size = static_cast<unsigned>(size);
  std::memcpy(block->data, data, size);
  return block;
}

}  // namespace

namespace bfx_raw_internal {

// Converts in place, with `colors` samples per pixel; it must be at least 3, and a fourth sample
// is left as it is.
void prophoto_to_rec2020(std::uint16_t* samples, std::uint64_t pixels, int colors) {
  // The inverse goes from ProPhoto to linear sRGB and the left factor on to Rec. 2020. Folding
  // both into one matrix avoids clipping colours outside sRGB halfway through.
  static constexpr Matrix3 m = multiply(kRec2020FromSrgb, inverse(kProPhotoFromSrgb));
  for (std::uint64_t i = 0; i < pixels; ++i) {
    std::uint16_t* p = samples + i * colors;
    // All three samples are read before any is written, since each result needs all of them.
    const double r = p[0], g = p[1], b = p[2];
    const double out[3] = {
        m.m[0][0] * r + m.m[0][1] * g + m.m[0][2] * b,
        m.m[1][0] * r + m.m[1][1] * g + m.m[1][2] * b,
        m.m[2][0] * r + m.m[2][1] * g + m.m[2][2] * b,
    };
    for (int c = 0; c < 3; ++c) p[c] = to_sample(out[c]);
  }
}

// Steps from marker to marker up to the first baseline, extended or progressive frame header and
// reads the size there, without decoding. Use width and height only when it returns true.
bool jpeg_frame_size(const unsigned char* d, std::size_t n, std::uint32_t& width, std::uint32_t& height) {
  if (n < 6 || d[0] != 0xFF || d[1] != 0xD8) return false;
  std::size_t pos = 2;
  for (;;) {
    if (pos + 4 > n || d[pos] != 0xFF) return false;
    // Fill bytes: any run of 0xFF before the marker code.
    while (pos + 1 < n && d[pos + 1] == 0xFF) ++pos;
    // Skipping fill bytes moved `pos`, so the room for the marker and its length has to be checked
    // again.
    if (pos + 4 > n) return false;
    const unsigned char code = d[pos + 1];
    // These markers stand alone, with no length field after them.
    if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The image ends or its scan data begins before a frame header was seen, so no size can be
    // given.
    if (code == 0xD9 || code == 0xDA) return false;
    // The length counts its own two bytes but not the marker. A segment of length 17 therefore
    // advances `pos` by 19.
    const std::size_t length = (std::size_t{d[pos + 2]} << 8) | d[pos + 3];
    if (length < 2 || pos + 2 + length > n) return false;
    if (code >= 0xC0 && code <= 0xC2) {
      // Seven bytes reach exactly to the low byte of the width at pos + 8. The bytes 0F A0 there
      // give 4000.
      if (length < 7) return false;
      height = (std::uint32_t{d[pos + 5]} << 8) | d[pos + 6];
      width = (std::uint32_t{d[pos + 7]} << 8) | d[pos + 8];
      return width != 0 && height != 0;
    }
    // Other frame types are refused, while C4, C8 and CC lie in the same range without being frame
    // headers and are skipped like any segment.
    if (code >= 0xC3 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return false;
    pos += 2 + length;
  }
}

// Puts entries of unknown size first, then the rest from largest to smallest, looking at the first
// eight only. Sizes 160 x 120, 0 x 0 and 1616 x 1080 give the order 1, 2, 0. Unknown ones have to
// be unpacked to be judged, and doing so early lets the caller skip known ones that are no larger.
std::vector<std::size_t> thumbnail_order(const std::vector<ListedThumbnail>& listed) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < listed.size() && i < 8; ++i) {
    if (listed[i].width == 0 || listed[i].height == 0) order.push_back(i);
  }
  const std::size_t unknown = order.size();
  for (std::size_t i = 0; i < listed.size() && i < 8; ++i) {
    if (listed[i].width != 0 && listed[i].height != 0) order.push_back(i);
  }
  // The stable sort keeps equal sizes in listed order and leaves the unknown entries in front
  // untouched.
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(unknown), order.end(),
                   [&](std::size_t a, std::size_t b) { return listed[a].pixels() > listed[b].pixels(); });
  return order;
}

}  // namespace bfx_raw_internal

extern "C" {

int bfx_raw_decode(const char* path, int half_size, int use_camera_wb, int auto_bright, uint64_t max_pixels,
                   bfx_raw_output* out) {
  return decode_raw(path, DecodeOptions{false, half_size, use_camera_wb, auto_bright, max_pixels}, out);
}

int bfx_raw_decode_linear(const char* path, int half_size, uint64_t max_pixels, bfx_raw_output* out) {
  // The 1 and 0 are placeholders: linear mode forces camera white balance and turns brightening
  // off whatever they say.
  return decode_raw(path, DecodeOptions{true, half_size, 1, 0, max_pixels}, out);
}

// Tries the candidates in turn and keeps a private copy of the best one so far. A candidate that
// cannot be used is passed over rather than ending the call.
int bfx_raw_thumbnail(const char* path, uint64_t max_pixels, bfx_raw_output* out) {
  using bfx_raw_internal::ListedThumbnail;
  int code = 0;
  if (!start(path, out, code)) return code;
  int stage = BFX_RAW_STAGE_OPEN;
  return guarded(out, stage, [&]() -> int {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (int rc = raw->open_file(path); rc != LIBRAW_SUCCESS) return fail(out, BFX_RAW_STAGE_OPEN, rc);
    stage = BFX_RAW_STAGE_THUMBNAIL;

    // LibRaw 0.20 knows one thumbnail per file (no list, no unpacking by
    // index), so the list below has that one entry; the choice rules still
    // apply to it.
    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    const std::vector<ListedThumbnail> listed{{thumb.twidth, thumb.theight}};

    // The destructor releases the held copy on each way out, exceptions included, unless ownership
    // was handed over first.
    struct Best {
      libraw_processed_image_t* block = nullptr;
      int kind = 0, colors = 0, bits = 0;
      std::uint32_t width = 0, height = 0;
      std::uint64_t size = 0;
      ~Best() { LibRaw::dcraw_clear_mem(block); }
    } best;
    int last_error = 0;

    for (std::size_t index : bfx_raw_internal::thumbnail_order(listed)) {
      const std::uint64_t listed_pixels = listed[index].pixels();
      // A listed size no larger than the best found cannot win on pixels, so unpacking is spared.
      // An unknown size has to be tried.
      if (best.block && listed_pixels != 0 && listed_pixels <= std::uint64_t{best.width} * best.height) continue;
      if (ThumbnailLayout::overruns_layer_buffer(*raw)) {
        last_error = LIBRAW_UNSUPPORTED_THUMBNAIL;
        continue;
      }
      if (int rc = raw->unpack_thumb(); rc != LIBRAW_SUCCESS) {
        last_error = rc;
        continue;
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(thumb.thumb);
      if (!bytes) continue;
      int kind = 0, colors = 0, bits = 0;
      std::uint32_t width = 0, height = 0;
      std::uint64_t size = 0;
      if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) {
        width = thumb.twidth;
        height = thumb.theight;
        if (width == 0 || height == 0) continue;
        // Anything other than one colour is treated as three.
        colors = thumb.tcolors == 1 ? 1 : 3;
        size = std::uint64_t{width} * height * colors;
        // The buffer must hold all the pixels claimed: 160 x 120 in 3 colours needs 57600 bytes.
        if (size > thumb.tlength) continue;
        kind = BFX_RAW_KIND_BITMAP;
        bits = 8;
      } else if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        // The size comes from the JPEG's own frame header, not from the listed one.
        if (!bfx_raw_internal::jpeg_frame_size(bytes, thumb.tlength, width, height)) continue;
        size = thumb.tlength;
        kind = BFX_RAW_KIND_JPEG;
      } else {
        continue;
      }
      // A thumbnail over the limit is skipped, so if nothing else is found the call reports no
      // thumbnail rather than the pixel limit.
      if (exceeds(max_pixels, width, height)) continue;
      const std::uint64_t pixels = std::uint64_t{width} * height;
      const std::uint64_t best_pixels = std::uint64_t{best.width} * best.height;
      // More pixels win; at equal pixels the one with more bytes does.
      if (best.block && !(pixels > best_pixels || (pixels == best_pixels && size > best.size))) continue;
      // The bytes belong to the processor, which is destroyed before the caller sees the result,
      // so they are copied.
      libraw_processed_image_t* block = copy_block(bytes, size);
      if (!block) return fail(out, stage, LIBRAW_UNSUFFICIENT_MEMORY);
      // The previous best is released only once its replacement exists.
      LibRaw::dcraw_clear_mem(best.block);
      best.block = block;
      best.kind = kind;
      best.colors = colors;
      best.bits = bits;
      best.width = width;
      best.height = height;
      best.size = size;
    }

    if (!best.block) {
      // These cases all amount to having no usable thumbnail and share one code; any other error
      // is passed on as it came.
      if (last_error == 0 || last_error == LIBRAW_UNSUPPORTED_THUMBNAIL || last_error == LIBRAW_NO_THUMBNAIL ||
          last_error == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE) {
        return fail(out, stage, LIBRAW_NO_THUMBNAIL);
      }
      return fail(out, stage, last_error);
    }
    out->kind = best.kind;
    out->width = static_cast<int32_t>(best.width);
    out->height = static_cast<int32_t>(best.height);
    out->colors = best.colors;
    out->bits = best.bits;
    out->flip = raw->imgdata.sizes.flip;
    out->data = best.block->data;
    out->data_size = best.size;
    out->owner = best.block;
    // Ownership is now with `out`; without this the destructor would free the block just handed
    // over.
    best.block = nullptr;
    return LIBRAW_SUCCESS;
  });
}

void bfx_raw_free(bfx_raw_output* out) {
  if (!out) return;
  // Both the decoded images and the copied thumbnails are blocks of this type, so one release
  // works for either.
  if (out->owner) LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(out->owner));
  // Clearing the owner makes a second call on the same struct do nothing.
  std::memset(out, 0, sizeof *out);
}

// Codes defined by this interface are answered first, because LibRaw has no text for them; the
// rest go to LibRaw.
const char* bfx_raw_strerror(int code) {
  switch (code) {
    case BFX_RAW_E_INVALID_ARGUMENT:
      return "Invalid argument";
    case BFX_RAW_E_PIXEL_LIMIT:
      return "Image dimensions exceed the configured pixel limit";
    case BFX_RAW_E_BAD_OUTPUT:
      return "LibRaw produced an unusable output buffer";
    case BFX_RAW_E_EXCEPTION:
      return "Unexpected C++ exception";
    default:
      break;
  }
  // LibRaw answers "Unknown error code" for the codes it has no text for.
  const char* text = LibRaw::strerror(code);
  if (!text || std::strcmp(text, "Unknown error code") == 0) return "Unknown error";
  return text;
}

}  // extern "C"
