// The compressed fabric id that names a fabric in operational discovery, from the fabric's
// root certificate: its HKDF over the root's public key with the fabric id (the
// standard's known answer, and ids computed apart with Python's hmac and hashlib), and the
// certificates it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "matter/app/server.h"
#include "matter_testing/bytes.h"
#include "matter_testing/operational_fabric.h"

namespace {

using namespace chip;
using Bytes = std::vector<uint8_t>;

CHIP_ERROR compressed(const Bytes& root, FabricId fabric, uint64_t& out) {
    return CompressedFabricIdFromRootCert(ByteSpan(root.data(), root.size()), fabric, out);
}

TEST(CompressedFabricId, ItIsTheHkdfOfTheRootsPublicKeyWithTheFabricIdAsSalt) {
    const Bytes root = matter_testing::TestRootCert(matter_testing::TestRootPublicKey());
    struct Case {
        FabricId fabric;
        uint64_t expected;
    };
    const Case cases[] = {
        {1, 0xB1DAD07FFDD97362},
        {2, 0x10D60171800BD115},
        {0x2906C908D115D362, 0x23DF179662B681DD},
    };
    for (const Case& c : cases) {
        uint64_t id = 0;
        ASSERT_EQ(compressed(root, c.fabric, id), CHIP_NO_ERROR);
        EXPECT_EQ(id, c.expected) << c.fabric;
    }

    // The standard's known answer.
    const Bytes standard_key = matter_testing::from_hex(
        "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e930277b4d9f"
        "bede8a052686bfacfa");
    uint64_t known = 0;
    ASSERT_EQ(compressed(matter_testing::TestRootCert(standard_key), 0x2906C908D115D362, known), CHIP_NO_ERROR);
    EXPECT_EQ(known, 0x87E1B004E235A130u);

    // Another key, another id; the key found among the certificate's other fields.
    Bytes other_key = matter_testing::TestRootPublicKey();
    other_key[64] ^= 1;
    uint64_t first = 0, second = 0;
    ASSERT_EQ(compressed(root, 1, first), CHIP_NO_ERROR);
    ASSERT_EQ(compressed(matter_testing::TestRootCert(other_key), 1, second), CHIP_NO_ERROR);
    EXPECT_NE(first, second);
    // { 1: 0x42, 9: key }, the serial number before the key.
    Bytes with_serial = {0x15, 0x24, 0x01, 0x42, 0x30, 0x09, 65};
    const Bytes key = matter_testing::TestRootPublicKey();
    with_serial.insert(with_serial.end(), key.begin(), key.end());
    with_serial.push_back(0x18);
    ASSERT_EQ(compressed(with_serial, 1, second), CHIP_NO_ERROR);
    EXPECT_EQ(second, 0xB1DAD07FFDD97362u);
}

TEST(CompressedFabricId, ACertificateWithoutAnUncompressedKeyHasNone) {
    Bytes short_key = matter_testing::TestRootPublicKey();
    short_key.pop_back();
    Bytes compressed_point = matter_testing::TestRootPublicKey();
    compressed_point[0] = 0x02;
    struct Case {
        const char* what;
        Bytes cert;
    };
    const Case cases[] = {
        {"the test driver's placeholder", {'r', 'o', 'o', 't', ' ', 'c', 'e', 'r', 't'}},
        {"empty", {}},
        {"a structure without a key", {0x15, 0x24, 0x01, 0x42, 0x18}},
        {"a key of 64 bytes", matter_testing::TestRootCert(short_key)},
        {"a compressed point", matter_testing::TestRootCert(compressed_point)},
        {"a key that is not a byte string", {0x15, 0x24, 0x09, 0x04, 0x18}},
        {"cut short", {0x15, 0x30, 0x09, 65, 0x04, 0x01}},
    };
    for (const Case& c : cases) {
        uint64_t id = 0x1234;
        EXPECT_NE(compressed(c.cert, 1, id), CHIP_NO_ERROR) << c.what;
    }
}

}  // namespace
