// matter.js as a second opinion on the stand-in's operational certificates: for each
// certificate of a vectors file (lines "NAME.tlv HEX" and "NAME.der HEX", NAME as
// "chain.kind" with kind rcac, icac or noc; "#" starts a comment), its DER form from the
// TLV form must be the file's, its TLV form from the DER form the file's, and each chain
// (a root alone, or with a NOC and an ICA) must verify (every signature, the links) from
// its root.
//
//   node cert-check.mjs VECTORS_FILE
//
// One line a check on standard output; exit status 0 when all hold, 1 otherwise.
import { readFileSync } from "node:fs";
import { Bytes, StandardCrypto } from "@matter/main";
import { Icac, Noc, Rcac } from "@matter/main/protocol";

const file = process.argv[2];
if (!file) {
    console.error("usage: node cert-check.mjs VECTORS_FILE");
    process.exit(2);
}

const vectors = new Map();
for (const line of readFileSync(file, "utf8").split("\n")) {
    if (line.startsWith("#") || !line.includes(" ")) continue;
    const [name, hex] = line.split(" ");
    vectors.set(name, Bytes.fromHex(hex.trim()));
}

const kinds = { rcac: Rcac, icac: Icac, noc: Noc };
const hex = bytes => Bytes.toHex(Bytes.of(bytes));
let failures = 0;
function check(what, ok, detail = "") {
    console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok || !detail ? "" : ` (${detail})`}`);
    if (!ok) failures++;
}

const chains = new Map();
for (const [name, tlv] of vectors) {
    if (!name.endsWith(".tlv")) continue;
    const cert_name = name.slice(0, -".tlv".length);
    const [chain, kind] = cert_name.split(".");
    const der = vectors.get(`${cert_name}.der`);
    try {
        const cert = kinds[kind].fromTlv(tlv);
        check(`${cert_name}: the DER form of its TLV form`, hex(cert.asSignedDer()) === hex(der), hex(cert.asSignedDer()));
        const back = kinds[kind].fromAsn1(der);
        check(`${cert_name}: the TLV form of its DER form`, hex(back.asSignedTlv()) === hex(tlv), hex(back.asSignedTlv()));
        if (!chains.has(chain)) chains.set(chain, {});
        chains.get(chain)[kind] = cert;
    } catch (error) {
        check(`${cert_name}: read by matter.js`, false, String(error));
    }
}

const crypto = new StandardCrypto();
for (const [chain, { rcac, icac, noc }] of chains) {
    try {
        await rcac.verify(crypto);
        if (icac) await icac.verify(crypto, rcac);
        if (noc) await noc.verify(crypto, rcac, icac);
        check(`chain ${chain}: verified from its root`, true);
    } catch (error) {
        check(`chain ${chain}: verified from its root`, false, String(error));
    }
}
process.exit(failures === 0 ? 0 : 1);
