/*
 * Passes the input's TLV fields, as a command chosen by its first byte, straight to the data
 * model's InvokeCommand on the stack thread, and requires at least one answer. Before that, walk
 * reads the same bytes on their own to check that no element reaches outside the input. The
 * platform and the server start once, on the first call.
 */
#include "matter_invoke_harness.h"

#include "core/check.h"
#include "matter/app/clusters.h"
#include "matter/app/interaction_model.h"
#include "matter_testing/driver.h"
#include "matter_testing/stack_fixture.h"

namespace fuzz {
namespace {

using namespace chip;

// Holds the cluster and command id that InvokeCommand's path is built from.
struct Command {
    ClusterId cluster;
    CommandId command;
};

// Every command the test tables accept, and a few they do not.
constexpr Command kCommands[] = {
    {0x0003, 0x00}, {0x0003, 0x40}, {0x0004, 0x00}, {0x0004, 0x01}, {0x0004, 0x02}, {0x0004, 0x03}, {0x0004, 0x04},
    {0x0004, 0x05}, {0x0006, 0x00}, {0x0006, 0x01}, {0x0006, 0x02}, {0x0006, 0x40}, {0x0006, 0x41}, {0x0006, 0x42},
    {0x0030, 0x00}, {0x0030, 0x02}, {0x0030, 0x04}, {0x0033, 0x00}, {0x0033, 0x01}, {0x003C, 0x00}, {0x003C, 0x01},
    {0x003C, 0x02}, {0x003E, 0x00}, {0x003E, 0x02}, {0x003E, 0x04}, {0x003E, 0x06}, {0x003E, 0x07}, {0x003E, 0x09},
    {0x003E, 0x0A}, {0x003E, 0x0B}, {0x003F, 0x00}, {0x003F, 0x01}, {0x003F, 0x03}, {0x003F, 0x04}, {0x0008, 0x00},
    {0x0006, 0x03},
};

// Reads every element, entering every container, to the end or the first error.
void walk(const uint8_t* data, size_t size) {
    // A 32-entry stack records the containers entered, and the 4096-step cap bounds the walk
    // whatever the nesting. Each byte string read must lie within the input.
    TLV::TLVReader reader;
    reader.Init(data, size);
    TLV::TLVType outer[32];
    int depth = 0;
    for (int steps = 0; steps < 4096; ++steps) {
        const CHIP_ERROR err = reader.Next();
        vexo_check(reader.GetLengthRead() <= size);
        if (err == CHIP_END_OF_TLV) {
            if (depth == 0) return;
            if (reader.ExitContainer(outer[--depth]) != CHIP_NO_ERROR) return;
            continue;
        }
        if (err != CHIP_NO_ERROR) return;
        ByteSpan bytes;
        if (reader.Get(bytes) == CHIP_NO_ERROR && !bytes.empty()) {
            vexo_check(bytes.size() <= size && bytes.data() >= data && bytes.data() + bytes.size() <= data + size);
        }
        // The integer read's result is ignored, and any element type is tried as an integer.
        uint64_t value;
        (void)reader.Get(value);
        if (TLV::TLVTypeIsContainer(reader.GetType()) && depth < 32) {
            if (reader.EnterContainer(outer[depth]) == CHIP_NO_ERROR) ++depth;
        }
    }
}

}  // namespace

void matter_invoke_feed(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        matter_testing::StartPlatform();
        vexo_check(matter_testing::StartServer() == CHIP_NO_ERROR);
        started = true;
    }
    if (size < 2) return;
    // There are 36 commands. For example, data[0] of 37 picks the entry at index 1, {0x0003,
    // 0x40}, and data[1] of 0x81 gives endpoint 0 with bit 7 set, so the handler is given 1.
    const Command& command = kCommands[data[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
    const EndpointId endpoint = static_cast<EndpointId>(data[1] % 3);
    const uint8_t* fields = data + 2;
    const size_t length = size - 2;
    walk(fields, length);

    matter_testing::RecordingCommandHandler handler(data[1] & 0x80 ? 1 : 0);
    matter_testing::RunOnStackThread([&] {
        TLV::TLVReader reader;
        reader.Init(fields, length);
        // Fields that do not start with a readable element reach no command, and the answer check
        // is skipped for them.
        if (reader.Next() != CHIP_NO_ERROR) return;
        const app::ConcreteCommandPath path(endpoint, command.cluster, command.command);
        app::InvokeCommand(path, reader, &handler);
        // Every command is answered: a status, a cluster status or a response.
        vexo_check(handler.statuses.size() + handler.cluster_statuses.size() + handler.responses.size() >= 1);
    });
}

}  // namespace fuzz
