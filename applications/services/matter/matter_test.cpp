// The service's start: the frames after the main processor's Initialization, a start
// without it, and the Initialization frame's contents (two frames, the declaration's
// length field, the hardware version) as the providers keep them.
#include "matter/matter.h"

#include <cstring>

#include "core/kernel.h"
#include "matter/matter_test_support.h"
#include "matter_testing/driver.h"
#include "providers/kvx_providers.h"

namespace {

using namespace chip;
using matter_testing::RunOnStackThread;
using mattertest::world;
using sim::mainproc::MatterType;

// Shortens the message-type enum to the byte that client.types() records.
constexpr uint8_t T(MatterType type) { return static_cast<uint8_t>(type); }

// Checks that the Initialization is answered by exactly three messages, in order: the switch state
// (1, off), the fabric count (0) and BackendReady.
TEST(MatterStart, InitializationIsAnsweredWithTheStateTheFabricsAndReady) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait();
        auto& client = *world().client;
        EXPECT_EQ(client.types(), (std::vector<uint8_t>{T(MatterType::SwitchState), T(MatterType::FabricCountUpdate),
                                                        T(MatterType::BackendReady)}));
        EXPECT_EQ(client.switch_state(), 1);
        EXPECT_EQ(client.fabric_count(), 0);
        // In every message, byte 1 and every byte from index 3 on must be zero, so only bytes 0
        // and 2 may carry content.
        for (const auto& message : client.messages()) {
            EXPECT_EQ(message.bytes[1], 0);
            for (size_t i = 3; i < message.bytes.size(); ++i) ASSERT_EQ(message.bytes[i], 0) << "byte " << i;
        }
        EXPECT_TRUE(mattertest::log_has("[D][MatterSrv] Initialization frame"));
    }, mattertest::options()));
}

TEST(MatterStart, WithoutInitializationTheStartFailsAndCommissionIsStillAnswered) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        // With no Initialization, the start gives up within 6000 ms and logs this code, which is
        // matched only as text.
        EXPECT_TRUE(mattertest::wait_log("[E][MatterSrv] Failed to start: 0x32", 6000));
        auto& client = *world().client;
        client.commission();
        const auto codes = client.wait_type(MatterType::PairingCodes, 1000);
        EXPECT_TRUE(codes.has_value());
        vexo_delay_tick(6000);
        // poll collects messages that arrived during the delay, so the check covers the whole
        // wait.
        client.poll();
        for (uint8_t type : client.types()) EXPECT_NE(type, T(MatterType::BackendReady));
    }, mattertest::options()));
}

// A Commission frame sent before the Initialization still gets pairing codes once the stack runs.
// The manual code has 13 characters, and the start does not log the failure.
TEST(MatterStart, ACommissionBeforeInitializationIsAnsweredOnceTheStackRuns) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        auto& client = *world().client;
        client.commission();
        // The 100-tick delay lets the Commission frame arrive well before the Initialization.
        vexo_delay_tick(100);
        mattertest::initialize_and_wait();
        const auto codes = client.wait_type(MatterType::PairingCodes, 1000);
        ASSERT_TRUE(codes.has_value());
        EXPECT_EQ(codes->manual_code().size(), 13u);
        EXPECT_FALSE(mattertest::log_has("[E][MatterSrv] Failed to start: 0x32"));
    }, mattertest::options()));
}

// Reads the provider's declaration on the stack thread into 800 bytes, more than the 512-byte
// frame field can carry. Any read error returns an empty vector, so empty means either nothing
// held or a failed read.
std::vector<uint8_t> declaration_held() {
    std::vector<uint8_t> held(800);
    CHIP_ERROR err = CHIP_NO_ERROR;
    RunOnStackThread([&] {
        MutableByteSpan span(held.data(), held.size());
        err = Credentials::KVX::GetDeviceAttestationCredentialsProvider()->GetCertificationDeclaration(span);
        held.resize(err == CHIP_NO_ERROR ? span.size() : 0);
    });
    return held;
}

// Formats the provider's number and text as "number text", for example "7 rev C". If the text read
// fails, the text is empty and only the number and a space remain.
std::string hardware_version() {
    char text[32] = {};
    uint16_t number = 0;
    RunOnStackThread([&] {
        auto* provider = DeviceLayer::KVX::GetDeviceInstanceInfoProvider();
        if (provider->GetHardwareVersionString(text, sizeof(text)) != CHIP_NO_ERROR) text[0] = '\0';
        (void)provider->GetHardwareVersion(number);
    });
    return std::to_string(number) + " " + text;
}

// A second Initialization with a 20-byte declaration and version 7 "rev C" must leave the 300-byte
// declaration in place and replace the version.
TEST(MatterStart, TwoInitializationsKeepTheFirstDeclarationAndTheLastVersion) {
    EXPECT_SIM_OK(simtest::run([] {
        mattertest::start();
        mattertest::initialize_and_wait(mattertest::declaration(300));
        auto& client = *world().client;
        client.initialize(7, "rev C", mattertest::declaration(20));
        EXPECT_TRUE(mattertest::wait_log("[D][MatterSrv] Initialization frame", 100));
        // The log line appears before the providers are updated, so a short delay follows before
        // reading them.
        vexo_delay_tick(50);
        EXPECT_EQ(declaration_held(), mattertest::declaration(300));
        EXPECT_EQ(hardware_version(), "7 rev C");
    }, mattertest::options()));
}

// A length field above the 512-byte field stores no declaration, with an error line;
// the frame's version and start signal still count. A version text without its
// terminator keeps 19 characters.
TEST(MatterStart, TheDeclarationLengthIsBoundedByItsField) {
    // Lengths 513 and 0xFFFF are over the field, 0 is empty, and 512 fills it exactly. Each length
    // runs in a fresh simulation, so no earlier declaration is held.
    for (uint32_t length : {513u, 0xFFFFu, 0u, 512u}) {
        EXPECT_SIM_OK(simtest::run([length] {
            mattertest::start();
            auto& client = *world().client;
            // The frame always carries a full 512-byte declaration, so only the length field
            // decides what is stored. The 23-character version text has no terminator within the
            // field.
            client.initialize(4, "0123456789abcdefghijXYZ", mattertest::declaration(512), static_cast<uint16_t>(length));
            // BackendReady shows the start went on even when the declaration was ignored.
            EXPECT_TRUE(client.wait_type(MatterType::BackendReady, 3000).has_value());
            const std::vector<uint8_t> held = declaration_held();
            if (length == 512) {
                EXPECT_EQ(held, mattertest::declaration(512));
            } else {
                EXPECT_TRUE(held.empty()) << length;
            }
            // The error line appears only for lengths above 512, and it names the length as sent,
            // for example 65535.
            EXPECT_EQ(mattertest::log_has("[E][MatterSrv] Certification declaration of " + std::to_string(length) +
                                          " bytes ignored"),
                      length > 512);
            // The unterminated 23-character text is cut to 19 characters.
            EXPECT_EQ(hardware_version(), "4 0123456789abcdefghi");
        }, mattertest::options()));
    }
}

}  // namespace
