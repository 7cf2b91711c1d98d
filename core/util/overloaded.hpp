#pragma once

namespace bfx_core::util {

// One callable made of several lambdas, for `std::visit`: a visit over a
// variant compiles only when some lambda takes each alternative, so a new
// alternative stops the build at every visit that must handle it. A visit
// meant to be exhaustive names each alternative and has no `auto` catch-all.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace bfx_core::util
