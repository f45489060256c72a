/*
 * Makes the generator's output a pure function of seed and position, so a test can work out with
 * sequence_word any word the firmware will read. The Generator device keeps only the seed, the
 * next index, the last word given and a count of reads.
 */
#include "soc/rng_model.h"

#include "cpu/cpu.h"
#include "soc/bus.h"
#include "soc/clock_model.h"

namespace sim::rng {
namespace {

constexpr uint32_t kBase = 0x45090000u;
constexpr uint32_t kSize = 8u;
constexpr uint32_t kControl = 0x0u;
constexpr uint32_t kEnable = 1u << 0;

// A 64-bit mixing function of the word's position: any word of a sequence is known
// without running the ones before it.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Generator final : public bus::Device {
public:
    Generator() { bus::claim(kBase, kSize, this); }

    uint32_t read(uint32_t address, unsigned size) override {
        check_access(address, size);
        if (!clock::is_open(clock::gate::kRng)) return 0;
        if (address - kBase == kControl) return control_;
        // Any offset in the 8-byte range other than control is the output. Each read there is
        // counted, enabled or not, but only an enabled read moves the index on.
        ++reads_;
        if ((control_ & kEnable) != 0) last_ = sequence_word(seed_, index_++);
        return last_;
    }

    void write(uint32_t address, uint32_t value, unsigned size) override {
        check_access(address, size);
        if (!clock::is_open(clock::gate::kRng)) return;
        // Writes to the output word are ignored.
        if (address - kBase == kControl) control_ = value;
    }

    void reseed(uint64_t seed) {
        // Only the seed and the index restart; the last word given and the read count are kept.
        seed_ = seed;
        index_ = 0;
    }
    bool enabled() const { return (control_ & kEnable) != 0; }
    uint64_t reads() const { return reads_; }

private:
    static void check_access(uint32_t address, unsigned size) {
        if (size != 4 || (address & 3u) != 0) {
            cpu::sim_fault("random-number generator registers take aligned 32-bit accesses (0x%08x, %u bytes)",
                           address, size);
        }
    }

    uint32_t control_ = 0;
    uint32_t last_ = 0;
    uint64_t seed_ = 0;
    uint64_t index_ = 0;
    uint64_t reads_ = 0;
};

Generator& generator() {
    static Generator* g = new Generator();
    return *g;
}

// The model exists from the start, before any register access.
const bool kModelReady = (generator(), true);

}  // namespace

void seed(uint64_t seed) {
    cpu::require_token("sim::rng::seed");
    generator().reseed(seed);
}

uint32_t sequence_word(uint64_t seed, uint64_t index) {
    // The seed is mixed alone, then the index is added and the sum mixed again, keeping the upper
    // 32 bits; word 5 of seed 7 is mix(mix(7) + 5) >> 32.
    return static_cast<uint32_t>(mix(mix(seed) + index) >> 32);
}

bool enabled() { return generator().enabled(); }

uint64_t output_reads() { return generator().reads(); }

}  // namespace sim::rng
