/*
 * Turns a video error into text by its kind, and makes the error for a file that ends early.
 */
#include "video/facts.hpp"

namespace bfx_video {

std::string VideoError::text() const {
  switch (kind_) {
    case Kind::Io:
      return io_.text();
    case Kind::Unsupported:
    case Kind::Failed:
      return text_;
    case Kind::Cancelled:
      return "cancelled";
  }
  return text_;
}

IoError unexpected_eof() { return IoError::custom("unexpected end of file"); }

}  // namespace bfx_video
