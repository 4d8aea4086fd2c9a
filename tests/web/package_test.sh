#!/usr/bin/env bash
# The JavaScript package as `cmake --install` lays it out: share/tamrak/web
# holds package.json (an ES module of the project's version), the
# declarations and the module, which decodes the demo stream under node from
# there to the WAV `tamrak` writes.
#
# Usage: package_test.sh BUILD_DIR TAMRAK DEMO SCRATCH_DIR VERSION
set -euo pipefail
build=$1 tamrak=$2 demo=$3 scratch=$4 version=$5
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
web=$scratch/prefix/share/tamrak/web
for file in package.json tamrak.js tamrak.d.ts worker.js tamrak_plain.wasm tamrak_simd.wasm index.html; do
  [ -s "$web/$file" ] || { echo "package_test: $web/$file is missing"; exit 1; }
done
"$tamrak" "$demo" "$scratch/tamrak.wav" > /dev/null
cd "$scratch"
node --input-type=module - "$web" "$demo" "$version" <<'JS'
import { readFile, writeFile } from "node:fs/promises";
const [web, demo, version] = process.argv.slice(2);
const manifest = JSON.parse(await readFile(`${web}/package.json`, "utf8"));
if (manifest.type !== "module" || manifest.version !== version || manifest.types !== "./tamrak.d.ts") {
  console.log(`package.json: ${JSON.stringify(manifest)}`);
  process.exit(1);
}
const { decodeToWav } = await import(`${web}/${manifest.exports["."].default}`);
const result = await decodeToWav(new Blob([await readFile(demo)]));
await writeFile("package.wav", new Uint8Array(await result.wav.arrayBuffer()));
JS
cmp package.wav tamrak.wav
echo "web package: ok"
