/*
 * Chooses a font face for a family id, weight and slant, and turns it into a HarfBuzz font ready
 * for shaping. Built-in families sit in a fixed table and imported ones in a lock-guarded registry
 * that install_user_fonts replaces whole; choose searches the table first, then the registry, and
 * ends at DM Sans. The FaceRef it returns is what a Shaper is built from: an imported face gets a
 * font of its own, a built-in one borrows the shared font that shaper parses on first use.
 * Characters the chosen font lacks are looked up in a separate list of system fonts, loaded once
 * per process.
 */
#include "core/booth/fonts/fonts.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <cassert>
#include <mutex>
#include <shared_mutex>

#include "core/log.hpp"
#include "core/util/file.hpp"

// The font files are compiled in by fonts_data.cpp (only the assembler reads
// them); these are the symbols it defines.
// clang-format off

extern "C" {
// Each font is a begin/end pair around its bytes. The arrays are declared without a size, so
// sizeof cannot be used on them; the length is taken as end minus begin when the font is parsed.
extern const unsigned char bfx_booth_font_0_begin[];
extern const unsigned char bfx_booth_font_0_end[];
extern const unsigned char bfx_booth_font_1_begin[];
extern const unsigned char bfx_booth_font_1_end[];
extern const unsigned char bfx_booth_font_2_begin[];
extern const unsigned char bfx_booth_font_2_end[];
extern const unsigned char bfx_booth_font_3_begin[];
extern const unsigned char bfx_booth_font_3_end[];
extern const unsigned char bfx_booth_font_4_begin[];
extern const unsigned char bfx_booth_font_4_end[];
extern const unsigned char bfx_booth_font_5_begin[];
extern const unsigned char bfx_booth_font_5_end[];
extern const unsigned char bfx_booth_font_6_begin[];
extern const unsigned char bfx_booth_font_6_end[];
extern const unsigned char bfx_booth_font_7_begin[];
extern const unsigned char bfx_booth_font_7_end[];
extern const unsigned char bfx_booth_font_8_begin[];
extern const unsigned char bfx_booth_font_8_end[];
extern const unsigned char bfx_booth_font_9_begin[];
extern const unsigned char bfx_booth_font_9_end[];
extern const unsigned char bfx_booth_font_10_begin[];
extern const unsigned char bfx_booth_font_10_end[];
extern const unsigned char bfx_booth_font_11_begin[];
extern const unsigned char bfx_booth_font_11_end[];
extern const unsigned char bfx_booth_font_12_begin[];
extern const unsigned char bfx_booth_font_12_end[];
extern const unsigned char bfx_booth_font_13_begin[];
extern const unsigned char bfx_booth_font_13_end[];
extern const unsigned char bfx_booth_font_14_begin[];
extern const unsigned char bfx_booth_font_14_end[];
extern const unsigned char bfx_booth_font_15_begin[];
extern const unsigned char bfx_booth_font_15_end[];
extern const unsigned char bfx_booth_font_16_begin[];
extern const unsigned char bfx_booth_font_16_end[];
extern const unsigned char bfx_booth_font_17_begin[];
extern const unsigned char bfx_booth_font_17_end[];
extern const unsigned char bfx_booth_font_18_begin[];
extern const unsigned char bfx_booth_font_18_end[];
extern const unsigned char bfx_booth_font_19_begin[];
extern const unsigned char bfx_booth_font_19_end[];
extern const unsigned char bfx_booth_font_20_begin[];
extern const unsigned char bfx_booth_font_20_end[];
extern const unsigned char bfx_booth_font_21_begin[];
extern const unsigned char bfx_booth_font_21_end[];
extern const unsigned char bfx_booth_font_22_begin[];
extern const unsigned char bfx_booth_font_22_end[];
extern const unsigned char bfx_booth_font_23_begin[];
extern const unsigned char bfx_booth_font_23_end[];
extern const unsigned char bfx_booth_font_24_begin[];
extern const unsigned char bfx_booth_font_24_end[];
extern const unsigned char bfx_booth_font_25_begin[];
extern const unsigned char bfx_booth_font_25_end[];
extern const unsigned char bfx_booth_font_26_begin[];
extern const unsigned char bfx_booth_font_26_end[];
extern const unsigned char bfx_booth_font_27_begin[];
extern const unsigned char bfx_booth_font_27_end[];
extern const unsigned char bfx_booth_font_28_begin[];
extern const unsigned char bfx_booth_font_28_end[];
extern const unsigned char bfx_booth_font_29_begin[];
extern const unsigned char bfx_booth_font_29_end[];
extern const unsigned char bfx_booth_font_30_begin[];
extern const unsigned char bfx_booth_font_30_end[];
extern const unsigned char bfx_booth_font_31_begin[];
extern const unsigned char bfx_booth_font_31_end[];
extern const unsigned char bfx_booth_font_32_begin[];
extern const unsigned char bfx_booth_font_32_end[];
extern const unsigned char bfx_booth_font_33_begin[];
extern const unsigned char bfx_booth_font_33_end[];
extern const unsigned char bfx_booth_font_34_begin[];
extern const unsigned char bfx_booth_font_34_end[];
extern const unsigned char bfx_booth_font_35_begin[];
extern const unsigned char bfx_booth_font_35_end[];
extern const unsigned char bfx_booth_font_36_begin[];
extern const unsigned char bfx_booth_font_36_end[];
extern const unsigned char bfx_booth_font_37_begin[];
extern const unsigned char bfx_booth_font_37_end[];
extern const unsigned char bfx_booth_font_38_begin[];
extern const unsigned char bfx_booth_font_38_end[];
extern const unsigned char bfx_booth_font_39_begin[];
extern const unsigned char bfx_booth_font_39_end[];
extern const unsigned char bfx_booth_font_40_begin[];
extern const unsigned char bfx_booth_font_40_end[];
extern const unsigned char bfx_booth_font_41_begin[];
extern const unsigned char bfx_booth_font_41_end[];
extern const unsigned char bfx_booth_font_42_begin[];
extern const unsigned char bfx_booth_font_42_end[];
extern const unsigned char bfx_booth_font_43_begin[];
extern const unsigned char bfx_booth_font_43_end[];
extern const unsigned char bfx_booth_font_44_begin[];
extern const unsigned char bfx_booth_font_44_end[];
extern const unsigned char bfx_booth_font_45_begin[];
extern const unsigned char bfx_booth_font_45_end[];
extern const unsigned char bfx_booth_font_46_begin[];
extern const unsigned char bfx_booth_font_46_end[];
extern const unsigned char bfx_booth_font_47_begin[];
extern const unsigned char bfx_booth_font_47_end[];
extern const unsigned char bfx_booth_font_48_begin[];
extern const unsigned char bfx_booth_font_48_end[];
extern const unsigned char bfx_booth_font_49_begin[];
extern const unsigned char bfx_booth_font_49_end[];
extern const unsigned char bfx_booth_font_50_begin[];
extern const unsigned char bfx_booth_font_50_end[];
extern const unsigned char bfx_booth_font_51_begin[];
extern const unsigned char bfx_booth_font_51_end[];
extern const unsigned char bfx_booth_font_52_begin[];
extern const unsigned char bfx_booth_font_52_end[];
extern const unsigned char bfx_booth_font_53_begin[];
extern const unsigned char bfx_booth_font_53_end[];
extern const unsigned char bfx_booth_font_54_begin[];
extern const unsigned char bfx_booth_font_54_end[];
extern const unsigned char bfx_booth_font_55_begin[];
extern const unsigned char bfx_booth_font_55_end[];
extern const unsigned char bfx_booth_font_56_begin[];
extern const unsigned char bfx_booth_font_56_end[];
extern const unsigned char bfx_booth_font_57_begin[];
extern const unsigned char bfx_booth_font_57_end[];
extern const unsigned char bfx_booth_font_58_begin[];
extern const unsigned char bfx_booth_font_58_end[];
extern const unsigned char bfx_booth_font_59_begin[];
extern const unsigned char bfx_booth_font_59_end[];
extern const unsigned char bfx_booth_font_60_begin[];
extern const unsigned char bfx_booth_font_60_end[];
extern const unsigned char bfx_booth_font_61_begin[];
extern const unsigned char bfx_booth_font_61_end[];
extern const unsigned char bfx_booth_font_62_begin[];
extern const unsigned char bfx_booth_font_62_end[];
extern const unsigned char bfx_booth_font_63_begin[];
extern const unsigned char bfx_booth_font_63_end[];
extern const unsigned char bfx_booth_font_64_begin[];
extern const unsigned char bfx_booth_font_64_end[];
extern const unsigned char bfx_booth_font_65_begin[];
extern const unsigned char bfx_booth_font_65_end[];
extern const unsigned char bfx_booth_font_66_begin[];
extern const unsigned char bfx_booth_font_66_end[];
extern const unsigned char bfx_booth_font_67_begin[];
extern const unsigned char bfx_booth_font_67_end[];
extern const unsigned char bfx_booth_font_68_begin[];
extern const unsigned char bfx_booth_font_68_end[];
extern const unsigned char bfx_booth_font_69_begin[];
extern const unsigned char bfx_booth_font_69_end[];
extern const unsigned char bfx_booth_font_70_begin[];
extern const unsigned char bfx_booth_font_70_end[];
extern const unsigned char bfx_booth_font_71_begin[];
extern const unsigned char bfx_booth_font_71_end[];
extern const unsigned char bfx_booth_font_72_begin[];
extern const unsigned char bfx_booth_font_72_end[];
extern const unsigned char bfx_booth_font_73_begin[];
extern const unsigned char bfx_booth_font_73_end[];
extern const unsigned char bfx_booth_font_74_begin[];
extern const unsigned char bfx_booth_font_74_end[];
extern const unsigned char bfx_booth_font_75_begin[];
extern const unsigned char bfx_booth_font_75_end[];
extern const unsigned char bfx_booth_font_76_begin[];
extern const unsigned char bfx_booth_font_76_end[];
extern const unsigned char bfx_booth_font_77_begin[];
extern const unsigned char bfx_booth_font_77_end[];
extern const unsigned char bfx_booth_font_78_begin[];
extern const unsigned char bfx_booth_font_78_end[];
}
// clang-format on

