/* The program's own small C interface over LibRaw.
 *
 * Every call opens the file on a private LibRaw processor, does its work,
 * hands the result over in a bfx_raw_output record and destroys the
 * processor. No LibRaw type or exception crosses this boundary; the RAW
 * binding (raw/native.hpp) is the only caller. All functions may run on
 * several threads at once. */
#ifndef BFX_RAW_H
#define BFX_RAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* kind */
#define BFX_RAW_KIND_NONE 0
#define BFX_RAW_KIND_BITMAP 1
#define BFX_RAW_KIND_JPEG 2

/* stage: the step at which a failure happened (0 when no step ran) */
#define BFX_RAW_STAGE_OPEN 1
#define BFX_RAW_STAGE_UNPACK 2
#define BFX_RAW_STAGE_PROCESS 3
#define BFX_RAW_STAGE_OUTPUT 4
#define BFX_RAW_STAGE_THUMBNAIL 5

/* This layer's own return codes (LibRaw's negative codes pass through). */
#define BFX_RAW_E_INVALID_ARGUMENT (-200001)
#define BFX_RAW_E_PIXEL_LIMIT (-200002)
#define BFX_RAW_E_BAD_OUTPUT (-200003)
#define BFX_RAW_E_EXCEPTION (-200004)

typedef struct bfx_raw_output {
  int32_t kind; /* 0 nothing, 1 bitmap, 2 JPEG (thumbnails only) */
  int32_t width;
  int32_t height;
  int32_t colors;      /* 1, 3 or 4 for a bitmap; 0 for a JPEG */
  int32_t bits;        /* 8 or 16 for a bitmap; 0 for a JPEG */
  int32_t flip;        /* LibRaw's flip value (decoded bitmaps are already upright) */
  const uint8_t* data; /* pixels (row-major, top row first) or the JPEG stream */
  uint64_t data_size;
  void* owner; /* the block holding data; released only by bfx_raw_free */
  int32_t stage;
  char message[256]; /* failure detail, NUL-terminated, empty when none */
} bfx_raw_output;

/* An 8-bit RGB bitmap with the sRGB curve. max_pixels 0 disables the caps. */
int bfx_raw_decode(const char* path, int half_size, int use_camera_wb, int auto_bright, uint64_t max_pixels,
                   bfx_raw_output* out);
/* A 16-bit linear Rec. 2020 bitmap: camera white balance, highlight blending,
 * no automatic brightness. */
int bfx_raw_decode_linear(const char* path, int half_size, uint64_t max_pixels, bfx_raw_output* out);
/* The best embedded thumbnail: a JPEG stream or a bitmap. */
int bfx_raw_thumbnail(const char* path, uint64_t max_pixels, bfx_raw_output* out);
/* Releases owner when set and zeroes the record; null and zeroed records are fine. */
void bfx_raw_free(bfx_raw_output* out);
/* A static text for any return code. */
const char* bfx_raw_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
