/* The nine functions of the camera bridge library, declared once for the
 * library that defines them and for the program that binds them by name at
 * run time. Texts are NUL-terminated UTF-8; a handle is an opaque pointer
 * owned by the library from bfx_sony_open until bfx_sony_close. */
#ifndef BFX_SONY_H
#define BFX_SONY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BFX_SONY_BUILDING)
#define BFX_SONY_API __attribute__((visibility("default")))
#else
#define BFX_SONY_API
#endif

/* One listed camera: the identifier (lower-case hexadecimal, at most 120
 * digits) at offset 0 and the model (at most 63 bytes) at offset 128, both
 * NUL-terminated. */
enum { BFX_SONY_ID_SIZE = 128, BFX_SONY_MODEL_SIZE = 64, BFX_SONY_ENTRY_SIZE = 192 };
typedef struct bfx_sony_entry {
  char id[BFX_SONY_ID_SIZE];
  char model[BFX_SONY_MODEL_SIZE];
} bfx_sony_entry;

typedef struct bfx_sony_camera bfx_sony_camera;

/* Error codes the bridge makes itself; every other code is the SDK's own. */
enum {
  BFX_SONY_NO_CAMERA = 0x0001,
  BFX_SONY_NOT_CONNECTED = 0x8207,
  BFX_SONY_NO_ANSWER = 0x8208,
  BFX_SONY_NOT_STARTED = 0x8500
};

BFX_SONY_API uint32_t bfx_sony_init(void);
BFX_SONY_API int32_t bfx_sony_list(bfx_sony_entry* entries, int32_t capacity);
BFX_SONY_API bfx_sony_camera* bfx_sony_open(const char* id, const char* folder, int32_t* error);
BFX_SONY_API int32_t bfx_sony_connected(bfx_sony_camera* camera);
BFX_SONY_API uint32_t bfx_sony_last_error(bfx_sony_camera* camera);
BFX_SONY_API uint32_t bfx_sony_shoot(bfx_sony_camera* camera);
BFX_SONY_API int32_t bfx_sony_next_file(bfx_sony_camera* camera, char* buffer, int32_t size);
BFX_SONY_API uint32_t bfx_sony_live_view(bfx_sony_camera* camera, const uint8_t** bytes);
BFX_SONY_API void bfx_sony_close(bfx_sony_camera* camera);

/* The same nine as the program binds them. */
typedef uint32_t (*bfx_sony_init_fn)(void);
typedef int32_t (*bfx_sony_list_fn)(bfx_sony_entry*, int32_t);
typedef bfx_sony_camera* (*bfx_sony_open_fn)(const char*, const char*, int32_t*);
typedef int32_t (*bfx_sony_connected_fn)(bfx_sony_camera*);
typedef uint32_t (*bfx_sony_last_error_fn)(bfx_sony_camera*);
typedef uint32_t (*bfx_sony_shoot_fn)(bfx_sony_camera*);
typedef int32_t (*bfx_sony_next_file_fn)(bfx_sony_camera*, char*, int32_t);
typedef uint32_t (*bfx_sony_live_view_fn)(bfx_sony_camera*, const uint8_t**);
typedef void (*bfx_sony_close_fn)(bfx_sony_camera*);

#ifdef __cplusplus
}
#endif

#endif