namespace bfx_core::booth::fonts {

namespace {

// Must equal the number of Face entries in make_families, whose symbols run from 0 to 78. It sizes
// the array of parsed fonts, which shaper indexes by position in the table, so adding a face
// without raising it would index past the end of that array.
constexpr std::size_t kFaceCount = 79;

// A face lists its file, its bytes, then weight, ascender, descender and the italic flag. Order
// matters in two places: the first family is what family() returns for an unknown id, and within a
// family the order breaks ties in pick. The id "dm-sans" is also spelled out in choose and in the
// Shaper constructor as the last resort, so it must stay in the table.
std::vector<Family> make_families() {
  // clang-format off
  return {
  {"dm-sans", "DM Sans", {
    {"dm-sans/500Medium/DMSans_500Medium.ttf", bfx_booth_font_0_begin, bfx_booth_font_0_end, 500, 992, -310, false},
  }},
  {"montserrat", "Montserrat", {
    {"montserrat/100Thin/Montserrat_100Thin.ttf", bfx_booth_font_1_begin, bfx_booth_font_1_end, 100, 968, -251, false},
    {"montserrat/200ExtraLight/Montserrat_200ExtraLight.ttf", bfx_booth_font_2_begin, bfx_booth_font_2_end, 200, 968, -251, false},
    {"montserrat/300Light/Montserrat_300Light.ttf", bfx_booth_font_3_begin, bfx_booth_font_3_end, 300, 968, -251, false},
    {"montserrat/400Regular/Montserrat_400Regular.ttf", bfx_booth_font_4_begin, bfx_booth_font_4_end, 400, 968, -251, false},
    {"montserrat/500Medium/Montserrat_500Medium.ttf", bfx_booth_font_5_begin, bfx_booth_font_5_end, 500, 968, -251, false},
    {"montserrat/600SemiBold/Montserrat_600SemiBold.ttf", bfx_booth_font_6_begin, bfx_booth_font_6_end, 600, 968, -251, false},
    {"montserrat/700Bold/Montserrat_700Bold.ttf", bfx_booth_font_7_begin, bfx_booth_font_7_end, 700, 968, -251, false},
    {"montserrat/800ExtraBold/Montserrat_800ExtraBold.ttf", bfx_booth_font_8_begin, bfx_booth_font_8_end, 800, 968, -251, false},
    {"montserrat/900Black/Montserrat_900Black.ttf", bfx_booth_font_9_begin, bfx_booth_font_9_end, 900, 968, -251, false},
    {"montserrat/100Thin_Italic/Montserrat_100Thin_Italic.ttf", bfx_booth_font_10_begin, bfx_booth_font_10_end, 100, 968, -251, true},
    {"montserrat/200ExtraLight_Italic/Montserrat_200ExtraLight_Italic.ttf", bfx_booth_font_11_begin, bfx_booth_font_11_end, 200, 968, -251, true},
    {"montserrat/300Light_Italic/Montserrat_300Light_Italic.ttf", bfx_booth_font_12_begin, bfx_booth_font_12_end, 300, 968, -251, true},
    {"montserrat/400Regular_Italic/Montserrat_400Regular_Italic.ttf", bfx_booth_font_13_begin, bfx_booth_font_13_end, 400, 968, -251, true},
    {"montserrat/500Medium_Italic/Montserrat_500Medium_Italic.ttf", bfx_booth_font_14_begin, bfx_booth_font_14_end, 500, 968, -251, true},
    {"montserrat/600SemiBold_Italic/Montserrat_600SemiBold_Italic.ttf", bfx_booth_font_15_begin, bfx_booth_font_15_end, 600, 968, -251, true},
    {"montserrat/700Bold_Italic/Montserrat_700Bold_Italic.ttf", bfx_booth_font_16_begin, bfx_booth_font_16_end, 700, 968, -251, true},
    {"montserrat/800ExtraBold_Italic/Montserrat_800ExtraBold_Italic.ttf", bfx_booth_font_17_begin, bfx_booth_font_17_end, 800, 968, -251, true},
    {"montserrat/900Black_Italic/Montserrat_900Black_Italic.ttf", bfx_booth_font_18_begin, bfx_booth_font_18_end, 900, 968, -251, true},
  }},
  {"poppins", "Poppins", {
    {"poppins/400Regular/Poppins_400Regular.ttf", bfx_booth_font_19_begin, bfx_booth_font_19_end, 400, 1050, -350, false},
    {"poppins/500Medium/Poppins_500Medium.ttf", bfx_booth_font_20_begin, bfx_booth_font_20_end, 500, 1050, -350, false},
    {"poppins/600SemiBold/Poppins_600SemiBold.ttf", bfx_booth_font_21_begin, bfx_booth_font_21_end, 600, 1050, -350, false},
    {"poppins/700Bold/Poppins_700Bold.ttf", bfx_booth_font_22_begin, bfx_booth_font_22_end, 700, 1050, -350, false},
    {"poppins/800ExtraBold/Poppins_800ExtraBold.ttf", bfx_booth_font_23_begin, bfx_booth_font_23_end, 800, 1050, -350, false},
    {"poppins/400Regular_Italic/Poppins_400Regular_Italic.ttf", bfx_booth_font_24_begin, bfx_booth_font_24_end, 400, 1050, -350, true},
    {"poppins/700Bold_Italic/Poppins_700Bold_Italic.ttf", bfx_booth_font_25_begin, bfx_booth_font_25_end, 700, 1050, -350, true},
  }},
  {"oswald", "Oswald", {
    {"oswald/200ExtraLight/Oswald_200ExtraLight.ttf", bfx_booth_font_26_begin, bfx_booth_font_26_end, 200, 1193, -289, false},
    {"oswald/300Light/Oswald_300Light.ttf", bfx_booth_font_27_begin, bfx_booth_font_27_end, 300, 1193, -289, false},
    {"oswald/400Regular/Oswald_400Regular.ttf", bfx_booth_font_28_begin, bfx_booth_font_28_end, 400, 1193, -289, false},
    {"oswald/500Medium/Oswald_500Medium.ttf", bfx_booth_font_29_begin, bfx_booth_font_29_end, 500, 1193, -289, false},
    {"oswald/600SemiBold/Oswald_600SemiBold.ttf", bfx_booth_font_30_begin, bfx_booth_font_30_end, 600, 1193, -289, false},
    {"oswald/700Bold/Oswald_700Bold.ttf", bfx_booth_font_31_begin, bfx_booth_font_31_end, 700, 1193, -289, false},
  }},
  {"bebas-neue", "Bebas Neue", {
    {"bebas-neue/400Regular/BebasNeue_400Regular.ttf", bfx_booth_font_32_begin, bfx_booth_font_32_end, 400, 900, -300, false},
  }},
  {"great-vibes", "Great Vibes", {
    {"great-vibes/400Regular/GreatVibes_400Regular.ttf", bfx_booth_font_33_begin, bfx_booth_font_33_end, 400, 851, -401, false},
  }},
  {"dancing-script", "Dancing Script", {
    {"dancing-script/400Regular/DancingScript_400Regular.ttf", bfx_booth_font_34_begin, bfx_booth_font_34_end, 400, 920, -280, false},
    {"dancing-script/500Medium/DancingScript_500Medium.ttf", bfx_booth_font_35_begin, bfx_booth_font_35_end, 500, 920, -280, false},
    {"dancing-script/600SemiBold/DancingScript_600SemiBold.ttf", bfx_booth_font_36_begin, bfx_booth_font_36_end, 600, 920, -280, false},
    {"dancing-script/700Bold/DancingScript_700Bold.ttf", bfx_booth_font_37_begin, bfx_booth_font_37_end, 700, 920, -280, false},
  }},
  {"parisienne", "Parisienne", {
    {"parisienne/400Regular/Parisienne_400Regular.ttf", bfx_booth_font_38_begin, bfx_booth_font_38_end, 400, 1875, -915, false},
  }},
  {"pinyon-script", "Pinyon Script", {
    {"pinyon-script/400Regular/PinyonScript_400Regular.ttf", bfx_booth_font_39_begin, bfx_booth_font_39_end, 400, 1768, -787, false},
  }},
  {"playfair-display", "Playfair Display", {
    {"playfair-display/400Regular/PlayfairDisplay_400Regular.ttf", bfx_booth_font_40_begin, bfx_booth_font_40_end, 400, 1082, -251, false},
    {"playfair-display/500Medium/PlayfairDisplay_500Medium.ttf", bfx_booth_font_41_begin, bfx_booth_font_41_end, 500, 1082, -251, false},
    {"playfair-display/600SemiBold/PlayfairDisplay_600SemiBold.ttf", bfx_booth_font_42_begin, bfx_booth_font_42_end, 600, 1082, -251, false},
    {"playfair-display/700Bold/PlayfairDisplay_700Bold.ttf", bfx_booth_font_43_begin, bfx_booth_font_43_end, 700, 1082, -251, false},
    {"playfair-display/800ExtraBold/PlayfairDisplay_800ExtraBold.ttf", bfx_booth_font_44_begin, bfx_booth_font_44_end, 800, 1082, -251, false},
    {"playfair-display/900Black/PlayfairDisplay_900Black.ttf", bfx_booth_font_45_begin, bfx_booth_font_45_end, 900, 1082, -251, false},
    {"playfair-display/400Regular_Italic/PlayfairDisplay_400Regular_Italic.ttf", bfx_booth_font_46_begin, bfx_booth_font_46_end, 400, 1082, -251, true},
    {"playfair-display/500Medium_Italic/PlayfairDisplay_500Medium_Italic.ttf", bfx_booth_font_47_begin, bfx_booth_font_47_end, 500, 1082, -251, true},
    {"playfair-display/600SemiBold_Italic/PlayfairDisplay_600SemiBold_Italic.ttf", bfx_booth_font_48_begin, bfx_booth_font_48_end, 600, 1082, -251, true},
    {"playfair-display/700Bold_Italic/PlayfairDisplay_700Bold_Italic.ttf", bfx_booth_font_49_begin, bfx_booth_font_49_end, 700, 1082, -251, true},
    {"playfair-display/800ExtraBold_Italic/PlayfairDisplay_800ExtraBold_Italic.ttf", bfx_booth_font_50_begin, bfx_booth_font_50_end, 800, 1082, -251, true},
    {"playfair-display/900Black_Italic/PlayfairDisplay_900Black_Italic.ttf", bfx_booth_font_51_begin, bfx_booth_font_51_end, 900, 1082, -251, true},
  }},
  {"lora", "Lora", {
    {"lora/400Regular/Lora_400Regular.ttf", bfx_booth_font_52_begin, bfx_booth_font_52_end, 400, 1006, -274, false},
    {"lora/500Medium/Lora_500Medium.ttf", bfx_booth_font_53_begin, bfx_booth_font_53_end, 500, 1006, -274, false},
    {"lora/600SemiBold/Lora_600SemiBold.ttf", bfx_booth_font_54_begin, bfx_booth_font_54_end, 600, 1006, -274, false},
    {"lora/700Bold/Lora_700Bold.ttf", bfx_booth_font_55_begin, bfx_booth_font_55_end, 700, 1006, -274, false},
    {"lora/400Regular_Italic/Lora_400Regular_Italic.ttf", bfx_booth_font_56_begin, bfx_booth_font_56_end, 400, 1006, -274, true},
    {"lora/500Medium_Italic/Lora_500Medium_Italic.ttf", bfx_booth_font_57_begin, bfx_booth_font_57_end, 500, 1006, -274, true},
    {"lora/600SemiBold_Italic/Lora_600SemiBold_Italic.ttf", bfx_booth_font_58_begin, bfx_booth_font_58_end, 600, 1006, -274, true},
    {"lora/700Bold_Italic/Lora_700Bold_Italic.ttf", bfx_booth_font_59_begin, bfx_booth_font_59_end, 700, 1006, -274, true},
  }},
  {"dm-serif-display", "DM Serif Display", {
    {"dm-serif-display/400Regular/DMSerifDisplay_400Regular.ttf", bfx_booth_font_60_begin, bfx_booth_font_60_end, 400, 1036, -335, false},
    {"dm-serif-display/400Regular_Italic/DMSerifDisplay_400Regular_Italic.ttf", bfx_booth_font_61_begin, bfx_booth_font_61_end, 400, 1036, -335, true},
  }},
  {"cormorant-garamond", "Cormorant Garamond", {
    {"cormorant-garamond/300Light/CormorantGaramond_300Light.ttf", bfx_booth_font_62_begin, bfx_booth_font_62_end, 300, 924, -287, false},
    {"cormorant-garamond/400Regular/CormorantGaramond_400Regular.ttf", bfx_booth_font_63_begin, bfx_booth_font_63_end, 400, 924, -287, false},
    {"cormorant-garamond/500Medium/CormorantGaramond_500Medium.ttf", bfx_booth_font_64_begin, bfx_booth_font_64_end, 500, 924, -287, false},
    {"cormorant-garamond/600SemiBold/CormorantGaramond_600SemiBold.ttf", bfx_booth_font_65_begin, bfx_booth_font_65_end, 600, 924, -287, false},
    {"cormorant-garamond/700Bold/CormorantGaramond_700Bold.ttf", bfx_booth_font_66_begin, bfx_booth_font_66_end, 700, 924, -287, false},
    {"cormorant-garamond/300Light_Italic/CormorantGaramond_300Light_Italic.ttf", bfx_booth_font_67_begin, bfx_booth_font_67_end, 300, 924, -287, true},
    {"cormorant-garamond/400Regular_Italic/CormorantGaramond_400Regular_Italic.ttf", bfx_booth_font_68_begin, bfx_booth_font_68_end, 400, 924, -287, true},
    {"cormorant-garamond/500Medium_Italic/CormorantGaramond_500Medium_Italic.ttf", bfx_booth_font_69_begin, bfx_booth_font_69_end, 500, 924, -287, true},
    {"cormorant-garamond/600SemiBold_Italic/CormorantGaramond_600SemiBold_Italic.ttf", bfx_booth_font_70_begin, bfx_booth_font_70_end, 600, 924, -287, true},
    {"cormorant-garamond/700Bold_Italic/CormorantGaramond_700Bold_Italic.ttf", bfx_booth_font_71_begin, bfx_booth_font_71_end, 700, 924, -287, true},
  }},
  {"abril-fatface", "Abril Fatface", {
    {"abril-fatface/400Regular/AbrilFatface_400Regular.ttf", bfx_booth_font_72_begin, bfx_booth_font_72_end, 400, 1058, -291, false},
  }},
  {"anton", "Anton", {
    {"anton/400Regular/Anton_400Regular.ttf", bfx_booth_font_73_begin, bfx_booth_font_73_end, 400, 2409, -674, false},
  }},
  {"caveat", "Caveat", {
    {"caveat/400Regular/Caveat_400Regular.ttf", bfx_booth_font_74_begin, bfx_booth_font_74_end, 400, 960, -300, false},
    {"caveat/500Medium/Caveat_500Medium.ttf", bfx_booth_font_75_begin, bfx_booth_font_75_end, 500, 960, -300, false},
    {"caveat/600SemiBold/Caveat_600SemiBold.ttf", bfx_booth_font_76_begin, bfx_booth_font_76_end, 600, 960, -300, false},
    {"caveat/700Bold/Caveat_700Bold.ttf", bfx_booth_font_77_begin, bfx_booth_font_77_end, 700, 960, -300, false},
  }},
  {"pacifico", "Pacifico", {
    {"pacifico/400Regular/Pacifico_400Regular.ttf", bfx_booth_font_78_begin, bfx_booth_font_78_end, 400, 1303, -453, false},
  }},
  };
  // clang-format on
}

// A face's weight range, built-in (one weight) or imported.
struct Range {
  // Both ends are inclusive. A built-in face of weight 600 becomes 600..600, so one containment
  // test serves single weights and variable ranges alike.
  std::uint16_t lo = 400, hi = 400;
  bool italic = false;
};

// The candidates' ranges decide by the font-weight matching of CSS Fonts
// Level 4; ties keep the first (above) or the last (below) in table order.
// Returns the position of the chosen face.
std::size_t pick(const std::vector<Range>& faces, std::uint16_t w, bool italic) {
  // Holds positions in faces, not copies of the ranges, because the caller uses the result to
  // index its own parallel list of faces.
  std::vector<std::size_t> candidates;
  bool any_italic = false;
  for (const Range& f : faces) any_italic = any_italic || f.italic;
  // Slant is decided before weight. A family without an italic answers an italic request with its
  // upright faces: Oswald asked for 700 italic gives Oswald 700 upright. Where an italic exists,
  // it wins even if its weight is further off: Poppins 600 italic gives the 700 italic, not the
  // upright 600.
  const bool want_italic = italic && any_italic;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].italic == want_italic) candidates.push_back(i);
  }
  // Reached when upright is asked of a family that has only italic faces. The slant is then
  // ignored and the weight alone decides.
  if (candidates.empty()) {
    for (std::size_t i = 0; i < faces.size(); ++i) candidates.push_back(i);
  }
  // Callers must pass at least one face. The built-in table has one or more in each family, and
  // choose tests for an empty imported family before it calls.
  assert(!candidates.empty() && "every family has a face");
  // A range that contains the weight ends the search, and where ranges overlap the first in table
  // order is taken. The searches below can therefore assume that each candidate lies wholly above
  // or wholly below the weight.
  for (std::size_t i : candidates) {
    if (faces[i].lo <= w && w <= faces[i].hi) return i;
  }
  // Finds the smallest lo with from excluded and to included. The strict comparison between
  // candidates keeps the earlier of two equal faces. The position is optional because 0 is a valid
  // answer and cannot stand for "none".
  const auto lowest_above = [&](std::uint32_t from, std::uint32_t to) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    for (std::size_t i : candidates) {
      if (faces[i].lo > from && faces[i].lo <= to && (!best || faces[i].lo < faces[*best].lo)) best = i;
    }
    return best;
  };
  // Finds the largest hi under the weight. Here the comparison is >=, so a later face replaces an
  // equal earlier one, the opposite of lowest_above.
  const auto highest_below = [&]() -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    for (std::size_t i : candidates) {
      if (faces[i].hi < w && (!best || faces[i].hi >= faces[*best].hi)) best = i;
    }
    return best;
  };
  std::optional<std::size_t> f;
  // Light weights look for something lighter first and go heavier only if there is none. Cormorant
  // Garamond starts at 300, so a request for 200 finds nothing below and gets 300.
  if (w < 400) {
    f = highest_below();
    if (!f) f = lowest_above(w, 65535);
  } else if (w > 500) {
    // Heavy weights look heavier first. Poppins italic has 400 and 700: asking for 600 gives 700,
    // while asking for 900 finds nothing above and drops to 700.
    f = lowest_above(w, 65535);
    if (!f) f = highest_below();
  } else {
    // From 400 to 500 the search goes up, but no further than 500, then down, then above 500.
    // Poppins italic at 450 has no face in 451..500, so it gets 400 and not 700. DM Sans at 400
    // gets its 500 from the first step.
    f = lowest_above(w, 500);
    if (!f) f = highest_below();
    if (!f) f = lowest_above(500, 65535);
  }
  // A candidate that does not contain the weight has lo above it or hi below it, and each branch
  // above tries both directions, so a face has been found by now. The alternative value only keeps
  // the expression defined.
  return f.value_or(candidates.front());
}

