/*
 * Sweeps power cuts over a scenario's flash operations, with one cut run and one checked restart
 * per operation. The image is snapshotted, the scenario run once uncut to count its operations;
 * then for each n the starting image is restored, the counters reset, a cut planned in operation
 * n, the scenario run, and the check run in a fresh device on what the cut left.
 */
#include "test/power_cut.h"

#include <cstdlib>
#include <vector>

#include "flash/flash.h"

namespace simtest {

PowerCutSweep sweep_power_cuts(const std::function<void()>& scenario,
                               const std::function<void(const PowerCutRun&)>& check,
                               const PowerCutOptions& options) {
    namespace flash = sim::flash;
    PowerCutSweep sweep;
    const std::vector<uint8_t> start = flash::snapshot();

    flash::reset_counters();
    const Outcome uncut = run(scenario, options.run);
    EXPECT_SIM_OK(uncut);
    // A failing uncut run returns a sweep with no operations and no cuts.
    if (!uncut.exited || uncut.status != 0) return sweep;
    sweep.operations = options.erases_only ? flash::counters().erases : flash::counters().operations;
    sweep.progress = uncut.capture;
    // Kept so the image can be put back once the sweep ends.
    const std::vector<uint8_t> finished = flash::snapshot();

    for (uint64_t n = 1; n <= sweep.operations; ++n) {
        flash::restore(start);
        flash::reset_counters();
        if (options.erases_only) {
            flash::cut_power_at_erase(n, options.done_permille, options.erase);
        } else {
            flash::cut_power_at(n, options.done_permille, options.erase);
        }
        const Outcome cut = run(scenario, options.run);
        flash::cut_power_at(0);
        // The cut run must exit with kExitPowerCut; any other exit or a signal means the cut did
        // not end the scenario as planned.
        if (!cut.exited || cut.status != flash::kExitPowerCut) {
            ADD_FAILURE() << "the scenario with the power cut in flash operation " << n << " of " << sweep.operations
                          << " ended with " << (cut.exited ? "status " : "signal ") << cut.status
                          << "; its standard error:\n"
                          << cut.err;
            break;
        }
        const PowerCutRun info{n, cut.capture};
        const Outcome restarted = run([&] { check(info); }, options.run);
        if (!restarted.exited || restarted.status != 0) {
            ADD_FAILURE() << "the restart after the power cut in flash operation " << n << " of " << sweep.operations
                          << " (progress: " << info.progress << ") ended with "
                          << (restarted.exited ? "status " : "signal ") << restarted.status
                          << "; the cut run's standard error:\n"
                          << cut.err << "the restart's standard error:\n"
                          << restarted.err;
            break;
        }
        ++sweep.cuts;
    }
    flash::restore(finished);
    return sweep;
}

int last_step(const std::string& progress) {
    static const std::string marker = "step ";
    // rfind takes the last marker: for "step 3\nstep 4\n", atoi reads "4\n" and gives 4.
    const size_t at = progress.rfind(marker);
    if (at == std::string::npos) return 0;
    return std::atoi(progress.c_str() + at + marker.size());
}

}  // namespace simtest
