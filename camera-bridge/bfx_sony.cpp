// The library's exported functions: the bridge with the ten-second wait.
#include "camera-bridge/bfx_sony.h"

#include "camera-bridge/bridge.hpp"

extern "C" {

// A program looks these names up at run time, and extern "C" keeps them unmangled; renaming one
// breaks that lookup with no compile error here.
uint32_t bfx_sony_init(void) { return bfx_sony::init(); }

int32_t bfx_sony_list(bfx_sony_entry* entries, int32_t capacity) { return bfx_sony::list(entries, capacity); }

bfx_sony_camera* bfx_sony_open(const char* id, const char* folder, int32_t* error) {
  return bfx_sony::open(id, folder, error, bfx_sony::kConnectWait);
}

int32_t bfx_sony_connected(bfx_sony_camera* camera) { return bfx_sony::connected(camera); }

uint32_t bfx_sony_last_error(bfx_sony_camera* camera) { return bfx_sony::last_error(camera); }

uint32_t bfx_sony_shoot(bfx_sony_camera* camera) { return bfx_sony::shoot(camera); }

int32_t bfx_sony_next_file(bfx_sony_camera* camera, char* buffer, int32_t size) {
  return bfx_sony::next_file(camera, buffer, size);
}

// The bytes belong to the camera handle: the next successful call may overwrite or move them, and
// bfx_sony_close frees them.
uint32_t bfx_sony_live_view(bfx_sony_camera* camera, const uint8_t** bytes) {
  return bfx_sony::live_view(camera, bytes);
}

void bfx_sony_close(bfx_sony_camera* camera) { bfx_sony::close(camera); }

}  // extern "C"
