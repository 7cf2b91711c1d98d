/* A broken camera bridge for the loader's tests: without BFX_FAKE_ALL_NINE it
 * lacks every entry point after bfx_sony_list; with it, it has all nine but
 * its SDK never starts. */
#include "camera-bridge/bfx_sony.h"

uint32_t bfx_sony_init(void) {
#ifdef BFX_FAKE_ALL_NINE
  return 0;
#else
  return 0x01000000;
#endif
}

int32_t bfx_sony_list(bfx_sony_entry* entries, int32_t capacity) {
  (void)entries;
  (void)capacity;
  return 0;
}

#ifdef BFX_FAKE_ALL_NINE
bfx_sony_camera* bfx_sony_open(const char* id, const char* folder, int32_t* error) {
  (void)id;
  (void)folder;
  *error = 1;
  return 0;
}
int32_t bfx_sony_connected(bfx_sony_camera* camera) {
  (void)camera;
  return 0;
}
uint32_t bfx_sony_last_error(bfx_sony_camera* camera) {
  (void)camera;
  return 0;
}
uint32_t bfx_sony_shoot(bfx_sony_camera* camera) {
  (void)camera;
  return 0x8207;
}
int32_t bfx_sony_next_file(bfx_sony_camera* camera, char* buffer, int32_t size) {
  (void)camera;
  (void)buffer;
  (void)size;
  return 0;
}
uint32_t bfx_sony_live_view(bfx_sony_camera* camera, const uint8_t** bytes) {
  (void)camera;
  *bytes = 0;
  return 0;
}
void bfx_sony_close(bfx_sony_camera* camera) { (void)camera; }
#endif
