// A commissioner's certificate authority for the tests: a root of its own (and, when asked,
// an intermediate under it) issuing node operational certificates over the public keys
// the device's CSRs carry, with the certificate module's issuing.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "matter/access/access_control.h"
#include "matter/core/span.h"
#include "matter/core/types.h"
#include "matter/crypto/crypto.h"

namespace matter_testing {

class CertificateAuthority {
public:
    // A new root key (and intermediate key): made on the board (the random generator).
    explicit CertificateAuthority(uint64_t rcac_id = 1, bool with_icac = false);
    // A root of a key kept from before (no intermediate): the same public key and names, so
    // what it issued before still chains to the certificate it makes now.
    CertificateAuthority(const uint8_t (&root_key)[chip::Crypto::kP256_SerializedKeypair_Length], uint64_t rcac_id);
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    // Whether the keys and certificates were made.
    bool IsValid() const { return mValid; }
    const std::vector<uint8_t>& Root() const { return mRoot; }
    // The root's key pair as the platform serializes it (public key, then private key).
    CHIP_ERROR SerializeRootKey(uint8_t (&out)[chip::Crypto::kP256_SerializedKeypair_Length]) const;
    const chip::Crypto::P256PublicKey& RootPublicKey() const { return mRootKey->Pubkey(); }
    // Empty without an intermediate.
    const std::vector<uint8_t>& Icac() const { return mIcac; }
    chip::ByteSpan RootSpan() const { return chip::ByteSpan(mRoot.data(), mRoot.size()); }
    chip::ByteSpan IcacSpan() const { return chip::ByteSpan(mIcac.data(), mIcac.size()); }

    // A NOC for (fabric id, node id) over `node_public_key`, signed by the intermediate
    // when there is one, else by the root. Empty when issuing failed.
    std::vector<uint8_t> IssueNoc(chip::FabricId fabric_id, chip::NodeId node_id, const chip::Crypto::P256PublicKey& node_public_key,
                                  const chip::CATValues& cats = chip::CATValues()) const;
    // The same NOC without its extended key usage, signed anew (what the standard does not
    // accept as an operational certificate). Empty when issuing failed.
    std::vector<uint8_t> IssueNocWithoutKeyPurposes(chip::FabricId fabric_id, chip::NodeId node_id,
                                                    const chip::Crypto::P256PublicKey& node_public_key) const;

private:
    std::unique_ptr<chip::Crypto::P256Keypair> mRootKey;
    std::unique_ptr<chip::Crypto::P256Keypair> mIcacKey;
    std::vector<uint8_t> mRoot;
    std::vector<uint8_t> mIcac;
    bool mValid = false;
};

// A NOC as issued, without its extended key usage and signed anew by `signer` (what the
// standard does not accept as an operational certificate). Empty when it cannot be made.
std::vector<uint8_t> WithoutKeyPurposes(std::vector<uint8_t> noc, const chip::Crypto::P256Keypair& signer);

// The public key of the CSR in a CSRResponse's fields (its NOCSRElements, TLV { 1: CSR,
// 2: nonce }), checked by the certificate module.
CHIP_ERROR PublicKeyOfCsrResponse(chip::ByteSpan response_fields, chip::Crypto::P256PublicKey& public_key);

}  // namespace matter_testing
