// An outside Matter controller through the device's life on a fabric, one step a run, so
// that a test can restart the device between the steps; the controller keeps its fabric
// and its peer in the storage directory from one step to the next (matter.js's public
// API throughout). Each result is one line on standard output, a failure `error <step>:
// <why>` with status 1 (status 2 for a wrong command line):
//
//   commission                 commissions the node of the manual pairing code (as
//                              commission-and-subscribe does) and closes:
//                                commissioned node=<node id>
//                                commissioning-ms <n>
//   commission-and-subscribe   commissions the node of the manual pairing code (device
//                              attestation as commissioning.mjs says: the project's own
//                              test credentials alone), subscribes to On/Off's OnOff on
//                              endpoint 1 and prints each value reported, until one is the
//                              value --expect gives, then closes:
//                                commissioned node=<node id>
//                                commissioning-ms <n>
//                                subscribed id=<subscription id> max-interval=<s>
//                                report onoff on|off             each value reported
//                                changed onoff on|off            the value awaited came
//   reconnect-and-read         finds the node of that fabric by its operational instance,
//                              reaches it through CASE and reads OnOff and General
//                              Diagnostics' RebootCount:
//                                onoff on|off
//                                reboot-count <n>
//   subscribe-events           finds the node of that fabric as reconnect-and-read does,
//                              subscribes to all its events and prints each event reported
//                              until Basic Information's StartUp came, then closes:
//                                subscribed id=<subscription id> max-interval=<s>
//                                event <endpoint>/<cluster>/<event> number=<n> priority=<p>
//                                startup number=<n> software-version=<v>
//   read-and-hold              reaches the node as reconnect-and-read does, reads OnOff and
//                              then holds its session open until the process is killed:
//                                onoff on|off
//                                holding
//   read-and-switch            reaches the node as reconnect-and-read does, reads OnOff,
//                              switches the light on (On/Off's On) and closes:
//                                onoff on|off
//                                switched on
//   remove-fabric              reads the fabric index the node gives this fabric and
//                              removes that fabric (Operational Credentials' RemoveFabric):
//                                fabric-index <n>
//                                removed status=<NOCResponse status>
//
//   node lifecycle.mjs STEP --interface NAME --storage DIR [--pairing-code CODE] [--expect on|off]
//                      [--factory DIR] [--timeout-ms 30000] [--deadline-ms 120000]
// --pairing-code is commission's and commission-and-subscribe's, --expect the latter's; --timeout-ms bounds finding
// the node and its PASE; --deadline-ms the whole run.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { commissionByCode, invokeCommand, readAttributes, startRun, trustOurTestCredentials } from "./commissioning.mjs";
import { describe, loadMatter, option, startController } from "./node-setup.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const steps = [
    "commission",
    "commission-and-subscribe",
    "reconnect-and-read",
    "subscribe-events",
    "read-and-hold",
    "read-and-switch",
    "remove-fabric",
];
const usage = `node lifecycle.mjs ${steps.join("|")} --interface NAME --storage DIR [--pairing-code CODE] [--expect on|off] [--factory DIR] [--timeout-ms MS] [--deadline-ms MS]`;
const stepName = process.argv[2];
if (!steps.includes(stepName)) {
    console.error(`usage: ${usage}`);
    process.exit(2);
}
const networkInterface = option("interface", undefined, usage);
const storage = option("storage", undefined, usage);
const factory = option("factory", join(here, "..", "..", "sim", "matter", "testing", "factory"), usage);
const timeoutMs = Number(option("timeout-ms", "30000", usage));
const deadlineMs = Number(option("deadline-ms", "120000", usage));

const matter = await loadMatter(networkInterface, storage);
const { Read, Subscribe } = await import("@matter/main/protocol");
const { OnOff } = await import("@matter/main/clusters/on-off");
const { OperationalCredentials } = await import("@matter/main/clusters/operational-credentials");
const { GeneralDiagnostics } = await import("@matter/main/clusters/general-diagnostics");

const run = startRun(deadlineMs);
const onOffText = value => (value ? "on" : "off");

async function commission() {
    const pairingCode = option("pairing-code", undefined, usage);
    const attestation = await trustOurTestCredentials(matter, run, factory);
    run.controller = await startController(matter.ServerNode);
    await commissionByCode(matter, run, attestation, pairingCode, timeoutMs);
    await run.controller.close().catch(() => {});
    await attestation.close();
}

