#!/usr/bin/env python3
"""Second, independent model of the transform arithmetic.

Evaluates the cosine tables, the DCT pair, the rotation tables and the
inverse rotations with the same rounding points as the C++ kernels (Python
floats are doubles; f32() rounds to float at every array store), but written
separately and in another language. It prints the fingerprints that
transform_fingerprint_test.cpp pins: an FNV-1a hash over the float bit
patterns of each result.

Run: python3 tests/transform/arithmetic_model.py
"""

import math
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def fnv1a(values):
    h = 0xCBF29CE484222325
    for v in values:
        for byte in struct.pack("<I", f32_bits(v)):
            h ^= byte
            h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def test_input(n, seed):
    """xorshift32 values k / 2^23 in [-1, 1), exact floats."""
    state = seed
    out = []
    for _ in range(n):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(((state >> 8) - (1 << 23)) / float(1 << 23))
    return out


# Cosine tables: entry i of degree d is the cosine of a running double sum.
TABLES = {}
for d in range(1, 12):
    n = 1 << d
    a = math.pi / (4 * n)
    h = 2.0 * a
    angle = a
    entries = []
    for i in range(n):
        entries.append(f32(math.cos(angle)))
        angle = angle + h
    TABLES[d] = entries
COS_QUARTER_PI = struct.unpack("<f", struct.pack("<I", 0x3F3504F3))[0]
SQRT_TWO = struct.unpack("<f", struct.pack("<I", 0x3FB504F3))[0]


def forward(x):
    """DCT-II, first output halved. x: list of floats; returns a new list."""
    n = len(x)
    if n == 4:
        x0, x1, x2, x3 = x
        c1, c3 = TABLES[1]
        a = x0 + x3
        b = x1 + x2
        p = (x0 - x3) * c1
        q = (x1 - x2) * c3
        return [f32((a + b) * 0.5), f32(p + q), f32((a - b) * COS_QUARTER_PI),
                f32((p - q) * SQRT_TWO - (p + q))]
    half = n // 2
    sums = [f32(x[k] + x[n - 1 - k]) for k in range(half)]
    diffs = [f32(x[k] - x[n - 1 - k]) for k in range(half)]
    table = TABLES[n.bit_length() - 2]
    even = forward(sums)
    odd = forward([f32(diffs[k] * table[k]) for k in range(half)])
    odd = [f32(v + v) for v in odd]
    r = odd[0]
    for j in range(1, half):
        r = odd[j] - r          # stays a double between steps
        odd[j] = f32(r)
    out = [0.0] * n
    out[0::2] = even
    out[1::2] = odd
    return out


def inverse(x):
    """DCT-III, first coefficient weight 1."""
    n = len(x)
    if n == 4:
        x0, x1, x2, x3 = x
        c1, c3 = TABLES[1]
        t = x2 * COS_QUARTER_PI
        e0, e1 = x0 + t, x0 - t
        p, q = c1 * x1, c3 * x3
        o0 = p + q
        o1 = (p - q) * SQRT_TWO - o0
        return [f32(e0 + o0), f32(e1 + o1), f32(e1 - o1), f32(e0 - o0)]
    half = n // 2
    table = TABLES[n.bit_length() - 2]
    even = inverse(x[0::2])
    odd = forward([f32(x[2 * k + 1] * table[k]) for k in range(half)])
    odd = [f32(v + v) for v in odd]
    for k in range(1, half):
        odd[k] = f32(odd[k] - odd[k - 1])   # the previous stored float
    out = [0.0] * n
    for j in range(half):
        out[j] = f32(even[j] + odd[j])
        out[n - 1 - j] = f32(even[j] - odd[j])
    return out


def rotation_table(degree):
    n = 1 << degree
    room = 1
    h = n // 2
    while h > 7:
        h >>= 3
        room += 1
    entries = [(0.0, 0.0)] * (8 * room)
    delta = math.pi / (2 * n)
    e, g = 2, 0
    while True:
        y = 1.0
        for k in range(7):
            x = math.cos(float((k + 1) * e) * delta)
            theta = math.atan2(y, x)
            s, c = f32(math.sin(theta)), f32(math.cos(theta))
            entries[7 * g + k] = (s, c)
            y = x * c + y * s   # through the stored floats
        e *= 8
        g += 1
        if e >= n:
            break
    return [v for pair in entries for v in pair]


def inverse_rotations(x, degree):
    """In place: top level first, each chain from its highest pair down."""
    n = 1 << degree
    pairs = rotation_table(degree)
    groups = 1
    while 2 * 8 ** groups < n:
        groups += 1
    for g in reversed(range(groups)):
        e = 2 * 8 ** g
        members = [e * t - 1 for t in range(1, n // e + 1)]
        r = min(8, len(members))
        for start in range(0, len(members), r):
            v = members[start:start + r]
            for j in reversed(range(r - 1)):
                s, c = pairs[2 * (7 * g + j)], pairs[2 * (7 * g + j) + 1]
                a, b = x[v[j]], x[v[j + 1]]
                x[v[j]] = f32(c * a + s * b)
                x[v[j + 1]] = f32(c * b - s * a)
    return x


def main():
    print("// forward_dct and inverse_dct of test_input(N, 0x9E3779B9 + degree)")
    for degree in range(2, 13):
        x = test_input(1 << degree, 0x9E3779B9 + degree)
        print("{%d, 0x%016XULL, 0x%016XULL}," % (degree, fnv1a(forward(x)), fnv1a(inverse(x))))
    print("// rotation tables, sine and cosine of every entry in order")
    for degree in range(1, 13):
        print("{%d, 0x%016XULL}," % (degree, fnv1a(rotation_table(degree))))
    print("// inverse_odd_rotations of test_input(N, 0x7F4A7C15 + degree)")
    for degree in range(4, 13):
        x = test_input(1 << degree, 0x7F4A7C15 + degree)
        print("{%d, 0x%016XULL}," % (degree, fnv1a(inverse_rotations(x, degree))))


if __name__ == "__main__":
    main()
