// Random bytes from the true random number generator: the entropy check, the program key,
// the bounded retries on the engine's retry status and the failures' log lines.
#include <cstring>
#include <string>

#include "core/log.h"
#include "nwp/crypto_engine.h"
#include "sl_status.h"
#include "test/sim_test.h"
#include "vexo_hal/vexo_hal_crypto_i.h"
#include "vexo_hal/vexo_hal_crypto_storage.h"
#include "vexo_hal/vexo_hal_crypto_test_support.h"

namespace {

using cryptotest::Bytes;
using cryptotest::log_has;
using cryptotest::run_booted;
using sim::nwp::CryptoOperation;

// The simulated network processor engine that records calls, injects failures and keeps the
// programmed key.
sim::nwp::CryptoEngine& engine() { return sim::nwp::crypto_engine(); }

// Makes two requests for each of three sizes, six in all, so entropy checks and key programmings
// are both expected six times. Each buffer is one byte longer than the request so writes past
// `size` would show.
TEST(CryptoRandom, FillsUpTo1024BytesAfterTheEntropyCheckAndTheProgramKey) {
    EXPECT_SIM_OK(run_booted([] {
        for (size_t size : {size_t{1}, size_t{33}, size_t{1024}}) {
            SCOPED_TRACE(size);
            Bytes first(size + 1, 0);
            Bytes second(size + 1, 0);
            EXPECT_EQ(vexo_hal_crypto_storage_gen_random_buf(first.data(), size), VexoHalCryptoStatusOk);
            EXPECT_EQ(vexo_hal_crypto_storage_gen_random_buf(second.data(), size), VexoHalCryptoStatusOk);
            // Two fills of the same size must differ, which also shows that each request reaches
            // the generator.
            EXPECT_NE(first, second);
            EXPECT_EQ(first[size], 0);  // nothing past the request
            if (size == 1024) {
                // A full 1024-byte fill must not be all zeros.
                EXPECT_NE(Bytes(first.begin(), first.begin() + 1024), Bytes(1024, 0));
            }
        }
        EXPECT_EQ(engine().calls(CryptoOperation::TrngEntropy), 6u);
        EXPECT_EQ(engine().calls(CryptoOperation::TrngProgramKey), 6u);
        uint32_t key[4];
        vexo_hal_crypto_trng_key(key);
        // The key the engine received must equal the one vexo_hal_crypto_trng_key builds.
        EXPECT_EQ(engine().trng_key(), std::vector<uint32_t>(key, key + 4));
    }));
}

// No retries means one read and Ok. With nine retries the tenth read succeeds. With ten retries
// all ten reads return retry, giving Fail and a log line that carries the retry status.
TEST(CryptoRandom, RetriesOnTheRetryStatusAtMostTenReadsInAll) {
    struct Case {
        uint32_t retries;
        VexoHalCryptoStatus status;
        uint32_t reads;
    };
    for (const Case& c : {Case{0, VexoHalCryptoStatusOk, 1}, Case{9, VexoHalCryptoStatusOk, 10},
                          Case{10, VexoHalCryptoStatusFail, 10}}) {
        SCOPED_TRACE(c.retries);
        EXPECT_SIM_OK(run_booted([&c] {
            // Makes the next `c.retries` random reads return the retry status.
            engine().fail(CryptoOperation::TrngRandom, SL_STATUS_TRNG_RETRY, c.retries);
            uint8_t buf[16];
            EXPECT_EQ(vexo_hal_crypto_storage_gen_random_buf(buf, sizeof buf), c.status);
            EXPECT_EQ(engine().calls(CryptoOperation::TrngRandom), c.reads);
            EXPECT_EQ(log_has("[E][VexoHalCryptoStorage] \x1b[0mFailed to get random numbers: 0x00000b62\r\n\r\n"),
                      c.status == VexoHalCryptoStatusFail)
                << simtest::collected_log();
        }));
    }
}

// Each step in turn fails with 0x42. The expected read count is zero for the first two steps,
// because their failure ends the request before any read.
TEST(CryptoRandom, EachStepsFailureIsLoggedAndEndsTheRequest) {
    struct Case {
        CryptoOperation operation;
        const char* line;
        uint32_t reads;
    };
    const Case cases[] = {
        {CryptoOperation::TrngEntropy, "[E][VexoHalCryptoStorage] \x1b[0mFailed to check TRNG entropy: 0x00000042\r\n\r\n", 0},
        {CryptoOperation::TrngProgramKey, "[E][VexoHalCryptoStorage] \x1b[0mFailed to program TRNG key: 0x00000042\r\n\r\n", 0},
        {CryptoOperation::TrngRandom, "[E][VexoHalCryptoStorage] \x1b[0mFailed to get random numbers: 0x00000042\r\n\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_SIM_OK(run_booted([&c] {
            engine().fail(c.operation, 0x42);
            uint8_t buf[8];
            EXPECT_EQ(vexo_hal_crypto_storage_gen_random_buf(buf, sizeof buf), VexoHalCryptoStatusFail);
            EXPECT_TRUE(log_has(c.line)) << simtest::collected_log();
            EXPECT_EQ(engine().calls(CryptoOperation::TrngRandom), c.reads);
        }));
    }
}

// A size of 0, a size of 1025 and a null buffer each halt in vexo_check instead of returning.
TEST(CryptoRandom, SizesOutsideOneTo1024AndANullBufferStop) {
    struct Case {
        bool null_buffer;
        size_t size;
    };
    for (const Case& c : {Case{false, 0}, Case{false, 1025}, Case{true, 16}}) {
        SCOPED_TRACE(c.size);
        EXPECT_SIM_HALTED(run_booted([&c] {
                              // 1100 bytes, more than 1025, so only the size check stops the
                              // oversized case.
                              static uint8_t buf[1100];
                              (void)vexo_hal_crypto_storage_gen_random_buf(c.null_buffer ? nullptr : buf, c.size);
                          }),
                          "vexo_check failed");
    }
}

}  // namespace
