// Whether node_modules beside this file holds every package that package-lock.json pins,
// each at its pinned version: exit status 0 when it does, 1 when `npm ci` must run.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const lock = JSON.parse(readFileSync(join(here, "package-lock.json"), "utf8"));
const missing = [];
for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === "" || entry.link) continue;
    let installed;
    try {
        installed = JSON.parse(readFileSync(join(here, path, "package.json"), "utf8")).version;
    } catch {
        installed = undefined;
    }
    if (installed !== entry.version) missing.push(`${path.replace(/^node_modules\//, "")}@${entry.version}`);
}
process.exit(missing.length === 0 ? 0 : 1);
