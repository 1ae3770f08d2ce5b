#!/usr/bin/env python3
"""Writes the PNG fuzzer's seed corpus (fuzz/corpus/png): small valid files of every colour type,
bit depth and interlace, and broken ones (cut short, bad checksums, hostile lengths)."""
import os
import struct
import sys
import zlib

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "png")
os.makedirs(out, exist_ok=True)

SIG = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data, length=None):
    n = len(data) if length is None else length
    return struct.pack(">I", n) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def sample(ctype, depth, x, y, c):
    top = (1 << depth) - 1
    if ctype == 3:
        return (x * 3 + y * 5) % min(top + 1, 16)
    return ((x * 37 + y * 11 + c * 71) * 2654435761 >> 7) & top


def pack_row(ctype, depth, w, y, xs):
    values = [sample(ctype, depth, x, y, c) for x in xs for c in range(CHANNELS[ctype])]
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    row, acc, bits = bytearray(), 0, 0
    for v in values:
        acc, bits = (acc << depth) | v, bits + depth
        if bits == 8:
            row.append(acc)
            acc, bits = 0, 0
    if bits:
        row.append(acc << (8 - bits))
    return bytes(row)


def raw_image(ctype, depth, w, h, interlace):
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, w, dx))
        if not xs:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + pack_row(ctype, depth, w, y, xs)
    return bytes(raw)


def png(w, h, ctype, depth, interlace=0, extra=b"", trns=None):
    data = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    if ctype == 3:
        data += chunk(b"PLTE", bytes((i * 16, 255 - i * 16, (i * 53) & 255) [k] for i in range(16) for k in range(3)))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    data += extra
    data += chunk(b"IDAT", zlib.compress(raw_image(ctype, depth, w, h, interlace), 9))
    return data + chunk(b"IEND", b"")


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


good = {
    "gray1.png": png(13, 7, 0, 1),
    "gray2-interlaced.png": png(9, 9, 0, 2, 1),
    "gray8-trns.png": png(8, 5, 0, 8, trns=struct.pack(">H", 37)),
    "gray16-interlaced.png": png(11, 6, 0, 16, 1),
    "graya8.png": png(6, 6, 4, 8),
    "graya16.png": png(5, 3, 4, 16),
    "rgb8.png": png(10, 4, 2, 8),
    "rgb16-interlaced.png": png(7, 7, 2, 16, 1),
    "rgba8-interlaced.png": png(12, 9, 6, 8, 1),
    "rgba16.png": png(4, 4, 6, 16),
    "palette4-trns.png": png(9, 5, 3, 4, trns=bytes([255, 128, 0, 64])),
    "palette8.png": png(8, 8, 3, 8),
    "one-pixel.png": png(1, 1, 6, 8),
    "text-chunks.png": png(4, 4, 2, 8, extra=chunk(b"tEXt", b"Title\0seed") + chunk(b"zTXt", b"c\0\0" + zlib.compress(b"z")) + chunk(b"gAMA", struct.pack(">I", 45455))),
}
for name, data in good.items():
    put(name, data)

base = good["rgb8.png"]
ihdr_end = 8 + 25
put("truncated.png", base[: len(base) - 20])
put("no-iend.png", base[:-12])
bad = bytearray(base)
bad[-20] ^= 0x40
put("bad-crc.png", bytes(bad))
put("bad-zlib.png", SIG + base[8:ihdr_end] + chunk(b"IDAT", b"\x78\x9c\xff\xff\xff") + chunk(b"IEND", b""))
put("huge-dims.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 6, 0, 0, 0)) + base[ihdr_end:])
put("zero-width.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 0, 4, 8, 2, 0, 0, 0)) + base[ihdr_end:])
put("big-declared.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 8192, 8192, 8, 6, 0, 0, 0)) + chunk(b"IDAT", b"") + chunk(b"IEND", b""))
for kind in (b"tEXt", b"iCCP"):
    head = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
    put("claimed-%s.png" % kind.decode(), head + struct.pack(">I", 0x7FFFFFF0) + kind + b"k\0" + b"x" * 62)
put("signature-only.png", SIG)
