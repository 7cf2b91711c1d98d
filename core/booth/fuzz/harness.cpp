/*
 * Runs arbitrary bytes through the template, template list, legacy file and path data readers, and
 * builds the texts to try them with. A refused text is a fair outcome: template_text stops the
 * process only when a template that validates does not come back equal after a write and a read.
 * seeds gives the undamaged and the deeply nested texts, and corpus derives damaged copies from
 * them by fixed arithmetic instead of random numbers, so a replay meets the same inputs in the
 * same order.
 */
#include "core/booth/fuzz/harness.hpp"

#include <cstdlib>
#include <string_view>

#include "core/booth/path_data.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/reader.hpp"
#include "core/booth/validate.hpp"

namespace bfx_core::booth::fuzz {

namespace {

void check(bool condition) {
  // A broken round trip is a finding: stop so the replay or libFuzzer reports it.
  if (!condition) std::abort();
}

}  // namespace

void template_text(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tpl::read_template_text(text);
  if (read) {
    (void)read->validate_with(tpl::PAGE_PREVIEW_LIMITS);  // any outcome; it must only return
    // Only a template within PAGE_LIMITS has to survive the round trip; one that reads but fails
    // validation is let go without a check.
    if (read->validate_with(tpl::PAGE_LIMITS)) {
      for (const auto form : {tpl::Form::Compact, tpl::Form::Pretty}) {
        auto again = tpl::read_template_text(read->to_text(form));
        check(again && *again == *read);
      }
    }
  }
  (void)tpl::read_template_list_text(text);
  // This reader gets the same text whatever the first one made of it. The conversion runs only on
  // a file that was read, and its result is dropped.
  auto file = tpl::legacy::read_template_file(text);
  if (file) (void)std::move(*file).into_template();
  (void)path_data::parse(text);
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& t : tpl::presets()) {
    out.push_back(t.to_text(tpl::Form::Pretty));
    out.push_back(t.to_text(tpl::Form::Compact));
  }
  out.push_back(
      R"({"id":"t","name":"N","canvas":[101.6,152.4,300],"print":{"single":null},)"
      R"("background":{"kind":"image","path":"/b.png","rect":[0,0,1,1],"color":"#FFFFFF"},)"
      R"("backdrop":[{"id":3},[0,0,1,1],2,0.5],"layers":[)"
      R"({"id":"a","kind":0,"rect":[0,0,1,1],"shot":1,"radiusMm":0,"mask":{"heart":{}},"border":["#000000",1,"dashed"],)"
      R"("photo":[12],"crop":null,"cutout":true,"adjust":{"look":"x","tone":[1,2,3],"lut":["ab",50],"manual":{"exposure":1}}},)"
      R"({"id":"b","kind":"shape","rect":{"x":0,"y":0,"w":1,"h":1},"shape":"path","path":{"d":"M0 0 A5 5 0 1 1 10 10 Q1 1 2 2 T4 4 S1 1 2 2 Z","viewBox":[0,0,10,10]},)"
      R"("gradient":{"kind":"radial","angle":10,"stops":[["#000000",0],{"color":"#FFFFFF","at":1}]},"startMarker":"arrow"},)"
      R"({"id":"c","kind":"text","text":"x\u00e9\ud83d\ude00","rect":[0,0,1,1],"sizeMm":5,"color":"#000000","align":{"left":null},)"
      R"("tracking":0,"uppercase":false,"hideWithLogo":false,"shadow":["#000000",1,1,1],"highlight":["#FFFF00",1,1],"curve":5,)"
      R"("effects":[null,{"color":"#000000","widthMm":1}]},)"
      R"({"id":"d","kind":"image","rect":[0,0,1,1],"path":"/i.png","fit":"cover","mask":"star"},)"
      R"({"id":"e","kind":"logo","rect":[0,0,1,1],"image":null},{"id":"f","kind":"frame","path":"/f.png"}]})");
  out.push_back(R"({"id":"old","name":"Old","canvas":{"widthMm":50.8,"heightMm":152.4,"dpi":300},)"
                R"("background":["color","#FFFFFF"],"print":"stripPair","overlay":"/o.png","photosOverFrame":true,)"
                R"("shapes":[{"rect":[0,0,1,1],"color":"#000000","radiusMm":1,"strokeMm":0.5}],)"
                R"("slots":[[[0,0,1,1],1,0,"rect",null]],"logo":[[0,0,1,1]],)"
                R"("texts":[["a\nb",[0,0,1,1],"dm-sans",500,false,3,1,"#000000","center","middle",0,false,true]],)"
                R"("images":[{"rect":[0,0,1,1],"path":"/i.png","depth":"underText","opacity":0.5}]})");
  // The first two seeds are one preset in its pretty and compact forms, so this list holds the
  // same template, id included, twice.
  out.push_back("[" + out[0] + "," + out[1] + "]");
  out.push_back(std::string(600, '[') + std::string(600, ']'));
  // With the outer brace this makes 512 opening braces against a single closing one.
  out.push_back(R"({"id":"t","x":)" + std::string(511, '{') + "}");
  return out;
}

// Each seed yields 121 texts: itself, 24 cuts, 48 byte changes and 48 structural swaps.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  for (const auto& base : seeds()) {
    out.push_back(base);
    // A seed of 100 bytes is cut to 4, 8 and so on up to 96 bytes, never to its full length.
    for (std::size_t k = 1; k <= 24; ++k) out.push_back(base.substr(0, base.size() * k / 25));
    for (std::uint64_t k = 0; k < 48; ++k) {
      std::string changed = base;
      // The factor scatters the positions: in a seed of 1000 bytes k = 0 changes byte 7 and k = 1
      // byte 768. The remainder needs a seed that is not empty.
      const std::size_t at = static_cast<std::size_t>((k * 2654435761u + 7) % base.size());
      // The mask runs from 0x55 to 0x84 and is never zero, so the byte always changes.
      changed[at] = static_cast<char>(changed[at] ^ static_cast<char>(0x55 + k));
      out.push_back(std::move(changed));
    }
    // Structural damage: a bracket, quote, digit or key letter swapped for another.
    static constexpr std::string_view kSwaps = "{}[]\",:0-e.n";
    for (std::uint64_t k = 0; k < 48; ++k) {
      std::string changed = base;
      const std::size_t at = static_cast<std::size_t>((k * 40503u + 3) % base.size());
      // The twelve characters come round four times in 48 steps. A copy stays as it was when the
      // chosen byte already holds the character.
      changed[at] = kSwaps[k % kSwaps.size()];
      out.push_back(std::move(changed));
    }
  }
  return out;
}

}  // namespace bfx_core::booth::fuzz
