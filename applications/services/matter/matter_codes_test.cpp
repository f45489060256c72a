// The pairing codes: the manual code's hyphens, the PairingCodes frame's layout, the
// codes decoding to the device's setup data, the window the Commission request opens,
// and the codes dropped when the channel is not announced.
#include <cstring>
#include <string>

#include "core/kernel.h"
#include "matter/matter_test_support.h"
#include "matter/setup/payload.h"
#include "matter_testing/driver.h"

namespace {

using namespace chip;
using matter_testing::RunOnStackThread;
using mattertest::world;
using sim::mainproc::MatterType;

// The 27-byte buffer is zeroed, so any input of up to 26 digits ends with a NUL. The returned
// string is read up to that NUL.
std::string hyphenate(const std::string& digits) {
    char buffer[MATTER_MANUAL_CODE_SIZE] = {};
    memcpy(buffer, digits.data(), digits.size());
    matter_hyphenate_manual_code(buffer, sizeof(buffer));
    return buffer;
}

// With 11 digits the groups are 4, 3 and 4, giving "3497-011-2332". With 21 digits the groups are
// 4, 3, 4, 3, 4 and 3 with five hyphens, which makes 26 characters and leaves byte 26 as the last
// NUL in the buffer.
TEST(MatterCodes, TheManualCodeIsHyphenatedInGroupsOfFourAndThree) {
    EXPECT_EQ(hyphenate(""), "");
    EXPECT_EQ(hyphenate("34970112332"), "3497-011-2332");
    EXPECT_EQ(hyphenate("749701123365521327694"), "7497-011-2336-552-1327-694");
    char full[MATTER_MANUAL_CODE_SIZE] = {};
    memcpy(full, "749701123365521327694", 21);
    matter_hyphenate_manual_code(full, sizeof(full));
    EXPECT_EQ(strlen(full), 26u);
    EXPECT_EQ(full[26], '\0');
}

// Lengths 10, 12 and 22 fail the length check. The 26-byte buffer fails the size check before any
// digit is counted.
TEST(MatterCodes, OtherLengthsAndSmallBuffersStopTheSystem) {
    for (const char* digits : {"3497011233", "349701123321", "7497011233655213276941"}) {
        SCOPED_TRACE(digits);
        EXPECT_SIM_HALTED(simtest::run([digits] { (void)hyphenate(digits); }), "Invalid manual pairing code length");
    }
    EXPECT_SIM_HALTED(simtest::run([] {
        char small[26] = "34970112332";
        matter_hyphenate_manual_code(small, sizeof(small));
    }), "vexo_check failed");
}

// The full start is run with Initialization, then a Commission request, waiting up to 1000 for the
// PairingCodes frame.
TEST(MatterCodes, TheCodesDecodeToTheSetupDataAndTheWindowOpens) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        auto& client = *world().client;
        client.commission();
        const auto codes = client.wait_type(MatterType::PairingCodes, 1000);
        ASSERT_TRUE(codes.has_value());
        const std::vector<uint8_t>& bytes = codes->bytes;
        EXPECT_EQ(bytes[1], 0);
        const std::string qr = codes->qr_code();
        EXPECT_LT(qr.size(), 256u);
        EXPECT_EQ(qr.substr(0, 3), "MT:");
        const std::string manual = codes->manual_code();
        ASSERT_EQ(manual.size(), 13u);
        EXPECT_EQ(manual[4], '-');
        EXPECT_EQ(manual[8], '-');
        // The QR field covers frame bytes 2 to 257 and the manual field starts at 258. Every byte
        // after each text, up to the end of its field, must be zero.
        for (size_t i = 2 + qr.size(); i < 258; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        for (size_t i = 258 + manual.size(); i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;

        SetupPayload payload;
        ASSERT_EQ(QRCodeSetupPayloadParser(CharSpan(qr.data(), qr.size())).populatePayload(payload), CHIP_NO_ERROR);
        EXPECT_EQ(payload.setUpPINCode, mattertest::kPasscode);
        EXPECT_EQ(payload.discriminator.GetLongValue(), mattertest::kDiscriminator);
        EXPECT_EQ(payload.vendorID, mattertest::kVendorId);
        EXPECT_EQ(payload.productID, mattertest::kProductId);
        ASSERT_TRUE(payload.rendezvousInformation.HasValue());
        EXPECT_EQ(payload.rendezvousInformation.Value().Raw(), static_cast<uint8_t>(RendezvousInformationFlag::kOnNetwork));
        SetupPayload from_manual;
        ASSERT_EQ(ManualSetupPayloadParser(CharSpan(manual.data(), manual.size())).populatePayload(from_manual),
                  CHIP_NO_ERROR);
        EXPECT_EQ(from_manual.setUpPINCode, mattertest::kPasscode);
        // The manual code carries only the short discriminator, which is the top 4 bits of the
        // 12-bit long value; hence the shift by 8.
        EXPECT_EQ(from_manual.discriminator.GetShortValue(), mattertest::kDiscriminator >> 8);

        // The window state is read on the stack thread. It must show the 900-second timeout and
        // all-supported advertising.
        RunOnStackThread([] {
            CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
            EXPECT_TRUE(window.IsCommissioningWindowOpen());
            EXPECT_EQ(window.GetTimeout().count(), 900u);
            EXPECT_EQ(window.GetAdvertisementMode(), CommissioningWindowAdvertisement::kAllSupported);
        });
    }, mattertest::options()));
}

// With the start failed and channel 8 not announced, the receive thread drops the codes
// instead of waiting for an announcement it would have to receive itself.
TEST(MatterCodes, CodesForAChannelNotAnnouncedAreDropped) {
    // After the logged start failure, init has returned and its stack lock is released. The
    // receive thread can therefore take the lock and reach the announcement check.
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start(false);
        EXPECT_TRUE(mattertest::wait_log("[E][MatterSrv] Failed to start: 0x32", 6000));
        auto& client = *world().client;
        client.commission();
        EXPECT_TRUE(mattertest::wait_log("[E][MatterSrv] Pairing codes dropped: channel not announced", 200));
        // Once the client announces the channel and 20 ticks pass, the same request gets its
        // codes.
        client.announce();
        vexo_delay_tick(20);
        client.commission();
        EXPECT_TRUE(client.wait_type(MatterType::PairingCodes, 1000).has_value());
    }, mattertest::options()));
}

}  // namespace
