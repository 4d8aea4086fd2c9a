"""One table of inputs through the five interfaces: tamrak, miotool test, the
C library (status_probe, from the header alone), the Python package and the
web module under node must say the same of each: the status, the words, and
the record and byte where the problem lies.

The inputs: every conformance vector; a stereo vector of eleven records cut inside its
information block, a record's headers and a payload, with a packet that
fails and one too large; inputs that are no MIO stream; and that vector read
with a bad sector at several bytes (through the interfaces that take a
reader of the caller's: the C library's callbacks and a Python file
object).

status_table.py TAMRAK MIOTOOL PROBE NODE SITE SOURCE SCRATCH
"""

import io
import json
import os
import shutil
import struct
import subprocess
import sys

tamrak_program, miotool, probe, node, site, source, scratch = sys.argv[1:8]
sys.path.insert(0, os.path.join(source, "python"))
import tamrak  # noqa: E402  (the package of this source tree, on TAMRAK_LIBRARY)

VECTORS = os.path.join(source, "tests", "vectors")
NO_PLACE = None


def records_of(data):
    at, found = 188, []
    while at + 24 <= len(data):
        found.append(at)
        at += 16 + struct.unpack_from("<I", data, at + 8)[0]
    return found


def made_cases():
    demo = open(os.path.join(VECTORS, "s06_sine_stereo_s10_code3.mio"), "rb").read()
    records = records_of(demo)
    marker = bytearray(demo)
    marker[records[3] + 24] |= 0x80
    large = bytearray(demo)
    struct.pack_into("<I", large, records[2] + 20, 0xFFFFFFFF)
    # A NEMESIS stream whose first packet fails before its coder is met: a
    # refused kind all the same.
    nemesis = bytearray(open(os.path.join(VECTORS, "e06_nemesis.mio"), "rb").read())
    nemesis[188 + 24] |= 0x80
    return records, {
        "s06_whole_again": demo,
        "cut_in_the_information_block": demo[:170],
        "cut_in_record_headers": demo[:records[2] + 10],
        "cut_in_a_payload": demo[:records[2] + 300],
        "no_records": demo[:188],
        "a_packet_that_fails": bytes(marker),
        "a_packet_too_large": bytes(large),
        "nemesis_with_a_failing_first_packet": bytes(nemesis),
        "not_mio_text": b"this is no MIO stream at all, only words. " * 20,
        "not_mio_empty": b"",
        "not_mio_short": demo[:100],
    }


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False, **kw)


def placed(record, byte):
    return NO_PLACE if record is None else (int(record), int(byte))


def through_tamrak(path):
    folder = os.path.dirname(path)
    r = run([tamrak_program, os.path.basename(path), "out.wav"], cwd=folder)
    lead = f"tamrak: {os.path.basename(path)}: error: "
    if not r.stderr:
        return None
    line = r.stderr.rstrip("\n")
    assert line.startswith(lead) and "\n" not in line, r.stderr
    return line[len(lead):]


def through_c(path, bad=None):
    r = run([probe, path] + ([str(bad)] if bad is not None else []))
    assert r.returncode == 0, r.stderr
    status, problem, record, byte, frames, text = r.stdout.rstrip("\n").split("\t", 5)
    where = NO_PLACE if problem in ("none", "not_mio", "refused_kind", "refused_block") else (
        int(record), int(byte))
    return status, text, where


