// Builds the "save all" archive off the page's thread: takes {files: [{name,
// blob}]}, reads each Blob in slices for its CRC-32 (the only pass over the
// data) and answers {archive: Blob}, whose members are the Blobs themselves,
// not copies.
import { crc32, zipParts } from "./zip.js";

const SLICE = 4 << 20;

self.onmessage = (event) => {
  const reader = new FileReaderSync();
  const entries = event.data.files.map(({ name, blob }) => {
    let crc = 0;
    for (let at = 0; at < blob.size; at += SLICE) {
      crc = crc32(new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + SLICE))), crc);
    }
    return { name, size: blob.size, crc, data: blob };
  });
  self.postMessage({ archive: new Blob(zipParts(entries), { type: "application/zip" }) });
};
