// An outside Matter controller's PASE with a commissionable node, through matter.js's
// public API: it finds the node under the long discriminator given on one network
// interface and establishes a PASE session with the passcode given. Each outcome is one
// JSON line on standard output with the wall-clock time in milliseconds:
//   {"event":"discovering","at":...}            the controller is up and looking
//   {"event":"pase-established","at":...}       the node accepted the passcode
//   {"event":"pase-closed","at":...}            without --commission: the session was
//                          closed (CloseSession) after it was established
//   {"event":"pase-refused","at":...,"error":"..."}   it did not
//   {"event":"commissioning-stopped","at":...,"step":"...","error":"..."}   with
//                          --commission: the commissioning step after PASE that failed
//                          (its number and name) and why
//   {"event":"commissioned","at":...}           with --commission: it went through
//   {"event":"not-found","at":...,"error":"..."}   no node answered in time
// With --commission the session comes from the commissioning entry point (PASE, then the
// commissioning steps); without it from the PASE-only entry point. The status is 0 once
// an outcome is printed, 2 for a wrong command line. The controller keeps its state (its
// fabric) in the directory given: an empty one for a controller of its own.
//
//   node pase.mjs --interface NAME --storage DIR --discriminator 3840 --passcode 20202021
//                 [--commission] [--timeout-ms 20000]

import { describe, loadMatter, option, startController } from "./node-setup.mjs";

const usage =
    "node pase.mjs --interface NAME --storage DIR --discriminator D --passcode P [--commission] [--timeout-ms MS]";
const networkInterface = option("interface", undefined, usage);
const storage = option("storage", undefined, usage);
const longDiscriminator = Number(option("discriminator", undefined, usage));
const passcode = Number(option("passcode", undefined, usage));
const timeoutMs = Number(option("timeout-ms", "20000", usage));
const commission = process.argv.includes("--commission");

const { Millis, ServerNode } = await loadMatter(networkInterface, storage);
const { ControllerCommissioningFlow } = await import("@matter/main/protocol");

function report(event, fields = {}) {
    console.log(JSON.stringify({ event, at: Date.now(), ...fields }));
}
// A node that was found but whose PASE attempt failed refused the passcode (or the
// session); one that was never found leaves no attempt behind.
function attempted(error) {
    return Array.isArray(error?.errors) && error.errors.length > 0;
}

const controller = await startController(ServerNode);
report("discovering");

let established = false;
let step = undefined;

// The commissioning flow runs on the PASE session once it is established: its making is
// the sign that the node accepted the passcode, and the step it runs is where it stops.
class ReportingFlow extends ControllerCommissioningFlow {
    constructor(...args) {
        super(...args);
        established = true;
        report("pase-established");
        for (const entry of this.commissioningSteps) {
            const logic = entry.stepLogic;
            entry.stepLogic = () => {
                step = `${entry.stepNumber}.${entry.subStepNumber} ${entry.name}`;
                return logic();
            };
        }
    }
}
try {
    if (commission) {
        await controller.peers.commission({
            longDiscriminator,
            passcode,
            timeout: Millis(timeoutMs),
            autoSubscribe: false,
            autoStateInitialize: false,
            commissioningFlowImpl: ReportingFlow,
        });
        report("commissioned");
    } else {
        const session = await controller.peers.pase({ longDiscriminator, passcode, timeout: Millis(timeoutMs) });
        established = true;
        report("pase-established");
        // A commissioner that is done leaves with CloseSession.
        await session.initiateClose();
        report("pase-closed");
    }
} catch (error) {
    if (established) report("commissioning-stopped", { step, error: describe(error) });
    else if (attempted(error)) report("pase-refused", { error: describe(error) });
    else report("not-found", { error: describe(error) });
}
await controller.close().catch(() => {});
process.exit(0);
