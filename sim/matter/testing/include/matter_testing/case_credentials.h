// Fabrics for the CASE tests without the certificate code: a fabric is a root key, a
// fabric id and an IPK; a node on it holds an operational key pair and a "NOC" that is an
// opaque record naming it (fabric id, node id, CATs, the root's public key and its own
// public key). ValidatePeer accepts a record of the fabric's root and fabric id, and says
// who it names; nothing is signed by the root.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "matter/secure_channel/case_session.h"

namespace matter_testing {

struct TestFabric {
    chip::FabricId fabric_id = 0;
    chip::Crypto::P256PublicKey root_public_key;
    uint8_t ipk[chip::Case::kIpkLength] = {};
    // A fresh root key, the fabric id, and the IPK (its 16 bytes from `ipk_seed`).
    static TestFabric Make(chip::FabricId fabric_id, uint8_t ipk_seed);
};

// The record layout: "NOC1", fabric id (LE 64), node id (LE 64), three CATs (LE 32 each),
// root public key (65), node public key (65); any bytes after it are padding (a NOC of
// the longest length).
constexpr size_t kTestNocLength = 4 + 8 + 8 + 12 + 65 + 65;
std::vector<uint8_t> MakeTestNoc(const TestFabric& fabric, chip::NodeId node_id, const chip::CATValues& cats,
                                 const chip::Crypto::P256PublicKey& node_key);

// A node's fabrics.
class TestCredentials final : public chip::Case::CredentialsDelegate {
public:
    struct Entry {
        chip::FabricIndex index = 0;
        TestFabric fabric;
        chip::NodeId node_id = 0;
        chip::CATValues cats;
        std::unique_ptr<chip::Crypto::P256Keypair> key;
        std::vector<uint8_t> noc;
        std::vector<uint8_t> icac;
    };

    // This node on `fabric` as `node_id` under the fabric index `index`, with a fresh
    // operational key; the entry can be changed afterwards (a tampered NOC, another key).
    Entry& Add(chip::FabricIndex index, const TestFabric& fabric, chip::NodeId node_id,
               const chip::CATValues& cats = chip::CATValues());
    Entry* Find(chip::FabricIndex index);

    // How often each was called, and whether signing fails.
    size_t validations = 0;
    size_t signatures = 0;
    bool fail_signing = false;

    size_t GetFabricCount() override { return mEntries.size(); }
    CHIP_ERROR GetFabric(size_t i, chip::Case::FabricCredentials& out) override;
    CHIP_ERROR SignWithOperationalKey(chip::FabricIndex fabric, chip::ByteSpan message,
                                      chip::Crypto::P256ECDSASignature& out) override;
    CHIP_ERROR ValidatePeer(chip::FabricIndex fabric, chip::ByteSpan peer_noc, chip::ByteSpan peer_icac,
                            chip::NodeId& node_id, chip::CATValues& cats, chip::Crypto::P256PublicKey& peer_key) override;

private:
    std::vector<std::unique_ptr<Entry>> mEntries;
};

}  // namespace matter_testing
