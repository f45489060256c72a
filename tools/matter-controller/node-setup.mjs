// What the matter.js programs here share: their command line, matter.js loaded for a node
// on one network interface, the controller they run there, and how they describe an error.

// The value of --NAME on the command line, or `fallback`; without either, `usage` on
// standard error and status 2.
export function option(name, fallback, usage) {
    const at = process.argv.indexOf(`--${name}`);
    if (at < 0 || at + 1 >= process.argv.length) {
        if (fallback === undefined) {
            console.error(`usage: ${usage}`);
            process.exit(2);
        }
        return fallback;
    }
    return process.argv[at + 1];
}

// matter.js's main module, loaded for a node that keeps its files in `storage` and
// discovers and announces on `networkInterface` alone, IPv6 only (matter.js reads these
// settings from the environment as it loads); it logs only what goes wrong, on standard
// error, so that standard output is the program's own.
export async function loadMatter(networkInterface, storage) {
    process.env.MATTER_PATH_ROOT = storage;
    process.env.MATTER_MDNS_NETWORKINTERFACE = networkInterface;
    process.env.MATTER_MDNS_IPV4 = "false";
    const matter = await import("@matter/main");
    matter.Logger.level = "error";
    matter.Logger.destinations.default.write = text => process.stderr.write(`${text}\n`);
    return matter;
}

// A controller of its own (IPv6 only, no BLE, never commissionable itself), started.
export async function startController(ServerNode) {
    const controller = await ServerNode.create({
        id: "controller",
        network: { port: 0, ipv4: false },
        commissioning: { enabled: false },
        subscriptions: { persistenceEnabled: false },
        controller: { ble: false },
    });
    await controller.start();
    return controller;
}

// An error as one line: its class and message, the errors it gathers and its causes.
export function describe(error) {
    if (error === undefined || error === null) return "";
    let text = `${error.constructor?.name ?? "Error"}: ${error.message ?? error}`;
    if (Array.isArray(error.errors) && error.errors.length > 0) text += ` [${error.errors.map(describe).join("; ")}]`;
    if (error.cause !== undefined) text += ` <- ${describe(error.cause)}`;
    return text;
}
