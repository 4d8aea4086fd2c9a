// status_node.mjs SITE FILE...: each file decoded by the web module under
// node, one JSON line per file: {status, stoppedAt, problem, frames}.
import { readFile } from "node:fs/promises";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [site, ...files] = process.argv.slice(2);
const tamrak = await import(pathToFileURL(path.resolve(site, "tamrak.js")).href);
for (const file of files) {
  const result = await tamrak.decode(new Uint8Array(await readFile(file)));
  const { status, stoppedAt, problem, frames } = result;
  console.log(JSON.stringify({ status, stoppedAt, problem, frames }));
}
