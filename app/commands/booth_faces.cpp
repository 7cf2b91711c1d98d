/*
 * Tests the AI switch, then whether a runtime exists, then the runtime's own account of its blink
 * detection; the first test that fails ends in a BlinkOff and no check. When all three pass, the
 * returned check wraps a lambda that hands each photo to detect_faces. The reason is stored as a
 * kind plus an optional runtime error, and text() turns it into words only when asked.
 */
#include "app/commands/booth_faces.hpp"

#include "core/booth/machine/blink.hpp"
#include "core/i18n.hpp"

namespace brimcott_framesift_lib::commands::booth {

std::string BlinkOff::text() const {
  using bfx_core::i18n::tr;
  switch (why) {
    case Why::AiSwitchedOff:
      return tr("AI analysis is switched off in Settings › AI.", "Analisis AI dimatikan di Pengaturan › AI.");
    case Why::Runtime:
      // Without a stored error this case leaves the switch and gets the general sentence below.
      if (runtime) return runtime->user_message();
      break;
    case Why::NoAi:
      break;
  }
  return tr("AI is not available.", "AI tidak tersedia.");
}

BoothFaceCheck booth_face_check(bool ai_enabled, const std::shared_ptr<const bfx_ai::AiRuntime>& runtime) {
  if (!ai_enabled) return {nullptr, BlinkOff{BlinkOff::Why::AiSwitchedOff, std::nullopt}};
  if (!runtime) return {nullptr, BlinkOff{BlinkOff::Why::NoAi, std::nullopt}};
  if (auto unavailable = runtime->blink_unavailable()) {
    return {nullptr, BlinkOff{BlinkOff::Why::Runtime, std::move(*unavailable)}};
  }
  // The check keeps the runtime alive for as long as the booth runs.
  auto check = std::make_shared<bfx_core::booth::machine::AiFaceCheck>(
      [runtime](const bfx_core::imaging::RgbPicture& photo) { return runtime->detect_faces(photo); });
  return {std::move(check), std::nullopt};
}

}  // namespace brimcott_framesift_lib::commands::booth