// Clamps a weight into a range: 900 in 300..700 gives 700. std::clamp is undefined when its upper
// bound is less than its lower one, so an inverted range such as 500..400 is first treated as
// 500..500.
std::uint16_t inside(std::uint16_t w, std::uint16_t lo, std::uint16_t hi) {
  return std::clamp(w, lo, std::max(lo, hi));
}

// The imported families. Readers take the lock shared and copy out a shared_ptr; the writer takes
// it exclusively and swaps the whole vector. The families are const once installed, so they can be
// read after the lock is released.
struct Registry {
  std::shared_mutex lock;
  std::vector<std::shared_ptr<const UserFamilyData>> families;
};

// The function-local static is initialised once even when several threads arrive together, so the
// registry needs no explicit set-up.
Registry& registry() {
  // Never destroyed: painting threads may choose faces until exit.
  static auto* r = new Registry();
  return *r;
}

constexpr std::string_view kFontsLog = "bfx_core::booth::fonts";

// One lazily parsed built-in font. The pointer is null until the once block in shaper has run and
// is not changed afterwards, so read it only after passing through call_once on the same cell.
struct Parsed {
  std::once_flag once;
  hb_font_t* font = nullptr;
};

// One cell per built-in face, in table order. A std::once_flag can be neither copied nor moved,
// which rules out a container that relocates its elements; hence the array of fixed size.
std::array<Parsed, kFaceCount>& parsed_cells() {
  // Never destroyed: fonts are shared with painting threads until exit.
  static auto* cells = new std::array<Parsed, kFaceCount>();
  return *cells;
}

}  // namespace

