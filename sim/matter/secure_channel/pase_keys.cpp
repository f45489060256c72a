// The PASE key schedule: the SPAKE2+ context, w0s and w1s from the passcode, and the
// session keys from the shared key.
#include "matter/secure_channel/pase_session.h"

namespace chip {
namespace Pase {

namespace {
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr char kSessionKeysInfo[] = "SessionKeys";
}  // namespace

// The digest is SHA-256 over the prefix, then the request, then the response. The order must match
// on both sides.
CHIP_ERROR ComputeContextHash(ByteSpan request, ByteSpan response, uint8_t (&out)[Crypto::kSHA256_Hash_Length]) {
    Crypto::Hash_SHA256_stream hash;
    ReturnErrorOnFailure(hash.Begin());
    ReturnErrorOnFailure(
        hash.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kContextPrefix), sizeof(kContextPrefix) - 1)));
    ReturnErrorOnFailure(hash.AddData(request));
    ReturnErrorOnFailure(hash.AddData(response));
    MutableByteSpan digest(out);
    return hash.Finish(digest);
}

CHIP_ERROR ComputeWs(uint32_t passcode, const PbkdfParameters& pbkdf, uint8_t (&ws)[kWsLength]) {
    uint8_t password[4];
    // The passcode becomes 4 bytes, least significant byte first. For example, 0x01020304 becomes
    // 04 03 02 01.
    for (size_t i = 0; i < sizeof(password); ++i) password[i] = static_cast<uint8_t>(passcode >> (8 * i));
    Crypto::PBKDF2_sha256 pbkdf2;
    const CHIP_ERROR err =
        pbkdf2.pbkdf2_sha256(password, sizeof(password), pbkdf.salt, pbkdf.salt_length, pbkdf.iterations, kWsLength, ws);
    Crypto::ClearSecretData(password, sizeof(password));
    return err;
}

// HKDF-SHA256 runs with no salt. Its output is split in order: the initiator-to-responder key,
// then the responder-to-initiator key, then the attestation challenge.
CHIP_ERROR DeriveSessionKeys(ByteSpan ke, SessionKeys& keys) {
    uint8_t out[2 * kSessionKeyLength + kAttestationChallengeLength];
    Crypto::HKDF_sha hkdf;
    const CHIP_ERROR err = hkdf.HKDF_SHA256(ke.data(), ke.size(), nullptr, 0,
                                            reinterpret_cast<const uint8_t*>(kSessionKeysInfo),
                                            sizeof(kSessionKeysInfo) - 1, out, sizeof(out));
    if (err == CHIP_NO_ERROR) {
        memcpy(keys.i2r_key, out, kSessionKeyLength);
        memcpy(keys.r2i_key, out + kSessionKeyLength, kSessionKeyLength);
        memcpy(keys.attestation_challenge, out + 2 * kSessionKeyLength, kAttestationChallengeLength);
    }
    // The combined output is wiped whether or not HKDF succeeded. On failure, keys is left
    // unwritten.
    Crypto::ClearSecretData(out, sizeof(out));
    return err;
}

}  // namespace Pase
}  // namespace chip
