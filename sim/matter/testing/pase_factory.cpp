/*
 * Fills the PASE responder's verifier from the factory records: the verifier blob is split into W0
 * followed by L, and the salt is copied whole.
 */
#include "matter_testing/pase_factory.h"

#include <string.h>

#include "matter_testing/factory_records.h"

namespace matter_testing {

void FactoryPaseVerifier(chip::Pase::Responder::Verifier& out) {
    const FactoryFiles files = FactoryCredentials();
    memcpy(out.w0, files.verifier.data(), sizeof(out.w0));
    memcpy(out.L, files.verifier.data() + sizeof(out.w0), sizeof(out.L));
    memcpy(out.pbkdf.salt, files.salt.data(), files.salt.size());
    out.pbkdf.salt_length = files.salt.size();
    const uint8_t* it = files.iterations.data();
    // Little-endian: the bytes E8 03 00 00 give 1000.
    out.pbkdf.iterations = static_cast<uint32_t>(it[0] | it[1] << 8 | it[2] << 16 | it[3] << 24);
}

}  // namespace matter_testing
