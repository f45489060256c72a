// What the controller programs that commission the device share: the run's failure and
// deadline, device attestation by the project's own test credentials alone, commissioning
// by a manual pairing code, and a read or a command whose failure ends the run.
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

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe } from "./node-setup.mjs";

// The run: `fail(step, why)` prints `error <step>: <why>`, closes the controller (when
// one is set) and ends with status 1; the run ends so at its deadline whatever it waits
// for (matter.js retries some steps, its CASE reconnection among them, for minutes),
// naming the step it was at.
export function startRun(deadlineMs) {
    const run = {
        step: "start",
        controller: undefined,
        async fail(failedStep, why) {
            console.log(`error ${failedStep}: ${why}`.replace(/\s+/g, " "));
            if (run.controller !== undefined) await run.controller.close().catch(() => {});
            process.exit(1);
        },
    };
    setTimeout(() => {
        console.log(`error deadline: the run was not over within ${deadlineMs} ms (at step: ${run.step})`);
        process.exit(1);
    }, deadlineMs).unref();
    return run;
}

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

// The key identifiers a finding's message names (20 bytes in hex, with or without colons).
function keyIdsIn(message) {
    const flat = String(message ?? "").replace(/:/g, "").toLowerCase();
    return flat.match(/[0-9a-f]{40}/g) ?? [];
}

// Sets matter.js's trust store to our test PAA and CD signer alone (from the factory's
// directory) and returns the attestation policy over them: `policy(findings)` prints
// `attestation-finding accepted|rejected <level> <type>: <message>` for each finding and
// gives true or the reason of the first rejection, which `rejected()` also gives later.
export async function trustOurTestCredentials(matter, run, factory) {
    const { Environment, Millis } = matter;
    const { DclCertificateService, DeviceAttestationCheck } = await import("@matter/main/protocol");
    let paa, cdSigner;
    try {
        paa = readFileSync(join(factory, "paa_cert.der"));
        cdSigner = readFileSync(join(factory, "cd_signer_cert.der"));
    } catch (error) {
        await run.fail("factory credentials", describe(error));
    }
    const ourKeyIds = new Set([subjectKeyId(paa), subjectKeyId(cdSigner)]);
    if (ourKeyIds.has(undefined)) await run.fail("factory credentials", "a certificate without a subject key identifier");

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
        await run.fail("trust store", describe(error));
    }
    Environment.default.set(DclCertificateService, trust);

    // Findings that concern only a PAA or a CD signer of the trust store, which holds our
    // test credentials alone.
    const acceptedChecks = new Set([
        DeviceAttestationCheck.TrustedAsTestCertificate,
        DeviceAttestationCheck.CertificationTypeTest,
        DeviceAttestationCheck.PaaTrustStoreTimeMismatch,
    ]);
    let rejectedFinding;
    function policy(findings) {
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
    return { policy, rejected: () => rejectedFinding, close: () => trust.close().catch(() => {}) };
}

// Commissions the node of `pairingCode` with the policy of trustOurTestCredentials() and
// prints `commissioned node=<node id>`, then `commissioning-ms <n>`: the wall time from
// the start of the commissioning (discovery included) to its end; a failure ends the run.
export async function commissionByCode(matter, run, attestation, pairingCode, timeoutMs) {
    run.step = "commissioning";
    const started = performance.now();
    let node;
    try {
        node = await run.controller.peers.commission({
            pairingCode,
            timeout: matter.Millis(timeoutMs),
            autoSubscribe: false,
            autoStateInitialize: false,
            onAttestationFailure: attestation.policy,
        });
    } catch (error) {
        const rejected = attestation.rejected();
        await run.fail("commissioning", rejected !== undefined ? `rejected ${rejected}` : describe(error));
    }
    const elapsed = Math.round(performance.now() - started);
    console.log(`commissioned node=${node.peerAddress?.nodeId ?? "?"}`);
    console.log(`commissioning-ms ${elapsed}`);
    return node;
}

// The values of one read, by attribute name; a status instead of a value, or a value
// missing, fails the run.
export async function readAttributes(run, node, readStep, endpoint, cluster, attributes) {
    const { Read } = await import("@matter/main/protocol");
    run.step = readStep;
    const values = {};
    try {
        for await (const chunk of node.interaction.read(Read(Read.Attribute({ endpoint, cluster, attributes })))) {
            for await (const report of chunk) {
                if (report.kind === "attr-status") await run.fail(readStep, `status ${report.status} for attribute ${report.path.attributeId}`);
                if (report.kind !== "attr-value") continue;
                const name = Object.entries(cluster.attributes).find(([, a]) => a.id === report.path.attributeId)?.[0];
                values[name ?? report.path.attributeId] = report.value;
            }
        }
    } catch (error) {
        await run.fail(readStep, describe(error));
    }
    for (const attribute of attributes) {
        if (!(attribute in values)) await run.fail(readStep, `no value for ${attribute}`);
    }
    return values;
}

// One command; any status but success fails the run. Gives the command's response data
// (the fields of a response command), if any.
export async function invokeCommand(run, node, invokeStep, endpoint, cluster, command, fields) {
    const { Invoke } = await import("@matter/main/protocol");
    run.step = invokeStep;
    let response;
    try {
        const request = fields === undefined ? { endpoint, cluster, command } : { endpoint, cluster, command, fields };
        for await (const chunk of node.interaction.invoke(Invoke(Invoke.ConcreteCommandRequest(request)))) {
            for (const result of chunk) {
                if (result.kind === "cmd-status" && result.status !== 0) await run.fail(invokeStep, `status ${result.status}`);
                if (result.kind === "cmd-response") response = result.data;
            }
        }
    } catch (error) {
        await run.fail(invokeStep, describe(error));
    }
    return response;
}