// The table is built on the first call and returned by reference from then on. The addresses of
// its Face entries serve as their identity: FaceRef stores such a pointer and shaper finds the
// cell by comparing it. A copy of the table would hold faces that shaper does not recognise.
const std::vector<Family>& families() {
  static const std::vector<Family> all = make_families();
  return all;
}

// An id that is not in the table gives the first family, DM Sans, so callers need no null check.
// Code that must tell an unknown id from a real one has to search families() itself, as choose
// does.
const Family& family(std::string_view id) {
  for (const Family& f : families()) {
    if (f.id == id) return f;
  }
  return families().front();
}

// Looks a face up by its bare file name, without directories: "Lora_700Bold.ttf" finds the entry
// "lora/700Bold/Lora_700Bold.ttf". The match is exact, including case, and null means that no
// built-in face has that name.
const Face* built_in_face(std::string_view file_name) {
  if (file_name.empty()) return nullptr;
  for (const Family& f : families()) {
    for (const Face& face : f.faces) {
      // Were there no slash, rfind would return npos, and adding 1 wraps to 0, which keeps the
      // whole string.
      const std::string_view file = face.file.substr(face.file.rfind('/') + 1);
      if (file == file_name) return &face;
    }
  }
  return nullptr;
}

// Considers built-in families only. The returned weight is that of the face found, not the one
// requested: "bebas-neue" at 700 italic comes back as the upright 400, since the family has
// nothing else.
FaceRef select(std::string_view id, std::uint16_t weight, bool italic) {
  const Family& fam = family(id);
  std::vector<Range> ranges;
  // The ranges are pushed in the order of fam.faces, so the position pick returns is valid for
  // both lists.
  for (const Face& f : fam.faces) ranges.push_back({f.weight, f.weight, f.italic});
  const Face& f = fam.faces[pick(ranges, weight, italic)];
  return {&f, nullptr, f.weight};
}

