// A small Matter OnOff light on matter.js's public API, the reference commissionee the
// benchmark measures the device against: vendor 0xFFF1, product 0x8001, discriminator
// 3840, passcode 20202021, on one network interface. Uncommissioned, it opens its
// commissioning window as it goes online and says so on standard output as one JSON line
// with the wall-clock time in milliseconds ({"event":"window-open","at":...}); it runs
// until it is terminated (SIGTERM or SIGINT), and keeps its state in the directory given
// (an empty one: a light commissioned earlier opens no window).
//
//   node onoff-light.mjs --interface NAME --storage DIR [--port 5540]

function option(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    if (at < 0 || at + 1 >= process.argv.length) {
        if (fallback === undefined) {
            console.error("usage: node onoff-light.mjs --interface NAME --storage DIR [--port 5540]");
            process.exit(2);
        }
        return fallback;
    }
    return process.argv[at + 1];
}

const networkInterface = option("interface");
const storage = option("storage");
const port = Number(option("port", "5540"));

// matter.js reads its settings from the environment as it loads: its files in the
// directory given; discovery on the one interface, IPv6 only.
process.env.MATTER_PATH_ROOT = storage;
process.env.MATTER_MDNS_NETWORKINTERFACE = networkInterface;
process.env.MATTER_MDNS_IPV4 = "false";
const { Logger, ServerNode, VendorId } = await import("@matter/main");
const { OnOffLightDevice } = await import("@matter/main/devices/on-off-light");

// Only what goes wrong, on standard error; standard output is the outcome.
Logger.level = "error";
Logger.destinations.default.write = text => process.stderr.write(`${text}\n`);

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
