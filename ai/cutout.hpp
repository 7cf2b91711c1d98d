// The subject segmentation seam of post cut-outs: the process-wide
// Segmenter, installed once at start. It lives here, beside its one
// implementation, until post rendering brings its own module.
//
// Threading: set_segmenter and segmenter may be called from any thread (a
// read-write lock); a Segmenter's operations may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bfx_core::posts::cutout {

enum class CutoutEngine : std::uint8_t { Subject, People };

struct CutoutError {
  enum class Kind : std::uint8_t { Unavailable, NoSubject, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  // "unavailable", "noSubject", "failed".
  std::string_view status() const;
  bool operator==(const CutoutError&) const = default;
};

// 8-bit grey, 255 = subject, rows without gaps.
struct Mask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Mask&) const = default;
};

class Segmenter {
 public:
  virtual ~Segmenter() = default;
  // What can be cut out here, or why nothing can.
  virtual std::expected<CutoutEngine, std::string> engine() const = 0;
  // A short text naming the engine and the system (mask file names keep its first 21 bytes).
  virtual std::string stamp() const = 0;
  // The mask of an encoded picture.
  virtual std::expected<Mask, CutoutError> mask(std::span<const std::uint8_t> encoded) const = 0;
};

// Installs the process-wide segmenter, replacing any earlier one.
void set_segmenter(std::shared_ptr<Segmenter> segmenter);
// The installed segmenter, or none.
std::shared_ptr<Segmenter> segmenter();

}  // namespace bfx_core::posts::cutout
