/*
 * Makes random UUIDs and checks the form of UUID text. uuid_v4 draws 16 bytes through
 * random_bytes, sets the version and variant bits, then writes them as hexadecimal; a failed draw
 * is passed on as its error. is_uuid_text checks the layout alone, so text of another version
 * passes too.
 */
#include "core/util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace bfx_core::util {

Status random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      // A signal may interrupt the call before any byte arrives; `done` is unchanged, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      return fail(CoreError::io("/dev/urandom", error::SystemError::from_errno(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> uuid_v4() {
  std::uint8_t bytes[16];
  if (auto ok = random_bytes(bytes, sizeof bytes); !ok) return fail(ok.error());
  // The high four bits hold the version and the top two bits of byte 8 the variant: 0x3A becomes
  // 0x4A, and 0xC7 becomes 0x87.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where is_uuid_text
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0x0F]);
  }
  return out;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace bfx_core::util
