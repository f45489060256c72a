// The interaction model's tests: the stack started (the test tables), a secure pair of
// message layers of their own, an engine on the device's end with a scripted access
// checker, and a client on the controller's end; interactions carried to their end in
// simulated time.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "core/check.h"
#include "core/kernel.h"
#include "matter/access/access_control.h"
#include "matter/app/im_engine.h"
#include "matter_testing/im_client.h"
#include "matter_testing/secure_pair.h"
#include "matter_testing/stack_fixture.h"

namespace matter_testing {

// Grants everything but what it is told to deny, and records every question.
class ScriptedChecker final : public chip::Access::AccessChecker {
public:
    struct Rule {
        chip::ClusterId cluster;
        chip::Access::RequestType type;
    };
    struct Call {
        chip::Access::SubjectDescriptor subject;
        chip::Access::RequestPath path;
        chip::Access::Privilege privilege;
    };
    std::vector<Rule> deny;
    std::vector<Call> calls;

    CHIP_ERROR Check(const chip::Access::SubjectDescriptor& subject, const chip::Access::RequestPath& path,
                     chip::Access::Privilege privilege) override {
        calls.push_back(Call{subject, path, privilege});
        for (const Rule& rule : deny) {
            if (rule.cluster == path.cluster && rule.type == path.requestType) return CHIP_ERROR_ACCESS_DENIED;
        }
        return CHIP_NO_ERROR;
    }
};

class ImWorld {
public:
    explicit ImWorld(const SecurePair::Options& options = SecurePair::Options(), bool start_stack = true) {
        if (start_stack) StartStack();
        RunOnStackThread([&] {
            pair = new SecurePair(options);
            engine = new chip::app::InteractionModelEngine();
            vexo_check(engine->Init(pair->Device(), &checker) == CHIP_NO_ERROR);
            client = new ImClient(pair->Controller(), pair->ControllerSession());
        });
    }
    ~ImWorld() {
        RunOnStackThread([&] {
            delete client;
            engine->Shutdown();
            delete engine;
            delete pair;
        });
    }
    ImWorld(const ImWorld&) = delete;
    ImWorld& operator=(const ImWorld&) = delete;

    // Starts an interaction with `start` and carries it until the client is done or
    // `limit_ms` of simulated time went by.
    ImClient::Result Run(const std::function<CHIP_ERROR(ImClient&)>& start, uint32_t limit_ms = 5000) {
        RunOnStackThread([&] {
            vexo_check(start(*client) == CHIP_NO_ERROR);
            pair->Pump();
        });
        Carry(limit_ms);
        ImClient::Result result;
        RunOnStackThread([&] { result = client->GetResult(); });
        return result;
    }
    // Carries messages for `ms` of simulated time or until the client is done.
    void Carry(uint32_t ms) {
        bool done = false;
        for (uint32_t waited = 0; waited < ms && !done; waited += 50) {
            vexo_delay_ms(50);
            RunOnStackThread([&] {
                pair->Pump();
                done = client->GetResult().done;
            });
        }
    }
    // Lets `ms` of simulated time pass, carrying messages all the while.
    void Wait(uint32_t ms) {
        for (uint32_t waited = 0; waited < ms; waited += 50) {
            vexo_delay_ms(50);
            RunOnStackThread([&] { pair->Pump(); });
        }
    }
    void OnStack(const std::function<void()>& body) { RunOnStackThread(body); }

    ScriptedChecker checker;
    SecurePair* pair = nullptr;
    chip::app::InteractionModelEngine* engine = nullptr;
    ImClient* client = nullptr;
};

}  // namespace matter_testing
