// SHA-256 in one go and as a stream, against the FIPS 180-2 examples.
#include <string>
#include <vector>

#include "crypto_test_support.h"

namespace {

using namespace crypto_test;

struct DigestCase {
    std::string message;
    std::string digest;
};

// Each message with its expected digest as lowercase hex. The third message is 56 bytes long.
const DigestCase kFipsCases[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(CryptoHash, OneShotDigestsAreTheStandardsExamples) {
    EXPECT_SIM_OK(crypto_test::run([] {
        for (const DigestCase& c : kFipsCases) {
            uint8_t digest[kSHA256_Hash_Length];
            // An empty message still needs a data pointer.
            const uint8_t empty = 0;
            // The length passed for the empty message is 0, so none of the byte at &empty is
            // hashed.
            const uint8_t* data = c.message.empty() ? &empty : bytes_of(c.message);
            EXPECT_EQ(Hash_SHA256(data, c.message.size(), digest), CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(digest, sizeof(digest)), c.digest) << c.message;
        }
        uint8_t digest[kSHA256_Hash_Length];
        // A null data pointer is refused even with length 0, and a null output pointer is refused
        // as well.
        EXPECT_EQ(Hash_SHA256(nullptr, 0, digest), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(Hash_SHA256(bytes_of("abc"), 3, nullptr), CHIP_ERROR_INVALID_ARGUMENT);
    }));
}

TEST(CryptoHash, AStreamFedInPiecesGivesTheOneShotDigest) {
    EXPECT_SIM_OK(crypto_test::run([] {
        const DigestCase& c = kFipsCases[2];
        // The 56-byte message is fed in pieces of 1, 3, 7 and 56 bytes. Pieces of 3 leave a last
        // piece of 2 (18 * 3 + 2 = 56), pieces of 7 make 8 equal calls, and 56 is one call.
        for (size_t piece : {1u, 3u, 7u, 56u}) {
            Hash_SHA256_stream stream;
            ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
            for (size_t at = 0; at < c.message.size(); at += piece) {
                // Trims the last piece to the bytes that remain.
                const size_t n = std::min(piece, c.message.size() - at);
                ASSERT_EQ(stream.AddData(ByteSpan(bytes_of(c.message) + at, n)), CHIP_NO_ERROR);
            }
            // The buffer is larger than a digest, so Finish must shrink the span to 32.
            uint8_t out[40];
            MutableByteSpan span(out);
            ASSERT_EQ(stream.Finish(span), CHIP_NO_ERROR);
            EXPECT_EQ(span.size(), kSHA256_Hash_Length);
            EXPECT_EQ(to_hex(span.data(), span.size()), c.digest) << piece;
        }
    }));
}

TEST(CryptoHash, GetDigestGivesTheDigestSoFarAndTheStreamGoesOn) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(ByteSpan(bytes_of("ab"), 2)), CHIP_NO_ERROR);
        uint8_t first[32], second[32];
        MutableByteSpan first_span(first), second_span(second);
        ASSERT_EQ(stream.GetDigest(first_span), CHIP_NO_ERROR);
        // A second GetDigest must give the same digest, which shows the first call left the
        // stream's state as it was.
        ASSERT_EQ(stream.GetDigest(second_span), CHIP_NO_ERROR);
        uint8_t ab[32];
        ASSERT_EQ(Hash_SHA256(bytes_of("ab"), 2, ab), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(first, 32), to_hex(ab, 32));
        EXPECT_EQ(to_hex(second, 32), to_hex(ab, 32));
        // The stream still takes data: "ab" + "c" is "abc".
        ASSERT_EQ(stream.AddData(ByteSpan(bytes_of("c"), 1)), CHIP_NO_ERROR);
        uint8_t out[32];
        MutableByteSpan span(out);
        ASSERT_EQ(stream.Finish(span), CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(out, 32), kFipsCases[0].digest);
    }));
}

TEST(CryptoHash, OutputSpansShorterThanADigestAreRefused) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        uint8_t out[31];
        MutableByteSpan span(out);
        // 31 bytes is one short of a digest. Both calls must refuse, and the span must keep its
        // size.
        EXPECT_EQ(stream.Finish(span), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(stream.GetDigest(span), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(span.size(), 31u);
    }));
}

TEST(CryptoHash, ClearWipesTheWholeContext) {
    EXPECT_SIM_OK(crypto_test::run([] {
        Hash_SHA256_stream stream;
        ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(stream.AddData(ByteSpan(bytes_of("secret"), 6)), CHIP_NO_ERROR);
        stream.Clear();
        // The stream object's first kMAX_Hash_SHA256_Context_Size bytes are read as its context
        // buffer, and every one must be zero.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&stream);
        for (size_t i = 0; i < kMAX_Hash_SHA256_Context_Size; ++i) ASSERT_EQ(raw[i], 0) << i;
    }));
}

}  // namespace
