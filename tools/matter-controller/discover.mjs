// An outside Matter controller's discovery of a commissionable node, through matter.js's
// public API: it queries DNS-SD on one network interface for the long discriminator given
// and, as soon as a node answers, prints it as one JSON line (its instance name,
// discriminator, commissioning mode, vendor and product, session intervals and
// addresses) and ends with status 0; when none is found within the time given it prints
// nothing and ends with status 0 too.
//
//   node discover.mjs --interface NAME --discriminator 3840 [--timeout-ms 3000]
import { Environment, Logger, Millis } from "@matter/main";
import { CommissionableMdnsScanner, MdnsService } from "@matter/main/protocol";

function option(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    if (at < 0 || at + 1 >= process.argv.length) {
        if (fallback === undefined) {
            console.error(`usage: node discover.mjs --interface NAME --discriminator D [--timeout-ms MS]`);
            process.exit(2);
        }
        return fallback;
    }
    return process.argv[at + 1];
}

const networkInterface = option("interface");
const longDiscriminator = Number(option("discriminator"));
const timeoutMs = Number(option("timeout-ms", "3000"));

// Only what goes wrong, on standard error; standard output is the nodes found.
Logger.level = "error";
Logger.destinations.default.write = text => process.stderr.write(`${text}\n`);

const mdns = new MdnsService(Environment.default, { networkInterface, ipv4: false });
await mdns.construction;
const scanner = new CommissionableMdnsScanner(mdns.names);
function print(node) {
    const [vendor, product] = (node.VP ?? "").split("+").map(Number);
    console.log(
        JSON.stringify({
            instance: node.deviceIdentifier,
            discriminator: node.D,
            commissioningMode: node.CM,
            vendor,
            product,
            sessionIdleMs: node.SII === undefined ? undefined : Number(node.SII),
            sessionActiveMs: node.SAI === undefined ? undefined : Number(node.SAI),
            addresses: node.addresses.map(address => ("ip" in address ? `${address.ip}:${address.port}` : address)),
        }),
    );
}

const found = await scanner.findCommissionableDevicesContinuously(
    { longDiscriminator },
    node => {
        print(node);
        process.exit(0);
    },
    Millis(timeoutMs),
);
found.slice(0, 1).forEach(print);
await scanner.close();
await mdns.close();
process.exit(0);
