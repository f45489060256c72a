// The PASE responder's verifier as the factory's setup records give it: W0 and L of the
// passcode 20202021, the salt and the iteration count.
#pragma once

#include "matter/secure_channel/pase_session.h"

namespace matter_testing {

void FactoryPaseVerifier(chip::Pase::Responder::Verifier& out);

}  // namespace matter_testing
