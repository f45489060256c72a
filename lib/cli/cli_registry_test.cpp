// The command registry: the iteration order that the help listing and the completions
// show, lookups, replacement, exclusive commands and the registration stops.
#include "cli/cli_registry.h"

#include <string>
#include <vector>

#include "test/sim_test.h"

namespace {

// Two empty bodies with distinct addresses, so a lookup can show which callback a record holds.
void body_a(PipeSide*, VexoString*, void*) {}
void body_b(PipeSide*, VexoString*, void*) {}

// Reads the names in the dictionary's iteration order, the order the help listing and the
// completions show.
std::vector<std::string> names_in_order(CliRegistry* registry) {
    std::vector<std::string> names;
    // The lock is held across the whole walk, as the registry requires for iterating its
    // dictionary.
    cli_registry_lock(registry);
    const CliCommandDict* commands = cli_registry_get_commands(registry);
    for (CliCommandDictEntry* e = cli_command_dict_first(commands); e != nullptr; e = cli_command_dict_next(commands, e)) {
        names.emplace_back(vexo_string_get_cstr(e->key));
    }
    cli_registry_unlock(registry);
    return names;
}

// Three names in 16 buckets: the listed order comes from each key's bucket and from head insertion
// within a chain, not from the registration order.
TEST(RegistryOrder, TheBuiltInsListAsHelpExitQuestionMark) {
    EXPECT_SIM_OK(simtest::run([] {
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : {"help", "?", "exit"}) {
            cli_registry_add_command(registry, name, CliCommandFlagUseShellThread, body_a, nullptr);
        }
        EXPECT_EQ(names_in_order(registry), (std::vector<std::string>{"help", "exit", "?"}));
        cli_registry_free(registry);
    }));
}

// With 16 buckets the limit is two thirds of 16, about 10.67, so ten entries fit and the eleventh
// exceeds it, doubling the table to 32.
TEST(RegistryOrder, TheGlobalCommandsListInTheirFixedOrderAndTheTableGrowsAtTheEleventh) {
    EXPECT_SIM_OK(simtest::run([] {
        static const char* const registration[] = {
            "device_info", "free",        "echo",     "wifi_rf_test",     "ble_test",  "uptime",  "top",
            "ble_per_test", "free_blocks", "ble_ibeacon", "ble_usart_echo", "wifi_cli_test", "log",
            "wifi_calibration", "crash",  "netstat",  "crypto_test",      "nvm_test",  "crypto",
        };
        CliRegistry* registry = cli_registry_alloc();
        size_t added = 0;
        for (const char* name : registration) {
            cli_registry_add_command_ex(registry, name, CliCommandFlagDefault, body_a, nullptr, 2048);
            added++;
            // Checked after every add, so a doubling one step early or late fails on that name.
            EXPECT_EQ(cli_registry_get_commands(registry)->bucket_count, added <= 10 ? 16u : 32u) << name;
        }
        // Names that shared a bucket are split by the doubling in their walk order, so this order
        // tests both the hash placement and the move to bucket i + 16.
        EXPECT_EQ(names_in_order(registry),
                  (std::vector<std::string>{"crypto", "crypto_test", "wifi_calibration", "log", "echo", "device_info",
                                            "free_blocks", "ble_test", "wifi_rf_test", "crash", "top", "netstat",
                                            "ble_per_test", "ble_ibeacon", "ble_usart_echo", "nvm_test",
                                            "wifi_cli_test", "uptime", "free"}));
        cli_registry_free(registry);
    }));
}

// Replacement keeps the entry in its chain, so "?" stays between the others while every field of
// the record changes.
TEST(RegistryOrder, ANameAddedAgainKeepsItsPlaceAndTakesTheNewCommand) {
    EXPECT_SIM_OK(simtest::run([] {
        CliRegistry* registry = cli_registry_alloc();
        for (const char* name : {"help", "?", "exit"}) cli_registry_add_command(registry, name, CliCommandFlagDefault, body_a, nullptr);
        int context = 0;
        // The exclusive flag here makes the replaced record carry a run semaphore that the first
        // one lacked.
        cli_registry_add_command_ex(registry, "?", CliCommandFlagExclusive, body_b, &context, 1024);
        EXPECT_EQ(names_in_order(registry), (std::vector<std::string>{"help", "exit", "?"}));

        VexoString* name = vexo_string_alloc_set_str("?");
        CliRegistryCommand found = {};
        EXPECT_TRUE(cli_registry_get_command(registry, name, &found));
        EXPECT_EQ(found.execute_callback, body_b);
        EXPECT_EQ(found.context, &context);
        EXPECT_EQ(found.flags, CliCommandFlagExclusive);
        EXPECT_EQ(found.stack_depth, 1024u);
        vexo_string_free(name);
        cli_registry_free(registry);
    }));
}