// Resolves an id to a face that can be drawn. A built-in id takes precedence over an imported
// family with the same id. An unknown id, a family without faces or a font whose bytes cannot be
// used all lead to DM Sans, so the result refers to a face in every case.
FaceRef choose(std::string_view id, std::uint16_t weight, bool italic) {
  for (const Family& f : families()) {
    if (f.id == id) return select(id, weight, italic);
  }
  std::shared_ptr<const UserFamilyData> found;
  {
    // The lock is held only while the pointer is copied. The file may be read further down, and
    // doing that under the lock would make install_user_fonts wait for the disk. The copied
    // shared_ptr keeps the family alive if the registry is replaced meanwhile.
    std::shared_lock read(registry().lock);
    for (const auto& fam : registry().families) {
      if (fam->id == id) {
        found = fam;
        break;
      }
    }
  }
  // The test for an empty list is required, because pick needs at least one candidate.
  if (found && !found->faces.empty()) {
    std::vector<Range> ranges;
    for (const auto& f : found->faces) ranges.push_back({f->weight_min, f->weight_max, f->italic});
    const std::shared_ptr<UserFaceData>& face = found->faces[pick(ranges, weight, italic)];
    // Calling bytes() here loads the file on first use, so a broken font is noticed before a
    // FaceRef to it is handed out. Its siblings are not tried. The weight is limited to what the
    // face covers: 900 asked of a 300..700 face is returned as 700.
    if (face->bytes()) return {nullptr, face, inside(weight, face->weight_min, face->weight_max)};
  }
  return select("dm-sans", weight, italic);
}

