// Whether a running booth event gets a face check, decided at its start:
// the AI runtime's detector when AI analysis is on and the runtime can run
// it, otherwise none with the reason the operator sees in the blink note.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ai/ai_runtime.hpp"
#include "core/booth/machine/machine.hpp"

namespace brimcott_framesift_lib::commands::booth {

// Why a booth runs without a face check, kept as what happened: the note is
// worded each time it is shown, so it follows a change of language while the
// booth runs.
struct BlinkOff {
  enum class Why : std::uint8_t { AiSwitchedOff, NoAi, Runtime };
  Why why = Why::NoAi;
  std::optional<bfx_ai::AiError> runtime;  // the runtime's own reason (Runtime)
  // The reason in the current language.
  std::string text() const;
};

struct BoothFaceCheck {
  std::shared_ptr<const bfx_core::booth::machine::FaceCheck> check;
  std::optional<BlinkOff> off;  // why there is none
};

// `runtime` is none when this build has no AI.
BoothFaceCheck booth_face_check(bool ai_enabled, const std::shared_ptr<const bfx_ai::AiRuntime>& runtime);

}  // namespace brimcott_framesift_lib::commands::booth
