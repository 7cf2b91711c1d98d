// Aligned 112 × 112 faces and the three face attribute models: quality,
// expression and identity.
//
// Threading: each function runs on the caller's thread with the model's
// session locked by the caller.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ai/face.hpp"

namespace bfx_ai::faceattr {

using Picture = face::Picture;

inline constexpr std::uint32_t kSide = 112;
inline constexpr std::array<std::string_view, 7> kClasses = {"angry",   "disgust", "fearful",  "happy",
                                                             "neutral", "sad",     "surprised"};

struct Expression {
  std::string label;
  std::vector<float> probabilities;
  float confidence = 0;
};

// The similarity that carries the template onto the five landmarks: a template
// point (u, v), taken from the template's mean, lands at
// (ox + a·u + b·v, oy − b·u + a·v) in the picture.
struct Similarity {
  float ox = 0, oy = 0, a = 0, b = 0;
};
Similarity fit_template(const face::Detection& detection);
inline constexpr float kTemplateMeanX = 56.026161f;
inline constexpr float kTemplateMeanY = 71.900780f;

// The face carried onto the five-point template (black outside the picture).
Picture align(const Picture& picture, const face::Detection& detection);
// The pixels `align` reads of a picture of this size, one more on every side
// for rounding; none when the fit is not finite. A face wholly outside reads
// nothing (an empty area).
std::optional<bfx_core::imaging::PixelArea> align_reads(const face::Detection& detection, std::uint32_t width,
                                                        std::uint32_t height);
// [count, 3, 112, 112], planes red, green, blue, each (x / 255 − 0.5) · 2.
runtime::Input tensor(const std::vector<Picture>& faces);
// Softmax over the scores (NaN passed over); the last of equal maxima wins.
AiResult<Expression> classify(const std::vector<float>& scores);

AiResult<std::vector<float>> quality(runtime::Session& session, const std::vector<Picture>& faces);
AiResult<std::vector<Expression>> expressions(runtime::Session& session, const std::vector<Picture>& faces);
AiResult<std::vector<std::vector<float>>> identities(runtime::Session& session, const std::vector<Picture>& faces);

}  // namespace bfx_ai::faceattr
