// XTEA: the published test vectors (32 cycles, big-endian words), runs counted in bits,
// round trips and in-place runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pmx/pmx.h"
#include "pmx_test_support.h"

namespace {

// Ties the single-block cipher functions to fixed vectors first, then uses them as the reference
// for the _wrp runs over many blocks. Hex strings become bytes through from_hex(), and the first
// table entry also serves the in-place and repeated-block tests. Block functions take no length,
// while the runs take theirs in bits, so a byte count has to be multiplied by 8 before it is
// passed.
std::vector<unsigned char> from_hex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    // Testing i + 1 keeps an empty string from underflowing and drops an odd last digit. stoul
    // throws if a pair does not start with a number.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Vector {
    const char *key, *plain, *cipher;
};
// Keys must be 32 hex digits and blocks 16, since the tests compare 8 bytes without checking the
// decoded sizes.
const Vector PublishedVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "4142434445464748", "497df3d072612cb5"},
    {"000102030405060708090a0b0c0d0e0f", "4141414141414141", "e78f2d13744341d8"},
    {"000102030405060708090a0b0c0d0e0f", "5a5b6e278948d77f", "4141414141414141"},
    {"00000000000000000000000000000000", "4142434445464748", "a0390589f8b8efa5"},
    {"00000000000000000000000000000000", "4141414141414141", "ed23375a821a8c2d"},
    {"00000000000000000000000000000000", "70e1225d6e4e7655", "4141414141414141"},
    {"00000000000000000000000000000000", "0000000000000000", "dee9d4d8f7131ed9"},
};

const unsigned char Key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(TeaCipher, BlockFunctionsReproducePublishedVectors)
{
    for (const Vector &v : PublishedVectors) {
        const auto key = from_hex(v.key), plain = from_hex(v.plain), cipher = from_hex(v.cipher);
        unsigned char out[8];
        tea_encipher(plain.data(), out, key.data());
        EXPECT_EQ(0, memcmp(out, cipher.data(), 8)) << v.plain << " under " << v.key;
        // Deciphering starts from the table's cipher text and not from the result above, so
        // matching mistakes in both directions cannot cancel out.
        tea_decipher(cipher.data(), out, key.data());
        EXPECT_EQ(0, memcmp(out, plain.data(), 8)) << v.cipher << " under " << v.key;
    }
}

TEST(TeaCipher, BlockFunctionsWorkInPlace)
{
    const auto key = from_hex(PublishedVectors[0].key), cipher = from_hex(PublishedVectors[0].cipher);
    auto block = from_hex(PublishedVectors[0].plain);
    // Input and output are the same 8 bytes here, so a function that stored one half before
    // reading the other would fail.
    tea_encipher(block.data(), block.data(), key.data());
    EXPECT_EQ(block, cipher);
    tea_decipher(block.data(), block.data(), key.data());
    EXPECT_EQ(block, from_hex(PublishedVectors[0].plain));
}

// A run covers length / 64 whole blocks; the bytes after them stay as they were.
TEST(TeaCipher, RunLengthCountsBitsAndIgnoresPartialBlocks)
{
    struct Case {
        // Expected blocks are bits / 64 rounded down: 127 gives 1, 513 gives 8. The entry of 8
        // bits is one byte, not one block.
        ULONG bits;
        size_t blocks;
    } cases[] = {{0, 0}, {8, 0}, {63, 0}, {64, 1}, {100, 1}, {127, 1}, {128, 2}, {513, 8}};
    // Ten blocks, two more than the longest case uses, so at least 16 bytes remain to show a write
    // past the run.
    const auto source = random_bytes(80, 11);
    for (const Case &c : cases) {
        std::vector<unsigned char> out(80, 0xEE);
        tea_encipher_wrp(source.data(), out.data(), c.bits, Key);
        for (size_t block = 0; block < c.blocks; block++) {
            unsigned char expected[8];
            tea_encipher(&source[8 * block], expected, Key);
            EXPECT_EQ(0, memcmp(&out[8 * block], expected, 8)) << c.bits << " bits, block " << block;
        }
        for (size_t i = 8 * c.blocks; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << c.bits << " bits changed byte " << i;

        // A fresh fill, so that the tail check below sees what the decipher run wrote and not what
        // the encipher run left.
        std::vector<unsigned char> back(80, 0xEE);
        tea_decipher_wrp(out.data(), back.data(), c.bits, Key);
        EXPECT_EQ(0, memcmp(back.data(), source.data(), 8 * c.blocks)) << c.bits;
        for (size_t i = 8 * c.blocks; i < back.size(); i++)
            ASSERT_EQ(back[i], 0xEE) << c.bits << " bits changed byte " << i;
    }
}

TEST(TeaCipher, RunInPlaceEqualsRunIntoSeparateArea)
{
    const auto source = random_bytes(64 * 8, 5);
    std::vector<unsigned char> separate(source.size()), inPlace = source;
    // 64 blocks of 64 bits are 4096 bits, which is the 512 bytes of source.
    tea_encipher_wrp(source.data(), separate.data(), 64 * 64, Key);
    tea_encipher_wrp(inPlace.data(), inPlace.data(), 64 * 64, Key);
    EXPECT_EQ(inPlace, separate);
    tea_decipher_wrp(inPlace.data(), inPlace.data(), 64 * 64, Key);
    EXPECT_EQ(inPlace, source);
}

TEST(TeaCipher, RunIsElectronicCodebook)
{
    std::vector<unsigned char> twice(16);
    const auto block = from_hex(PublishedVectors[0].plain);
    memcpy(&twice[0], block.data(), 8);
    memcpy(&twice[8], block.data(), 8);
    // Both blocks must give the same cipher text; chaining or a counter would make the second
    // differ. The temporary key vector lives until the end of this statement, long enough for the
    // call.
    tea_encipher_wrp(twice.data(), twice.data(), 128, from_hex(PublishedVectors[0].key).data());
    const auto cipher = from_hex(PublishedVectors[0].cipher);
    EXPECT_EQ(0, memcmp(&twice[0], cipher.data(), 8));
    EXPECT_EQ(0, memcmp(&twice[8], cipher.data(), 8));
}

} // namespace
