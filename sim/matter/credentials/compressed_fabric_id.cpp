// The compressed fabric id: 64 bits that name a fabric (its root's key and its fabric
// id) in the operational instance names.
#include "matter/credentials/chip_cert.h"

namespace chip {
namespace Credentials {

CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& root_public_key, FabricId fabric_id,
                                      uint64_t& compressed_fabric_id) {
    VerifyOrReturnError(root_public_key.ConstBytes()[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
    static constexpr uint8_t kInfo[] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd',
                                        'F', 'a', 'b', 'r', 'i', 'c'};
    uint8_t salt[sizeof(FabricId)];
    for (size_t i = 0; i < sizeof(salt); ++i) salt[i] = static_cast<uint8_t>(fabric_id >> (8 * (sizeof(salt) - 1 - i)));
    uint8_t out[sizeof(uint64_t)];
    Crypto::HKDF_sha hkdf;
    ReturnErrorOnFailure(hkdf.HKDF_SHA256(root_public_key.ConstBytes() + 1, Crypto::kP256_PublicKey_Length - 1, salt,
                                          sizeof(salt), kInfo, sizeof(kInfo), out, sizeof(out)));
    compressed_fabric_id = 0;
    for (uint8_t byte : out) compressed_fabric_id = compressed_fabric_id << 8 | byte;
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