async function commissionAndSubscribe() {
    const pairingCode = option("pairing-code", undefined, usage);
    const expect = option("expect", "on", usage);
    if (expect !== "on" && expect !== "off") {
        console.error(`usage: ${usage}`);
        process.exit(2);
    }
    const attestation = await trustOurTestCredentials(matter, run, factory);
    run.controller = await startController(matter.ServerNode);
    const node = await commissionByCode(matter, run, attestation, pairingCode, timeoutMs);

    run.step = "subscribe";
    let changed;
    const awaited = new Promise(resolve => (changed = resolve));
    let subscribed = false;
    const request = Subscribe(
        { keepSubscriptions: false, minIntervalFloor: matter.Seconds(0), maxIntervalCeiling: matter.Seconds(30) },
        Read.Attribute({ endpoint: 1, cluster: OnOff, attributes: ["onOff"] }),
    );
    request.updated = async data => {
        for await (const chunk of data) {
            for await (const report of chunk) {
                if (report.kind === "attr-status") {
                    console.log(`error subscribe: status ${report.status} for attribute ${report.path.attributeId}`);
                    continue;
                }
                if (report.kind !== "attr-value" || report.path.attributeId !== OnOff.attributes.onOff.id) continue;
                console.log(`report onoff ${onOffText(report.value)}`);
                if (subscribed && onOffText(report.value) === expect) changed(report.value);
            }
        }
    };
    request.closed = () => console.log("subscription closed");
    let subscription;
    try {
        subscription = await node.interaction.subscribe(request);
    } catch (error) {
        await run.fail("subscribe", describe(error));
    }
    subscribed = true;
    console.log(`subscribed id=${subscription.subscriptionId} max-interval=${subscription.maxInterval}`);
    run.step = `a report of onoff ${expect}`;
    await awaited;
    console.log(`changed onoff ${expect}`);
    subscription.close();
    await run.controller.close();
    await attestation.close();
}

// The one peer this controller's storage holds (commissioned by the first step).
function storedPeer() {
    const peers = [...run.controller.peers];
    if (peers.length !== 1) return run.fail("stored peer", `the storage holds ${peers.length} peers, not one`);
    return peers[0];
}

// Reaches the stored peer through CASE and prints its OnOff.
async function reachAndReadOnOff() {
    run.controller = await startController(matter.ServerNode);
    const node = await storedPeer();
    const { onOff } = await readAttributes(run, node, "reconnect and read", 1, OnOff, ["onOff"]);
    console.log(`onoff ${onOffText(onOff)}`);
    return node;
}
async function reconnectAndRead() {
    const node = await reachAndReadOnOff();
    const { rebootCount } = await readAttributes(run, node, "reboot count", 0, GeneralDiagnostics, ["rebootCount"]);
    console.log(`reboot-count ${Number(rebootCount)}`);
    await run.controller.close();
}

async function subscribeEvents() {
    run.controller = await startController(matter.ServerNode);
    const node = await storedPeer();
    run.step = "subscribe to events";
    let startedUp;
    const awaited = new Promise(resolve => (startedUp = resolve));
    const request = Subscribe(
        { keepSubscriptions: false, minIntervalFloor: matter.Seconds(0), maxIntervalCeiling: matter.Seconds(30) },
        Read.Event({}),
    );
    request.updated = async data => {
        for await (const chunk of data) {
            for await (const report of chunk) {
                if (report.kind === "event-status") {
                    console.log(`error subscribe-events: status ${report.status} for event ${report.path.eventId}`);
                    continue;
                }
                if (report.kind !== "event-value") continue;
                const { endpointId, clusterId, eventId } = report.path;
                console.log(`event ${endpointId}/${clusterId}/${eventId} number=${report.number} priority=${report.priority}`);
                if (Number(clusterId) === 0x28 && Number(eventId) === 0) {
                    console.log(`startup number=${report.number} software-version=${report.value?.softwareVersion}`);
                    startedUp();
                }
            }
        }
    };
    let subscription;
    try {
        subscription = await node.interaction.subscribe(request);
    } catch (error) {
        await run.fail("subscribe to events", describe(error));
    }
    console.log(`subscribed id=${subscription.subscriptionId} max-interval=${subscription.maxInterval}`);
    run.step = "StartUp reported";
    await awaited;
    subscription.close();
    await run.controller.close();
}

async function readAndHold() {
    await reachAndReadOnOff();
    console.log("holding");
    await new Promise(() => setInterval(() => {}, 1000));
}
async function readAndSwitch() {
    const node = await reachAndReadOnOff();
    await invokeCommand(run, node, "switch on", 1, OnOff, "on", undefined);
    console.log("switched on");
    await run.controller.close().catch(() => {});
}
async function removeFabric() {
    run.controller = await startController(matter.ServerNode);
    const node = await storedPeer();
    const { currentFabricIndex } = await readAttributes(run, node, "current fabric index", 0, OperationalCredentials, [
        "currentFabricIndex",
    ]);
    console.log(`fabric-index ${Number(currentFabricIndex)}`);
    const response = await invokeCommand(run, node, "remove fabric", 0, OperationalCredentials, "removeFabric", {
        fabricIndex: currentFabricIndex,
    });
    if (response === undefined) await run.fail("remove fabric", "no NOCResponse");
    console.log(`removed status=${Number(response.statusCode)}`);
    await run.controller.close().catch(() => {});
}

if (stepName === "commission") await commission();
else if (stepName === "commission-and-subscribe") await commissionAndSubscribe();
else if (stepName === "reconnect-and-read") await reconnectAndRead();
else if (stepName === "subscribe-events") await subscribeEvents();
else if (stepName === "read-and-hold") await readAndHold();
else if (stepName === "read-and-switch") await readAndSwitch();
else await removeFabric();
process.exit(0);
