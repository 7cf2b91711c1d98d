// One command call from a web view, as a window shell hands it over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace brimcott_framesift_lib::ipc {

// The answer to one call: a value, or a rejection. A rejection is a JSON
// string (refusals and argument errors) or an ErrorPayload object.
struct Reply {
  bool ok = true;
  bfx_core::json::Json value;
};

// The reply channel of one call. It answers at most once; a responder
// destroyed without answering answers nothing (the shell's promise is then
// rejected by the shell itself). Move-only.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Reply)> deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    deliver_ = std::exchange(other.deliver_, nullptr);
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(bfx_core::json::Json value) { answer(Reply{true, std::move(value)}); }
  void reject(bfx_core::json::Json value) { answer(Reply{false, std::move(value)}); }
  bool answered() const { return !deliver_; }

 private:
  void answer(Reply reply) {
    if (!deliver_) return;
    auto deliver = std::exchange(deliver_, nullptr);
    deliver(std::move(reply));
  }
  std::function<void(Reply)> deliver_;
};

// The raw body of a call that sends bytes instead of JSON arguments.
struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Request {
  std::string command;
  bfx_core::json::Json args = bfx_core::json::Json::object();
  std::string window;  // the calling web view's label
  std::optional<RawBody> body;
  Responder responder;
};

}  // namespace brimcott_framesift_lib::ipc
