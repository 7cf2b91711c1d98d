// The blink check: the faces of every booth photo keep the compositor's
// crops on faces, and closed eyes mark a shot for a retake. Small faces in
// the background (below 4 % of the photo's height, or under half the
// largest face) are not counted, so a stranger blinking behind the guests
// does not ask them to pose again.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "core/analysis/ai_records.hpp"
#include "core/booth/machine/machine.hpp"

namespace bfx_core::booth::machine {

using analysis::ai::AiError;
using analysis::ai::FaceObservation;

// Every face's box in detection order; the counted faces and those of them
// whose eyes are closed.
BlinkReport assess(const std::vector<FaceObservation>& faces);

// Face detection with eye states, as the AI runtime gives it.
using DetectFaces = std::function<std::expected<std::vector<FaceObservation>, AiError>(const imaging::RgbPicture&)>;

// The check over the AI runtime: a failed detection is logged and answers
// none (the take then counts as checked, without faces).
class AiFaceCheck final : public machine::FaceCheck {
 public:
  explicit AiFaceCheck(DetectFaces detect) : detect_(std::move(detect)) {}
  std::optional<BlinkReport> check(const imaging::RgbPicture& photo) const override;

 private:
  DetectFaces detect_;
};

}  // namespace bfx_core::booth::machine
