// Work for the stack's thread, from a test.
#pragma once

#include <functional>

namespace matter_testing {

// Runs `body` on the stack's thread (with the stack lock) and waits for it. Any thread of
// the simulated CPU but the stack's own may call it.
void RunOnStackThread(const std::function<void()>& body);

}  // namespace matter_testing
