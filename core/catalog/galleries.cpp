#include "core/catalog/galleries.hpp"

#include "core/i18n.hpp"

namespace bfx_core::catalog::galleries {

std::vector<photos::LibraryFilter> library_filters() {
  return {{photos::LibraryFilter::Kind::Section,
           "gallery",
           {},
           [](const photos::FilterInput& in) -> Result<photos::FilterCondition> {
             if (!in.query.gallery_id) {
               return fail(CoreError::invalid_input(i18n::tr("gallery id required", "id galeri diperlukan")));
             }
             return photos::FilterCondition{"p.id IN (SELECT photo_id FROM proof_loves WHERE gallery_id = ?)",
                                            {*in.query.gallery_id}};
           },
           {}}};
}

}  // namespace bfx_core::catalog::galleries
