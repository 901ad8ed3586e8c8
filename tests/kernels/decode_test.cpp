// The decode kernel against hand-worked raw words, the reference model and the meaning of the
// code: bits 0..8 a reflected Gray code with bit 0 most significant, bits 10..15 the jump code.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/kernels/device_program.h"

namespace {

using kernel_test::DeviceProgram;
using kernel_test::Frame;

// Every 16-bit word once: a 256 x 256 frame holding the words 0..65535 in index order.
struct DecodedAllWords {
    Frame raw = Frame(65536);
    Frame yp;
    Frame jjump;

    DecodedAllWords() {
        std::iota(raw.begin(), raw.end(), uint16_t{0});
        DeviceProgram program(256, 256, kernel_test::default_dq_params());
        program.decode(raw, yp, jjump);
    }
};

// The column of a 9-bit reflected Gray code read with bit 0 as its most significant bit.
unsigned plain_column(unsigned word) {
    unsigned gray = 0;
    for (unsigned bit = 0; bit < 9; ++bit) {
        gray = (gray << 1) | ((word >> bit) & 1u);
    }
    unsigned column = 0;
    for (; gray != 0; gray >>= 1)
        column ^= gray;
    return column;
}

TEST(DecodeKernel, HandWorkedWords) {
    struct Case {
        uint16_t raw;
        uint16_t column_word;
        uint16_t jump;
    };
    const Case cases[] = {
        {0, 0, 0},           // nothing set
        {1, 32704, 0},       // most significant Gray bit alone: column 511
        {2, 16320, 0},       // Gray 01 -> 255
        {3, 16384, 0},       // Gray 11 -> 256
        {256, 64, 0},        // least significant Gray bit alone: column 1
        {512, 0, 0},         // bit 9 takes no part
        {511, 21824, 0},     // all nine Gray bits
        {1023, 21824, 0},    // ... with bit 9 as well
        {1025, 32704, 1},    // jump code 1 above column 511
        {0xFC00, 0, 63},     // jump code bits alone
        {0x1C00, 0, 7},      // jump code 7: invalid pixel
        {0xFFFF, 21824, 63}  // every bit
    };
    Frame raw;
    for (const Case& c : cases)
        raw.push_back(c.raw);
    DeviceProgram program(static_cast<int>(raw.size()), 1, kernel_test::default_dq_params());
    Frame yp, jjump;
    program.decode(raw, yp, jjump);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(yp[i], cases[i].column_word) << "raw word " << cases[i].raw;
        EXPECT_EQ(jjump[i], cases[i].jump) << "raw word " << cases[i].raw;
    }
}

TEST(DecodeKernel, EveryWordAgreesWithTheModelAndTheGrayCode) {
    const DecodedAllWords device;
    Frame yp(65536), jjump(65536);
    model::decode(device.raw.data(), 65536, yp.data(), jjump.data());
    for (unsigned word = 0; word < 65536; ++word) {
        SCOPED_TRACE(word);
        ASSERT_EQ(device.yp[word], yp[word]);
        ASSERT_EQ(device.jjump[word], jjump[word]);
        ASSERT_EQ(device.yp[word], 64 * plain_column(word));
        ASSERT_EQ(device.jjump[word], word >> 10);
    }
}

}  // namespace
