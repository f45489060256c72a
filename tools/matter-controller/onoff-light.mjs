// A small Matter OnOff light on matter.js's public API, the reference commissionee the
// benchmark measures the device against: vendor 0xFFF1, product 0x8001, discriminator
// 3840, passcode 20202021, on one network interface. Uncommissioned, it opens its
// commissioning window as it goes online and says so on standard output as one JSON line
// with the wall-clock time in milliseconds ({"event":"window-open","at":...}); it runs
// until it is terminated (SIGTERM or SIGINT), and keeps its state in the directory given
// (an empty one: a light commissioned earlier opens no window).
//
//   node onoff-light.mjs --interface NAME --storage DIR [--port 5540]

import { loadMatter, option } from "./node-setup.mjs";

const usage = "node onoff-light.mjs --interface NAME --storage DIR [--port 5540]";
const networkInterface = option("interface", undefined, usage);
const storage = option("storage", undefined, usage);
const port = Number(option("port", "5540", usage));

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
