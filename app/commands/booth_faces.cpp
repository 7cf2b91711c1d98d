#include "app/commands/booth_faces.hpp"

#include "core/booth/machine/blink.hpp"
#include "core/i18n.hpp"

namespace brimcott_framesift_lib::commands::booth {

BoothFaceCheck booth_face_check(bool ai_enabled, const std::shared_ptr<const bfx_ai::AiRuntime>& runtime) {
  using bfx_core::i18n::tr;
  if (!ai_enabled) {
    return {nullptr, tr("AI analysis is switched off in Settings › AI.", "Analisis AI dimatikan di Pengaturan › AI.")};
  }
  if (!runtime) return {nullptr, tr("AI is not available.", "AI tidak tersedia.")};
  if (auto unavailable = runtime->blink_unavailable()) return {nullptr, unavailable->user_message()};
  // The check keeps the runtime alive for as long as the booth runs.
  auto check = std::make_shared<bfx_core::booth::blink::AiFaceCheck>(
      [runtime](const bfx_core::imaging::RgbPicture& photo) { return runtime->detect_faces(photo); });
  return {std::move(check), std::nullopt};
}

}  // namespace brimcott_framesift_lib::commands::booth
