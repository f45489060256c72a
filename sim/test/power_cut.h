// Power cuts at every flash operation of a scenario, each followed by a restart of the
// whole device on what the cut left in flash.
//
// The device runs are processes on the test's flash image (sim/flash): the scenario and
// the checks run like simtest::run bodies, each in a fresh device. A scenario marks its
// steps with capture() (for example "step 3\n" before its third step); the check of a
// restart gets what the cut run captured, so it knows the step the power failed in and
// can demand the old or the new state of that step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "flash/flash.h"
#include "test/sim_test.h"

namespace simtest {

struct PowerCutRun {
    uint64_t cut_at = 0;   // the scenario's flash operation (or erase) the power failed in (1: its first)
    std::string progress;  // what the scenario captured before the cut
};

struct PowerCutOptions {
    uint32_t done_permille = 500;  // how much of the cut operation gets done
    sim::flash::CutErase erase = sim::flash::CutErase::FirstBytes;  // and where, in an erase
    bool erases_only = false;  // cut in each erase operation only (`cut_at` counts erases)
    Options run;                   // the options of every device run
};

struct PowerCutSweep {
    uint64_t operations = 0;  // flash operations (or erases) of the scenario run without a cut
    uint64_t cuts = 0;        // runs cut short, each followed by a restart that was checked
    std::string progress;     // what the run without a cut captured
};

// Runs `scenario` once without a cut to count its flash operations; then for each of
// them starts again from the same image, cuts the power in that operation and restarts
// the device on what was left, running `check` there. The image ends as the run without
// a cut left it. A scenario that fails, that does not reach the operation when cut, or a
// check that fails is a test failure, which ends the sweep.
PowerCutSweep sweep_power_cuts(const std::function<void()>& scenario,
                               const std::function<void(const PowerCutRun&)>& check,
                               const PowerCutOptions& options = {});

// The number N of the last "step N" line in a scenario's progress; 0 when there is none.
int last_step(const std::string& progress);

}  // namespace simtest
