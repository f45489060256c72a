// An outside Matter controller commissions the device, through matter.js's public API: it
// finds the node by its manual pairing code on one network interface, commissions it onto
// a fabric of its own, then reads Basic Information's VendorID and ProductID, switches
// the light on and off (On/Off on endpoint 1) and reads the Access Control ACL. Each
// result is one line on standard output:
//   commissioned node=<node id>
//   attestation-finding accepted|rejected <level> <type>: <message>   each finding
//   vendor-id <n>
//   product-id <n>
//   onoff on ok
//   onoff off ok
//   acl entries=<n>
//   acl privilege=<p> auth=<a> subjects=<n>            one line an entry
// and on a failure `error <step>: <why>`, with status 1. Status 2 for a wrong command line.
//
// Device attestation: the controller trusts the project's own test PAA and its test CD
// signing certificate (the factory's test credentials) and nothing else: no ledger is
// fetched. A finding is accepted only when it says that a test certificate was trusted
// (our PAA, the only one in the trust store), that the certification declaration is of
// the test type (signed by our CD key) or that the PAA came into the store after the DAC
// was issued (ours, put there as the run starts), and any certificate key identifier its
// message names is one of those two; any other finding fails the run.
// matter.js's follow-ups of commissioning are off: no subscription, no initial read of
// the whole node.
//
//   node commission.mjs --interface NAME --storage DIR --pairing-code 3497-011-2332
//                       [--factory DIR] [--timeout-ms 30000] [--hold-ms 1000] [--deadline-ms 120000]
// --timeout-ms bounds finding the node and its PASE; --deadline-ms the whole run, which
// fails with `error deadline: ...` when it is not over by then.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, loadMatter, option, startController } from "./node-setup.mjs";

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

const { Environment, Millis, ServerNode } = await loadMatter(networkInterface, storage);
const { DclCertificateService, DeviceAttestationCheck, Invoke, Read } = await import("@matter/main/protocol");
const { BasicInformation } = await import("@matter/main/clusters/basic-information");
const { OnOff } = await import("@matter/main/clusters/on-off");
const { AccessControl } = await import("@matter/main/clusters/access-control");


let controller;
let step = "start";
let pastDeadline = false;
async function fail(failedStep, why) {
    // After the deadline, what its closing of the controller makes fail is not reported.
    if (pastDeadline) return new Promise(() => {});
    console.log(`error ${failedStep}: ${why}`.replace(/\s+/g, " "));
    if (controller !== undefined) await controller.close().catch(() => {});
    process.exit(1);
}
// matter.js retries a step for minutes (its CASE reconnection among them): the run ends
// at its deadline whatever it waits for.
setTimeout(async () => {
    pastDeadline = true;
    console.log(`error deadline: the run was not over within ${deadlineMs} ms (at step: ${step})`);
    if (controller !== undefined) {
        await Promise.race([controller.close().catch(() => {}), new Promise(resolve => setTimeout(resolve, 5000))]);
    }
    process.exit(1);
}, deadlineMs);

// The subject key identifier of a DER certificate (extension 2.5.29.14: OID, then an
// OCTET STRING that holds an OCTET STRING of 20 bytes), as lower-case hex.
function subjectKeyId(der) {
    const oid = Buffer.from([0x06, 0x03, 0x55, 0x1d, 0x0e]);
    const at = der.indexOf(oid);
    if (at < 0) return undefined;
    for (let i = at + oid.length; i + 24 <= der.length && i < at + oid.length + 8; ++i) {
        if (der[i] === 0x04 && der[i + 1] === 0x16 && der[i + 2] === 0x04 && der[i + 3] === 0x14) {
            return der.subarray(i + 4, i + 24).toString("hex");
        }
    }
    return undefined;
}

let paa, cdSigner;
try {
    paa = readFileSync(join(factory, "paa_cert.der"));
    cdSigner = readFileSync(join(factory, "cd_signer_cert.der"));
} catch (error) {
    await fail("factory credentials", describe(error));
}
const ourKeyIds = new Set([subjectKeyId(paa), subjectKeyId(cdSigner)]);
if (ourKeyIds.has(undefined)) await fail("factory credentials", "a certificate without a subject key identifier");

// The trust store: our test PAA and our test CD signer alone, nothing fetched.
const trust = new DclCertificateService(Environment.default, {
    fetchTestCertificates: false,
    fetchGithubCertificates: false,
    acceptTestCertificates: false,
    updateInterval: null,
    timeout: Millis(1000),
});
try {
    await trust.construction;
    await trust.addCertificate(new Uint8Array(paa), "PAA");
    await trust.addCertificate(new Uint8Array(cdSigner), "CDSigner");
} catch (error) {
    await fail("trust store", describe(error));
}
Environment.default.set(DclCertificateService, trust);