// Loads and checks the file on the first call, then returns the same shared buffer. A failure is
// remembered too: the result stays null for the life of this object, the file is not tried again
// and the warning is logged once. Threads that arrive during the load wait for it to finish.
std::shared_ptr<const std::vector<unsigned char>> UserFaceData::bytes() const {
  std::call_once(once_, [this] {
    // Opened without waiting and read capped: a FIFO or a link to a device
    // put where the font was must not hold painting (nor fill memory).
    auto read = util::read_whole_bytes(path, kMaxUserFontBytes);
    if (!read) {
      log::warn(kFontsLog, "an imported font cannot be read; its texts draw in the default font",
                {{"path", path.string()}});
      return;
    }
    std::vector<unsigned char> data = std::move(*read);
    // The blob borrows the vector's memory and has no destroy callback, so the blob and the face
    // must both be released before the vector is moved from or goes out of scope.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // HarfBuzz does not return null for data it cannot parse but hands back an empty face, so the
    // glyph count is what tells a font from other content.
    const bool usable = hb_face_get_glyph_count(face) > 0;
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    if (!usable) {
      log::warn(kFontsLog, "an imported font is not a font file any more; its texts draw in the default font",
                {{"path", path.string()}});
      return;
    }
    // Assigned only after the check has passed, so a non-null result means the bytes held a font
    // with at least one glyph.
    bytes_ = std::make_shared<const std::vector<unsigned char>>(std::move(data));
  });
  return bytes_;
}