// The plain add gives the 4096-byte default stack, and only an exclusive command gets a semaphore.
TEST(RegistryLookup, NamesMatchExactlyAndACopyOfTheRecordIsHandedOut) {
    EXPECT_SIM_OK(simtest::run([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "help", CliCommandFlagParallelSafe, body_a, &context);
        cli_registry_add_command(registry, "once", CliCommandFlagExclusive, body_b, nullptr);

        CliRegistryCommand found = {};
        VexoString* name = vexo_string_alloc_set_str("help");
        EXPECT_TRUE(cli_registry_get_command(registry, name, &found));
        EXPECT_EQ(found.execute_callback, body_a);
        EXPECT_EQ(found.context, &context);
        EXPECT_EQ(found.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(found.stack_depth, 4096u);
        EXPECT_EQ(found.run_semaphore, nullptr);

        // A different case, a prefix, a trailing space and the empty name must all miss.
        for (const char* missing : {"Help", "hel", "help ", ""}) {
            vexo_string_set_str(name, missing);
            CliRegistryCommand untouched = {};
            // A marker value that shows a failed lookup leaves the caller's record as it was.
            untouched.stack_depth = 77;
            EXPECT_FALSE(cli_registry_get_command(registry, name, &untouched)) << missing;
            EXPECT_EQ(untouched.stack_depth, 77u);
        }

        // An exclusive command carries a one-slot semaphore, available.
        vexo_string_set_str(name, "once");
        EXPECT_TRUE(cli_registry_get_command(registry, name, &found));
        ASSERT_NE(found.run_semaphore, nullptr);
        // A count of 1 with no space left means the single slot is free, so the first run can take
        // it and a second must wait.
        EXPECT_EQ(vexo_semaphore_get_count(found.run_semaphore), 1u);
        EXPECT_EQ(vexo_semaphore_get_space(found.run_semaphore), 0u);
        vexo_string_free(name);
        cli_registry_free(registry);
    }));
}

// One misuse: a label for the trace, a body that should halt the simulation, and the halt message
// expected from it.
struct Misuse {
    const char* name;
    void (*body)();
    const char* message;
};

// Argument checks report "vexo_check failed", while the lookup and lock paths report "vexo_assert
// failed", so each case names the message its path gives.
TEST(RegistryContract, BadRegistrationsStopTheSystem) {
    static const Misuse cases[] = {
        {"a space in the name",
         [] { cli_registry_add_command(cli_registry_alloc(), "free blocks", CliCommandFlagDefault, body_a, nullptr); },
         "vexo_check failed"},
        {"shell thread without stdio",
         [] {
             // Running on the shell thread while refusing its stdio is a flag pair the registry
             // rejects.
             cli_registry_add_command(cli_registry_alloc(), "x",
                                      static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                                  CliCommandFlagDontAttachStdio),
                                      body_a, nullptr);
         },
         "vexo_check failed"},
        {"no name", [] { cli_registry_add_command(cli_registry_alloc(), nullptr, CliCommandFlagDefault, body_a, nullptr); },
         "vexo_check failed"},
        {"no body", [] { cli_registry_add_command(cli_registry_alloc(), "x", CliCommandFlagDefault, nullptr, nullptr); },
         "vexo_check failed"},
        {"no registry", [] { cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, body_a, nullptr); },
         "vexo_check failed"},
        {"lookup without a registry",
         [] {
             // The lookup halts on the null registry before `found` is read or written.
             CliRegistryCommand found;
             (void)cli_registry_get_command(nullptr, vexo_string_alloc_set_str("x"), &found);
         },
         "vexo_assert failed"},
        {"lock without a registry", [] { cli_registry_lock(nullptr); }, "vexo_assert failed"},
        {"free of NULL", [] { cli_registry_free(nullptr); }, "vexo_check failed"},
    };
    for (const Misuse& m : cases) {
        // A static gives the captureless lambda access to the current case without capturing it;
        // each iteration sets it before the run.
        static void (*body)();
        body = m.body;
        SCOPED_TRACE(m.name);
        // Each case runs in its own simulation, so one halt does not stop the cases after it.
        EXPECT_SIM_HALTED(simtest::run([] { body(); }), m.message);
    }
}

}  // namespace