// Findings that concern only a PAA or a CD signer of the trust store, which holds our test
// credentials alone: a test certificate trusted, a declaration of the test type, and a
// PAA put into the store after the DAC was issued (ours, put there as the run starts).
const acceptedChecks = new Set([
    DeviceAttestationCheck.TrustedAsTestCertificate,
    DeviceAttestationCheck.CertificationTypeTest,
    DeviceAttestationCheck.PaaTrustStoreTimeMismatch,
]);
let rejectedFinding;
// The key identifiers a finding's message names (20 bytes in hex, with or without colons).
function keyIdsIn(message) {
    const flat = String(message ?? "").replace(/:/g, "").toLowerCase();
    return flat.match(/[0-9a-f]{40}/g) ?? [];
}
function attestationPolicy(findings) {
    let accepted = true;
    for (const finding of findings) {
        const ours = acceptedChecks.has(finding.type) && keyIdsIn(finding.message).every(id => ourKeyIds.has(id));
        const text = `${finding.level} ${finding.type}: ${finding.message}`;
        console.log(`attestation-finding ${ours ? "accepted" : "rejected"} ${text}`.replace(/\s+/g, " "));
        if (!ours && rejectedFinding === undefined) rejectedFinding = text;
        accepted = accepted && ours;
    }
    return accepted ? true : `attestation finding not about the project's test credentials: ${rejectedFinding}`;
}

controller = await startController(ServerNode);

let node;
step = "commissioning";
try {
    node = await controller.peers.commission({
        pairingCode,
        timeout: Millis(timeoutMs),
        autoSubscribe: false,
        autoStateInitialize: false,
        onAttestationFailure: attestationPolicy,
    });
} catch (error) {
    await fail("commissioning", rejectedFinding !== undefined ? `rejected ${rejectedFinding}` : describe(error));
}
console.log(`commissioned node=${node.peerAddress?.nodeId ?? "?"}`);

// The values of one read, by attribute name; a status instead of a value fails the run.
async function read(readStep, endpoint, cluster, attributes) {
    step = readStep;
    const values = {};
    try {
        for await (const chunk of node.interaction.read(Read(Read.Attribute({ endpoint, cluster, attributes })))) {
            for await (const report of chunk) {
                if (report.kind === "attr-status") await fail(step, `status ${report.status} for attribute ${report.path.attributeId}`);
                if (report.kind !== "attr-value") continue;
                const name = Object.entries(cluster.attributes).find(([, a]) => a.id === report.path.attributeId)?.[0];
                values[name ?? report.path.attributeId] = report.value;
            }
        }
    } catch (error) {
        await fail(step, describe(error));
    }
    for (const attribute of attributes) {
        if (!(attribute in values)) await fail(step, `no value for ${attribute}`);
    }
    return values;
}

// One command without fields; any status but success fails the run.
async function invoke(invokeStep, endpoint, cluster, command) {
    step = invokeStep;
    try {
        for await (const chunk of node.interaction.invoke(Invoke(Invoke.ConcreteCommandRequest({ endpoint, cluster, command })))) {
            for (const result of chunk) {
                if (result.kind === "cmd-status" && result.status !== 0) await fail(step, `status ${result.status}`);
            }
        }
    } catch (error) {
        await fail(step, describe(error));
    }
}

const identity = await read("basic information", 0, BasicInformation, ["vendorId", "productId"]);
console.log(`vendor-id ${Number(identity.vendorId)}`);
console.log(`product-id ${Number(identity.productId)}`);

await invoke("onoff on", 1, OnOff, "on");
console.log("onoff on ok");
await new Promise(resolve => setTimeout(resolve, holdMs));
await invoke("onoff off", 1, OnOff, "off");
console.log("onoff off ok");

const { acl } = await read("access control", 0, AccessControl, ["acl"]);
if (!Array.isArray(acl)) await fail("access control", "the ACL is not a list");
console.log(`acl entries=${acl.length}`);
for (const entry of acl) {
    const subjects = Array.isArray(entry.subjects) ? entry.subjects.length : 0;
    console.log(`acl privilege=${Number(entry.privilege)} auth=${Number(entry.authMode)} subjects=${subjects}`);
}

await controller.close();
await trust.close().catch(() => {});
process.exit(0);
