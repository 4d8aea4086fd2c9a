// A ZIP archive of stored (uncompressed) files, for saving several WAVs in
// one download: WAV data hardly compresses, and storing keeps it quick.
// Names are UTF-8 (flag bit 11). Past 4 GiB (a member, an offset or the
// directory) the archive takes the ZIP64 fields instead of wrapping them.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** The CRC-32 of `bytes`, continued from `crc` (the CRC of what came before). */
export function crc32(bytes, crc = 0) {
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// DOS date and time of `date` (the archive's members carry the save time).
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

const LIMIT32 = 0xffffffff;
const LIMIT16 = 0xffff;

function setUint64(view, at, value) {
  view.setUint32(at, value % 2 ** 32, true);
  view.setUint32(at + 4, Math.floor(value / 2 ** 32), true);
}

/**
 * The parts of a ZIP archive (for a Blob) holding `entries`: [{name, size,
 * crc, data}], `data` being the member's bytes in any form a Blob takes
 * (it is placed as it is, never read here).
 */
export function zipParts(entries, date = new Date()) {
  const encoder = new TextEncoder();
  const { time, day } = dosTime(date);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const { name, size, crc, data } of entries) {
    const nameBytes = encoder.encode(name);
    const large = size >= LIMIT32;
    const local = new DataView(new ArrayBuffer(30 + (large ? 20 : 0)));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, large ? 45 : 20, true); // version needed: 4.5 for ZIP64, else 2.0
    local.setUint16(6, 0x0800, true); // UTF-8 names
    local.setUint16(8, 0, true); // stored
    local.setUint16(10, time, true);
    local.setUint16(12, day, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, large ? LIMIT32 : size, true);
    local.setUint32(22, large ? LIMIT32 : size, true);
    local.setUint16(26, nameBytes.length, true);
    local.setUint16(28, large ? 20 : 0, true);
    const localExtra = new DataView(local.buffer, 30);
    if (large) {
      localExtra.setUint16(0, 0x0001, true);
      localExtra.setUint16(2, 16, true);
      setUint64(localExtra, 4, size);
      setUint64(localExtra, 12, size);
    }
    parts.push(new Uint8Array(local.buffer, 0, 30), nameBytes);
    if (large) parts.push(new Uint8Array(local.buffer, 30));
    parts.push(data);

    // The directory's ZIP64 field holds, in this order, the values too large for theirs.
    const wide = [];
    if (large) wide.push(size, size);
    const farOffset = offset >= LIMIT32;
    if (farOffset) wide.push(offset);
    const zip64 = wide.length > 0;
    const entry = new DataView(new ArrayBuffer(46 + (zip64 ? 4 + 8 * wide.length : 0)));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, zip64 ? 45 : 20, true);
    entry.setUint16(6, zip64 ? 45 : 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint16(10, 0, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, day, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, large ? LIMIT32 : size, true);
    entry.setUint32(24, large ? LIMIT32 : size, true);
    entry.setUint16(28, nameBytes.length, true);
    entry.setUint16(30, zip64 ? 4 + 8 * wide.length : 0, true);
    entry.setUint32(42, farOffset ? LIMIT32 : offset, true); // the other fields stay 0
    const head = new Uint8Array(entry.buffer, 0, 46);
    central.push(head, nameBytes);
    if (zip64) {
      const extra = new DataView(entry.buffer, 46);
      extra.setUint16(0, 0x0001, true);
      extra.setUint16(2, 8 * wide.length, true);
      wide.forEach((value, i) => setUint64(extra, 4 + 8 * i, value));
      central.push(new Uint8Array(entry.buffer, 46));
    }
    offset += local.byteLength + nameBytes.length + size;
  }
  const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
  const count = entries.length;
  const tail = [];
  if (offset >= LIMIT32 || centralSize >= LIMIT32 || count >= LIMIT16) {
    const record = new DataView(new ArrayBuffer(56 + 20));
    record.setUint32(0, 0x06064b50, true);
    setUint64(record, 4, 44); // the record's size after this field
    record.setUint16(12, 45, true);
    record.setUint16(14, 45, true);
    setUint64(record, 24, count);
    setUint64(record, 32, count);
    setUint64(record, 40, centralSize);
    setUint64(record, 48, offset);
    record.setUint32(56, 0x07064b50, true); // the locator
    setUint64(record, 64, offset + centralSize);
    record.setUint32(72, 1, true);
    tail.push(new Uint8Array(record.buffer));
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, Math.min(count, LIMIT16), true);
  end.setUint16(10, Math.min(count, LIMIT16), true);
  end.setUint32(12, Math.min(centralSize, LIMIT32), true);
  end.setUint32(16, Math.min(offset, LIMIT32), true);
  tail.push(new Uint8Array(end.buffer));
  return [...parts, ...central, ...tail];
}

/** A Blob of a ZIP archive holding `files`: [{name, bytes: Uint8Array}]. */
export function zipFiles(files, date = new Date()) {
  const entries = files.map(({ name, bytes }) => ({ name, size: bytes.length, crc: crc32(bytes), data: bytes }));
  return new Blob(zipParts(entries, date), { type: "application/zip" });
}
