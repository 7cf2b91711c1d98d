/*
 * Exercises two parts of similarity search: turning float vectors into signed bytes and comparing
 * them, and finding later 64-bit hashes within a bit distance. The index tests build a MultiIndex
 * from a hash list and query it by position, with neighbours_of refilling one output vector.
 * brute_force gives the expected answer by direct comparison; it lists by position, so index
 * results pass through sorted before the two are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/similarity/mih.hpp"
#include "core/similarity/qvec.hpp"

namespace {

using bfx_core::similarity::QVec;
using bfx_core::similarity::mih::MultiIndex;
using bfx_core::similarity::mih::Neighbour;

// Inputs are limited to -1..1, scaled by 127 and rounded to the nearest integer: 0.003 * 127 =
// 0.381 gives 0, while 0.004 * 127 = 0.508 gives 1.
TEST(QVecTest, QuantisesEachValue) {
  struct Case {
    float in;
    int out;
  } cases[] = {{1.0f, 127}, {-1.0f, -127}, {2.0f, 127},   {-5.0f, -127},
               {0.003f, 0}, {0.004f, 1},   {-0.004f, -1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    const float in[] = {c.in};
    EXPECT_EQ(QVec::from_f32(in).values(), std::vector<std::int8_t>{static_cast<std::int8_t>(c.out)}) << c.in;
  }
  EXPECT_TRUE(QVec::from_f32({}).empty());
}

TEST(QVecTest, ReadsLittleEndianBlobsIgnoringTrailingBytes) {
  const float values[] = {1.0f, -0.5f};
  std::vector<std::uint8_t> bytes;
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  bytes.push_back(0xFF);
  EXPECT_EQ(QVec::from_le_bytes(bytes).values(), (std::vector<std::int8_t>{127, -64}));
}

TEST(QVecTest, CosineOfQuantisedVectors) {
  const QVec a = QVec::from_values({127, 0});
  EXPECT_EQ(QVec::cosine(a, a), 1.0f);
  EXPECT_EQ(QVec::cosine(a, QVec::from_values({-127, 0})), -1.0f);
  EXPECT_EQ(QVec::cosine(QVec(), a), 0.0f);
  EXPECT_EQ(QVec::cosine(QVec::from_values(std::vector<std::int8_t>(512, 5)),
                         QVec::from_values(std::vector<std::int8_t>(128, 5))),
            0.0f);
  // Long vectors take the vectorised path; the sum must stay exact.
  std::vector<std::int8_t> big(513, -127);
  // The result is the dot product over 127 * 127, with no division by the vectors' lengths: 513 *
  // 16129 / 16129 = 513.
  EXPECT_FLOAT_EQ(QVec::cosine(QVec::from_values(big), QVec::from_values(big)), 513.0f);
}

// Starts at p + 1 because a query reports later positions only, so a pair turns up once, from its
// earlier member. The radius is inclusive.
std::vector<Neighbour> brute_force(const std::vector<std::uint64_t>& h, std::size_t p, std::uint32_t r) {
  std::vector<Neighbour> out;
  for (std::size_t s = p + 1; s < h.size(); ++s) {
    const auto d = static_cast<std::uint32_t>(std::popcount(h[p] ^ h[s]));
    if (d <= r) out.push_back({static_cast<std::uint32_t>(s), d});
  }
  return out;
}

std::vector<Neighbour> sorted(std::vector<Neighbour> v) {
  std::sort(v.begin(), v.end(), [](const Neighbour& a, const Neighbour& b) { return a.position < b.position; });
  return v;
}

// Taking the first count entries of a shuffled list gives distinct bits, so the result is exactly
// count bits away; independent picks could hit one bit twice and undo it. count must not exceed
// 64.
std::uint64_t flip_random_bits(std::uint64_t h, int count, std::mt19937_64& rng) {
  std::vector<int> bits(64);
  for (int i = 0; i < 64; ++i) bits[i] = i;
  std::shuffle(bits.begin(), bits.end(), rng);
  for (int i = 0; i < count; ++i) h ^= std::uint64_t{1} << bits[i];
  return h;
}

TEST(MultiIndexTest, EqualsBruteForceUpToRadiusEleven) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> hashes;
  for (int i = 0; i < 600; ++i) hashes.push_back(rng());
  // Partners at every distance 0 to 12, some of them before their original.
  for (int i = 0; i < 300; ++i) hashes.push_back(flip_random_bits(hashes[static_cast<std::size_t>(i)], i % 13, rng));
  // Each insertion shifts the tail by one, so 700 + i keeps landing on the same element: its fifty
  // variants, 0 to 11 bits away, all end up before it.
  for (int i = 0; i < 50; ++i) hashes.insert(hashes.begin() + i * 3, flip_random_bits(hashes[700 + i], i % 12, rng));
  const MultiIndex index(hashes);
  std::vector<Neighbour> out;
  // Differing by 3 bits in all four blocks takes 12 bits, so at 11 or fewer some block differs by
  // at most 2.
  for (std::uint32_t r = 0; r <= 11; ++r) {
    for (std::size_t p = 0; p < hashes.size(); ++p) {
      index.neighbours_of(p, r, out);
      ASSERT_EQ(sorted(out), brute_force(hashes, p, r)) << "radius " << r << " position " << p;
    }
  }
}

// Flips bits 1, 4, 7 and so on in each 16-bit block. Five per block still fit (3 * 4 + 1 = 13); a
// sixth would reach bit 16, in the next block.
std::uint64_t with_block_bits(std::uint64_t h, const int (&per_block)[4]) {
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < per_block[k]; ++b) h ^= std::uint64_t{1} << (16 * k + 3 * b + 1);
  }
  return h;
}

TEST(MultiIndexTest, ElevenBitsSpreadThreeThreeThreeTwoAreFoundTwelveSpreadEvenlyAreNot) {
  const std::uint64_t h = 0x0123456789ABCDEFull;
  const std::vector<std::uint64_t> hashes = {h, with_block_bits(h, {3, 3, 3, 2}), with_block_bits(h, {3, 3, 3, 3})};
  const MultiIndex index(hashes);
  std::vector<Neighbour> out;
  index.neighbours_of(0, 11, out);
  EXPECT_EQ(out, (std::vector<Neighbour>{{1, 11}}));
  index.neighbours_of(0, 12, out);
  EXPECT_EQ(out, (std::vector<Neighbour>{{1, 11}}));  // the partner at 12 differs by 3 in every block
}

TEST(MultiIndexTest, IdenticalLaterHashOnceNeverItselfOrEarlier) {
  const std::vector<std::uint64_t> hashes = {42, 42, 42, 43};
  const MultiIndex index(hashes);
  std::vector<Neighbour> out;
  // Position 2 equals the query in all four blocks, yet must be reported once.
  index.neighbours_of(1, 0, out);
  EXPECT_EQ(out, (std::vector<Neighbour>{{2, 0}}));
  index.neighbours_of(1, 3, out);
  EXPECT_EQ(out, (std::vector<Neighbour>{{2, 0}, {3, 1}}));
  index.neighbours_of(3, 11, out);
  EXPECT_TRUE(out.empty());
}

TEST(MultiIndexTest, OrderIsByBlockThenProbeThenPosition) {
  // In block 0, positions 2 and 3 share the query's value (probe 0) and
  // position 1 is one bit away (a later probe), so it comes after both.
  const std::uint64_t q = 0;
  const std::vector<std::uint64_t> hashes = {q, 0x1ull, 0x10000ull, 0x0ull};
  const MultiIndex index(hashes);
  std::vector<Neighbour> out;
  // Distance plays no part in the order: position 2 at distance 1 precedes position 3 at distance
  // 0.
  index.neighbours_of(0, 4, out);
  EXPECT_EQ(out, (std::vector<Neighbour>{{2, 1}, {3, 0}, {1, 1}}));
}

TEST(MultiIndexTest, EmptyAndSingleIndexesAnswerNothing) {
  const MultiIndex empty({});
  EXPECT_TRUE(empty.hashes().empty());
  const MultiIndex one({99});
  // Starts non-empty to show that a query drops old results even when it finds nothing.
  std::vector<Neighbour> out{{5, 5}};
  one.neighbours_of(0, 11, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