// Replaces the full set of imported families; those missing from the new list are gone for later
// lookups. A FaceRef already given out holds its face by shared_ptr and remains usable.
void install_user_fonts(std::vector<UserFamilyData> families) {
  std::vector<std::shared_ptr<const UserFamilyData>> wrapped;
  for (UserFamilyData& f : families) wrapped.push_back(std::make_shared<const UserFamilyData>(std::move(f)));
  // The new list is complete before the lock is taken, so readers are held up only for the swap.
  // The old list ends up in wrapped, which is declared before the lock and hence destroyed after
  // it, so the old families are released outside the lock.
  std::unique_lock write(registry().lock);
  registry().families.swap(wrapped);
}

namespace {
// Deletes the heap-held shared_ptr, not the vector itself. The bytes go away only when the
// UserFaceData and the other blobs have dropped their references as well.
void destroy_blob_bytes(void* data) { delete static_cast<std::shared_ptr<const std::vector<unsigned char>>*>(data); }
}  // namespace

// Takes one of two paths. An imported face with usable bytes gets a new font that belongs to this
// object; anything else borrows a shared built-in font. The ascender and descender come from the
// same face as the font, so they match what is drawn even after a fall back to DM Sans.
Shaper::Shaper(const FaceRef& face) {
  if (face.user) {
    if (auto bytes = face.user->bytes()) {
      // The blob keeps the shared bytes alive for as long as the font lives.
      auto* keep = new std::shared_ptr<const std::vector<unsigned char>>(bytes);
      hb_blob_t* blob =
          hb_blob_create(reinterpret_cast<const char*>(bytes->data()), static_cast<unsigned>(bytes->size()),
                         HB_MEMORY_MODE_READONLY, keep, destroy_blob_bytes);
      // HarfBuzz objects are reference counted: the font holds the face and the face holds the
      // blob. Dropping the local references as soon as the next object exists leaves the font as
      // the one thing to destroy.
      hb_face_t* hb_face = hb_face_create(blob, 0);
      hb_blob_destroy(blob);
      font_ = hb_font_create(hb_face);
      const int upem = static_cast<int>(hb_face_get_upem(hb_face));
      hb_face_destroy(hb_face);
      // With the scale equal to the units per em, HarfBuzz reports advances and offsets in the
      // font's own design units, and the caller scales them to the text size.
      hb_font_set_scale(font_, upem, upem);
      // Equal ends mean a single weight, for which no variation is set. For a real range the
      // weight axis is set, clamped once more because a FaceRef may carry a weight that did not
      // come from choose.
      if (face.user->weight_min != face.user->weight_max) {
        const hb_variation_t wght{
            HB_TAG('w', 'g', 'h', 't'),
            static_cast<float>(inside(face.weight, face.user->weight_min, face.user->weight_max))};
        hb_font_set_variations(font_, &wght, 1);
      }
      // Marks the font for destruction with this object. Only this path creates a font; the shared
      // one taken below must outlive the Shaper.
      owned_ = true;
      ascender_ = face.user->ascender;
      descender_ = face.user->descender;
      return;
    }
  }
  // A FaceRef for an imported face has a null table pointer, so when its bytes are unusable this
  // picks the upright DM Sans. A FaceRef to a built-in face is used as it is.
  const FaceRef built_in = face.face ? face : select("dm-sans", face.weight, false);
  font_ = shaper(built_in);
  ascender_ = built_in.face->ascender;
  descender_ = built_in.face->descender;
}

