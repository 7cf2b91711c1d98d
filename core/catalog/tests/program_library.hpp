// The photo query as the program registers it: every module's filters in the
// order of the program's module list. Tests of the query and of the
// subsystems that list photos through it use this one.
#pragma once

#include <vector>

#include "core/catalog/query.hpp"

namespace bfx_test {

std::vector<bfx_core::catalog::photos::LibraryFilter> program_filters();
const bfx_core::catalog::photos::Library& program_library();

}  // namespace bfx_test
