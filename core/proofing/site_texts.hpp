// The client gallery's texts in the current language: the order's lines,
// the page script's texts and the notes of the pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/proofing/proofing.hpp"
#include "core/proofing/sales.hpp"
#include "core/proofing/site_records.hpp"

namespace bfx_core::proofing::server {

bool indonesian();

// The order in one line: its photos (of the package, extra at a price) and prints.
std::string order_line(const sales::Order& o);
// The order's priced lines: the extra photos, then the prints of each size.
std::vector<SiteLine> order_lines(const sales::Order& o);
// What the page script is told: the gallery's facts and every text it shows, keys sorted.
json::Json page_texts(const Shared& g, std::string_view token, std::string_view extra_note);

std::string replace_all(std::string text, std::string_view from, std::string_view to);
// The text in the current language with its "{}" filled.
std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a);
std::string filled(std::string_view english, std::string_view indonesian_text, const std::string& a,
                   const std::string& b);
// A paragraph of note, escaped.
std::string note_body(std::string_view en, std::string_view id);

}  // namespace bfx_core::proofing::server
