#!/usr/bin/env python3
"""Draws the ORVO icon (a light ring on a dark rounded square) at every size the program
and its packages use, and writes icons/: the six images of the window's icon group, the
package PNGs, icon.ico and icon.icns. Run it again after changing the drawing."""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")


def pixel(x, y, n):
    # Coordinates in 0..1, sampled 4x4 per pixel for smooth edges.
    cover_bg = cover_ring = 0.0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n
            v = (y + (sy + 0.5) / 4) / n
            r = 0.2  # corner radius of the square
            dx = max(abs(u - 0.5) - (0.5 - r), 0)
            dy = max(abs(v - 0.5) - (0.5 - r), 0)
            if dx * dx + dy * dy <= r * r:
                cover_bg += 1
                d = math.hypot(u - 0.5, v - 0.5)
                if 0.22 <= d <= 0.34:
                    cover_ring += 1
    a = cover_bg / 16
    ring = cover_ring / max(cover_bg, 1)
    bg = (0x1B, 0x1F, 0x3A)
    fg = (0xF2, 0xB1, 0x34)
    rgb = tuple(round(bg[i] * (1 - ring) + fg[i] * ring) for i in range(3))
    return rgb + (round(a * 255),)


def png(n):
    rows = b""
    for y in range(n):
        rows += b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    os.makedirs(HERE, exist_ok=True)
    images = {n: png(n) for n in (16, 24, 32, 48, 64, 128, 256, 512)}

    def write(name, data):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)

    group = (16, 24, 32, 48, 64, 256)
    for n in group:
        write(f"group-{n}.png", images[n])
    write("32x32.png", images[32])
    write("128x128.png", images[128])
    write("128x128@2x.png", images[256])
    write("icon.png", images[512])

    # icon.ico: the six group images, PNG-compressed.
    offset = 6 + 16 * len(group)
    entries = data = b""
    for n in group:
        img = images[n]
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(img), offset + len(data))
        data += img
    write("icon.ico", struct.pack("<HHH", 0, 1, len(group)) + entries + data)

    # icon.icns: PNG entries.
    body = b""
    for kind, n in ((b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        body += kind + struct.pack(">I", 8 + len(images[n])) + images[n]
    write("icon.icns", b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
