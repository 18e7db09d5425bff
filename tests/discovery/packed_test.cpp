// SPDX-License-Identifier: Apache-2.0
#include "discovery/packed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using qx::discovery::Packed;

namespace {

// Runs of zeros and bytes at the edges and in between, split at and around
// the length where a literal run ends.
TEST(Packed, GivesBackEveryPattern) {
    std::mt19937 rng(7);
    std::vector<uint8_t> noisy(20000);
    for (auto &b : noisy) b = rng() % 3 == 0 ? 0 : uint8_t(rng());
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {0},
        {1},
        std::vector<uint8_t>(11928, 0),
        std::vector<uint8_t>(300, 0xFF),
        {1, 0, 0, 0, 2},
        {1, 0, 0, 0, 0, 2},
        {1, 0, 0, 0, 0, 0, 2},
        {0, 0, 0, 5},
        {5, 0, 0, 0},
        {5, 0, 0, 0, 0},
        {0, 0, 0, 0, 9, 9, 0, 0, 0, 0},
        std::vector<uint8_t>(200, 0x80),  // literal lengths past one varint byte
        noisy,
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const auto &in = cases[c];
        Packed p = Packed::of(in.data(), in.size());
        ASSERT_TRUE(p) << c;
        std::vector<uint8_t> out(in.size(), 0xAA);
        ASSERT_TRUE(p.unpack(out.data(), out.size())) << c;
        EXPECT_EQ(out, in) << c;
        // Another size is refused, not written past.
        std::vector<uint8_t> shorter(in.size() + 1);
        EXPECT_FALSE(p.unpack(shorter.data(), in.size() + 1)) << c;
        if (!in.empty()) {
            EXPECT_FALSE(p.unpack(shorter.data(), in.size() - 1)) << c;
        }
    }
}

TEST(Packed, ARecordOfTextAndZerosIsSmall) {
    std::vector<uint8_t> rec(11928, 0);
    std::memcpy(rec.data() + 16, "QX 1000", 7);
    std::memcpy(rec.data() + 5000, "wireless0", 9);
    Packed p = Packed::of(rec.data(), rec.size());
    EXPECT_LT(p.packedSize(), 40u);
    EXPECT_FALSE(Packed().unpack(rec.data(), rec.size()));  // an empty one gives nothing
}

}  // namespace
