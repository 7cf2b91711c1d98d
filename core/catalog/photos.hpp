// bfx_core::catalog::photos: culling marks, the photo query, cards, section
// counts and facets, and the photo detail.
#pragma once

#include "core/catalog/cards.hpp"
#include "core/catalog/counts.hpp"
#include "core/catalog/detail.hpp"
#include "core/catalog/marks.hpp"
#include "core/catalog/query.hpp"
