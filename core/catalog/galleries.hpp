// The client galleries' tables as the photo query reads them: the photos a
// gallery's viewers loved.
#pragma once

#include <vector>

#include "core/catalog/query.hpp"

namespace bfx_core::catalog::galleries {

// The photo query's "gallery" section (its "galleryId" is required).
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::galleries
