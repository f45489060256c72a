// What the matter.js programs here share: their command line, and matter.js loaded for a
// node on one network interface.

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
