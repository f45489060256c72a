// An outside Matter controller commissions the device, through matter.js's public API: it
// finds the node by its manual pairing code on one network interface, commissions it onto
// a fabric of its own, then reads Basic Information's VendorID and ProductID, switches
// the light on and off (On/Off on endpoint 1) and reads the Access Control ACL. Each
// result is one line on standard output:
//   commissioned node=<node id>
//   commissioning-ms <n>          its wall time, discovery included
//   attestation-finding accepted|rejected <level> <type>: <message>   each finding
//   vendor-id <n>
//   product-id <n>
//   onoff on ok
//   onoff off ok
//   acl entries=<n>
//   acl privilege=<p> auth=<a> subjects=<n>            one line an entry
// and on a failure `error <step>: <why>`, with status 1. Status 2 for a wrong command line.
//
// Device attestation as commissioning.mjs says: the project's own test credentials alone.
//
//   node commission.mjs --interface NAME --storage DIR --pairing-code 3497-011-2332
//                       [--factory DIR] [--timeout-ms 30000] [--hold-ms 1000] [--deadline-ms 120000]
// --timeout-ms bounds finding the node and its PASE; --deadline-ms the whole run, which
// fails with `error deadline: ...` when it is not over by then.

import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { commissionByCode, invokeCommand, readAttributes, startRun, trustOurTestCredentials } from "./commissioning.mjs";
import { loadMatter, option, startController } from "./node-setup.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const usage =
    "node commission.mjs --interface NAME --storage DIR --pairing-code CODE [--factory DIR] [--timeout-ms MS] [--hold-ms MS] [--deadline-ms MS]";
const networkInterface = option("interface", undefined, usage);
const storage = option("storage", undefined, usage);
const pairingCode = option("pairing-code", undefined, usage);
const factory = option("factory", join(here, "..", "..", "sim", "matter", "testing", "factory"), usage);
const timeoutMs = Number(option("timeout-ms", "30000", usage));
const holdMs = Number(option("hold-ms", "1000", usage));
const deadlineMs = Number(option("deadline-ms", "120000", usage));

const matter = await loadMatter(networkInterface, storage);
const { BasicInformation } = await import("@matter/main/clusters/basic-information");
const { OnOff } = await import("@matter/main/clusters/on-off");
const { AccessControl } = await import("@matter/main/clusters/access-control");

const run = startRun(deadlineMs);
const attestation = await trustOurTestCredentials(matter, run, factory);
run.controller = await startController(matter.ServerNode);
const node = await commissionByCode(matter, run, attestation, pairingCode, timeoutMs);

const identity = await readAttributes(run, node, "basic information", 0, BasicInformation, ["vendorId", "productId"]);
console.log(`vendor-id ${Number(identity.vendorId)}`);
console.log(`product-id ${Number(identity.productId)}`);

await invokeCommand(run, node, "onoff on", 1, OnOff, "on");
console.log("onoff on ok");
await new Promise(resolve => setTimeout(resolve, holdMs));
await invokeCommand(run, node, "onoff off", 1, OnOff, "off");
console.log("onoff off ok");

const { acl } = await readAttributes(run, node, "access control", 0, AccessControl, ["acl"]);
if (!Array.isArray(acl)) await run.fail("access control", "the ACL is not a list");
console.log(`acl entries=${acl.length}`);
for (const entry of acl) {
    const subjects = Array.isArray(entry.subjects) ? entry.subjects.length : 0;
    console.log(`acl privilege=${Number(entry.privilege)} auth=${Number(entry.authMode)} subjects=${subjects}`);
}

await run.controller.close();
await attestation.close();
process.exit(0);