// A borrowed font belongs to its cell in parsed_cells and is used by other Shapers, so destroying
// it here would leave them with a dangling pointer.
Shaper::~Shaper() {
  if (owned_) hb_font_destroy(font_);
}

// Returns the shared font of a built-in face, parsed on first use. The pointer in face must point
// into the table of families(), as those made by select do, because faces are compared by address
// and not by content. The caller must not destroy the result.
hb_font_t* shaper(const FaceRef& face) {
  // Counts faces across the families to get one flat position. DM Sans has 1 face and Montserrat
  // 18, so the first Poppins face has index 19. The inner break leaves only one family's loop;
  // found ends the outer one.
  std::size_t index = 0;
  bool found = false;
  for (const Family& fam : families()) {
    for (const Face& f : fam.faces) {
      if (&f == face.face) {
        found = true;
        break;
      }
      ++index;
    }
    if (found) break;
  }
  assert(found && "a face of the table");
  if (!found) index = 0;
  Parsed& cell = parsed_cells()[index];
  // One thread parses while others asking for the same face wait. Different faces have separate
  // flags and can be parsed at the same time.
  std::call_once(cell.once, [&] {
    const Face& f = *face.face;
    // The bytes are part of the program and live as long as it does, so the blob needs neither a
    // copy nor a destroy callback.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(f.begin), static_cast<unsigned>(f.end - f.begin),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    assert(hb_face_get_glyph_count(hb_face) > 0 && "the bundled fonts are valid font files");
    hb_font_t* font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    // The local reference to the face has just been dropped, so the face is reached through the
    // font, which still holds it.
    const int upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(font)));
    hb_font_set_scale(font, upem, upem);
    // Must come after the scale is set, since HarfBuzz ignores changes to an immutable font.
    // Freezing it lets several threads shape with the same font without a lock.
    hb_font_make_immutable(font);
    cell.font = font;
  });
  return cell.font;
}

namespace {

// Glyph 0 is the "missing glyph" box in OpenType fonts, so a mapping to it counts as not having
// the character. A null font has no characters.
bool font_has(hb_font_t* font, char32_t c) {
  hb_codepoint_t glyph = 0;
  return font && hb_font_get_nominal_glyph(font, c, &glyph) && glyph != 0;
}

// The Debian packages' own paths: the program does not ship these files, it
// reads the ones the packages installed.
constexpr std::array<std::string_view, 3> kFallbackFiles = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
};

// Loads one system font with the same size cap as imported fonts. A file that cannot be read gives
// nullopt without a log line; one that reads but holds no glyphs is logged.
std::optional<Fallback> load_fallback(const std::filesystem::path& path) {
  auto read = util::read_whole_bytes(path, kMaxUserFontBytes);
  if (!read) return std::nullopt;
  // The blob owns the bytes: they go with the last face that reads them.
  auto* bytes = new std::vector<unsigned char>(std::move(*read));
  // The vector lives on the heap because it must outlast this function. Ownership passes to the
  // blob here, so on the error path below destroying the face frees the bytes as well, and no
  // separate delete may be added.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()), static_cast<unsigned>(bytes->size()),
                                   HB_MEMORY_MODE_READONLY, bytes,
                                   [](void* owned) { delete static_cast<std::vector<unsigned char>*>(owned); });
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    log::warn(kFontsLog, "a fallback font is not a font file; its characters are not drawn", {{"path", path.string()}});
    return std::nullopt;
  }
  const unsigned upem = hb_face_get_upem(face);
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  // The font is shared by whichever threads draw, so it is frozen once its scale is set.
  hb_font_make_immutable(font);
  return Fallback{font};
}

}  // namespace

bool has_glyph(const Shaper& face, char32_t c) { return font_has(face.font(), c); }

// The list keeps the order of kFallbackFiles, which makes DejaVu Sans the first choice where it is
// installed. It is built once, on first use, so a font package installed later is seen only after
// a restart. It may be empty.
const std::vector<Fallback>& fallbacks() {
  // Never destroyed: painting threads may still shape with the faces while
  // the process ends.
  static const std::vector<Fallback>* const all = [] {
    auto* out = new std::vector<Fallback>;
    for (std::string_view file : kFallbackFiles) {
      std::error_code ec;
      // The error_code overload reports a missing file as false instead of throwing. Directories
      // and FIFOs are passed over too, and an absent package is not logged.
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      if (auto f = load_fallback(file)) out->push_back(*f);
    }
    return out;
  }();
  return *all;
}

// Returns the first fallback that has the character, or null if none does. The pointer stays valid
// for the rest of the process, because the list is not changed after it is built and is not freed.
const Fallback* fallback_for(char32_t c) {
  for (const Fallback& f : fallbacks()) {
    if (font_has(f.font, c)) return &f;
  }
  return nullptr;
}

// Tests the face itself first, so the system fonts are not loaded until some character is missing
// from it. A true result does not say which font has the glyph; call has_glyph and then
// fallback_for to find out.
bool drawable(const Shaper& face, char32_t c) { return has_glyph(face, c) || fallback_for(c) != nullptr; }

}  // namespace bfx_core::booth::fonts
