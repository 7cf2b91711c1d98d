// The watermark font (Lato Regular, SIL Open Font License, from Debian's
// fonts-lato), built into the program so that every mark is set the same way
// on every machine.
#include "core/export/font_data.hpp"

#ifndef BFX_WATERMARK_FONT
#error "BFX_WATERMARK_FONT names the font file to build in"
#endif

#define BFX_STR2(x) #x
#define BFX_STR(x) BFX_STR2(x)

__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global bfx_watermark_font_begin\n"
        "bfx_watermark_font_begin:\n"
        ".incbin \"" BFX_STR(BFX_WATERMARK_FONT) "\"\n"
        ".global bfx_watermark_font_end\n"
        "bfx_watermark_font_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const unsigned char bfx_watermark_font_begin[];
extern "C" const unsigned char bfx_watermark_font_end[];

namespace bfx_core::exports::watermark {

std::span<const std::uint8_t> font_bytes() {
  return {bfx_watermark_font_begin, static_cast<std::size_t>(bfx_watermark_font_end - bfx_watermark_font_begin)};
}

}  // namespace bfx_core::exports::watermark
