// A small Matter OnOff light on matter.js's public API, the reference commissionee the
// benchmark measures the device against: vendor 0xFFF1, product 0x8001, discriminator
// 3840, passcode 20202021, on one network interface. Uncommissioned, it opens its
// commissioning window as it goes online and says so on standard output as one JSON line
// with the wall-clock time in milliseconds ({"event":"window-open","at":...}); it runs
// until it is terminated (SIGTERM or SIGINT), and keeps its state in the directory given
// (an empty one: a light commissioned earlier opens no window). With --factory it attests
// with the device's factory credentials from that directory (the DAC with its key, the
// PAI and the certification declaration), so that a controller that trusts only the
// project's test PAA and CD signer (commission.mjs) commissions it as it does the device;
// otherwise with matter.js's own development credentials.
//
//   node onoff-light.mjs --interface NAME --storage DIR [--port 5540] [--factory DIR]

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadMatter, option } from "./node-setup.mjs";

const usage = "node onoff-light.mjs --interface NAME --storage DIR [--port 5540] [--factory DIR]";
const networkInterface = option("interface", undefined, usage);
const storage = option("storage", undefined, usage);
const port = Number(option("port", "5540", usage));
const factory = option("factory", "", usage);

const { ServerNode, VendorId } = await loadMatter(networkInterface, storage);
const { OnOffLightDevice } = await import("@matter/main/devices/on-off-light");

const node = await ServerNode.create({
    id: "onoff-light",
    network: { port, ipv4: false },
    commissioning: { passcode: 20202021, discriminator: 3840 },
    productDescription: { name: "OnOff light", deviceType: OnOffLightDevice.deviceType },
    basicInformation: {
        vendorName: "Test vendor",
        vendorId: VendorId(0xfff1),
        productName: "OnOff light",
        productId: 0x8001,
        nodeLabel: "OnOff light",
        serialNumber: "onoff-light-1",
        uniqueId: "onoff-light-1",
    },
    ...(factory === ""
        ? {}
        : {
              operationalCredentials: {
                  certification: {
                      privateKey: new Uint8Array(readFileSync(join(factory, "dac_key.bin"))),
                      certificate: new Uint8Array(readFileSync(join(factory, "dac_cert.der"))),
                      intermediateCertificate: new Uint8Array(readFileSync(join(factory, "pai_cert.der"))),
                      declaration: new Uint8Array(readFileSync(join(factory, "cd.der"))),
                  },
              },
          }),
});
await node.add(OnOffLightDevice);
node.lifecycle.online.on(() => {
    console.log(JSON.stringify({ event: "window-open", at: Date.now() }));
});
await node.start();
const stop = async () => {
    await node.close();
    process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