class BadSector(io.RawIOBase):
    """A file object whose reads fail from byte `bad` on."""

    def __init__(self, data, bad):
        self.data, self.bad, self.at = data, bad, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.at = [0, self.at, len(self.data)][whence] + offset
        return self.at

    def tell(self):
        return self.at

    def readinto(self, buffer):
        if self.bad <= self.at < len(self.data):
            raise OSError(5, "bad sector")
        end = min(len(self.data), self.bad)
        n = max(0, min(len(buffer), end - self.at))
        buffer[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def through_python(source_):
    name = source_ if isinstance(source_, str) else None
    try:
        result = tamrak.read(source_, on_damage="truncate")
    except (tamrak.RefusedError, tamrak.NotMioError) as error:
        text = error.message
        if name and text.startswith(name + ": "):
            text = text[len(name) + 2:]
        return "refused", text, NO_PLACE
    except MemoryError as error:
        return "error", str(error), NO_PLACE
    except OSError:  # a read error: the stream's stop says where (below)
        return "damaged", "", NO_PLACE
    if result.stop is None:
        return "ok", "", NO_PLACE
    return "damaged", result.stop.message, (result.stop.record_index, result.stop.record_offset)


def main():
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    os.makedirs(scratch)
    records, made = made_cases()
    inputs = {}
    for name in sorted(os.listdir(VECTORS)):
        if name.endswith(".mio"):
            inputs[name[:-4]] = open(os.path.join(VECTORS, name), "rb").read()
    inputs.update(made)
    paths = {}
    for name, data in inputs.items():
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        paths[name] = os.path.join(folder, "in.mio")
        with open(paths[name], "wb") as out:
            out.write(data)

    names = list(inputs)
    tested = run([miotool, "test", "--json"] + [paths[n] for n in names])
    reports = [json.loads(line) for line in tested.stdout.splitlines()]
    assert len(reports) == len(names), tested.stderr
    web = run([node, os.path.join(source, "tests", "status", "status_node.mjs"), site]
              + [paths[n] for n in names])
    assert web.returncode == 0, web.stderr
    webs = [json.loads(line) for line in web.stdout.splitlines()]

    failures = []
    rows = []
    for name, report, js in zip(names, reports, webs):
        path = paths[name]
        c = through_c(path)
        said = {
            "C": c,
            "miotool": (report["status"], report["problem"] or "",
                        placed(report["stopped_at_record"], report["stopped_at_byte"])),
            "python": through_python(path),
            "node": (js["status"], js["problem"],
                     NO_PLACE if js["stoppedAt"] is None else (js["stoppedAt"]["record"], js["stoppedAt"]["byte"])),
        }
        line = through_tamrak(path)
        said["tamrak"] = (c[0], line or "", c[2]) if (line or "") == c[1] else ("?", line or "", c[2])
        if (line is None) != (c[0] == "ok"):
            failures.append(f"{name}: tamrak says {line!r} for a {c[0]} stream")
        for interface, value in said.items():
            if value != c:
                failures.append(f"{name}: {interface} says {value}, the C library {c}")
        rows.append((name, c))

    # Read errors, through the readers of the caller's: a bad sector at bytes
    # inside record 0's header, record 3's packet header, record 5's payload
    # and the last record.
    demo = made["s06_whole_again"]
    for record, bad in [(0, records[0] + 5), (3, records[3] + 20),
                        (5, (records[5] + records[6]) // 2), (len(records) - 1, len(demo) - 10)]:
        name = f"read_error_at_byte_{bad}"
        c = through_c(paths["s06_whole_again"], bad)
        words = f"reading the input failed at record {record} (byte {records[record]})"
        if c != ("damaged", words, (record, records[record])):
            failures.append(f"{name}: the C library says {c}, expected record {record}")
        # The Python package raises the file object's own error; the stream's
        # stop point says where, in the library's words.
        with tamrak.open(BadSector(demo, bad)) as stream:
            try:
                stream.read()
                failures.append(f"{name}: python read to the end")
            except OSError:
                pass
            stop = stream.stop
        got = ("damaged", stop.message, (stop.record_index, stop.record_offset)) if stop else None
        if got != c:
            failures.append(f"{name}: python's stream stopped at {got}, the C library says {c}")
        rows.append((name, c))

    for name, (status, text, where) in rows:
        place = "" if where is None else f"record {where[0]}, byte {where[1]}"
        print(f"{name:34} {status:8} {place:24} {text}")
    print(f"{len(rows)} inputs, {len(names)} through tamrak, miotool, C, Python and node; "
          f"{len(rows) - len(names)} read errors through C and Python")
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
