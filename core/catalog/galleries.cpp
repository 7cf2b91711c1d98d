/*
 * Builds one filter; testing membership with IN keeps a photo with several proof_loves rows from
 * appearing more than once.
 */
#include "core/catalog/galleries.hpp"

namespace bfx_core::catalog::galleries {

std::vector<photos::LibraryFilter> library_filters() {
  return {photos::member_section("gallery", "p.id IN (SELECT photo_id FROM proof_loves WHERE gallery_id = ?)",
                                 &photos::PhotoQuery::gallery_id, "gallery id required", "id galeri diperlukan")};
}

}  // namespace bfx_core::catalog::galleries
