// The bridge's work behind the nine exported functions. The shared library
// wraps these with the ten-second connection wait; the tests call them
// directly with a short one.
#pragma once

#include <chrono>
#include <cstdint>

#include "camera-bridge/bfx_sony.h"

namespace bfx_sony {

// How long opening a camera waits for the SDK to confirm the connection.
inline constexpr std::chrono::milliseconds kConnectWait{10'000};

std::uint32_t init();
std::int32_t list(bfx_sony_entry* entries, std::int32_t capacity);
bfx_sony_camera* open(const char* id, const char* folder, std::int32_t* error, std::chrono::milliseconds wait);
std::int32_t connected(bfx_sony_camera* camera);
std::uint32_t last_error(bfx_sony_camera* camera);
std::uint32_t shoot(bfx_sony_camera* camera);
std::int32_t next_file(bfx_sony_camera* camera, char* buffer, std::int32_t size);
std::uint32_t live_view(bfx_sony_camera* camera, const std::uint8_t** bytes);
void close(bfx_sony_camera* camera);

}  // namespace bfx_sony
