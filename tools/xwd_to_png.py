#!/usr/bin/env python3
"""Converts an X window dump (TrueColor, 24 or 32 bits a pixel; the virtual display keeps its
screen as one with -fbdir) to a PNG, optionally cropped:
xwd_to_png.py IN.xwd OUT.png [X Y WIDTH HEIGHT]. The play command's screenshots."""
import struct
import sys
import zlib


def read_xwd(data, crop=None):
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        raise ValueError("not an X11 window dump")
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        raise ValueError("only 24 and 32 bits a pixel are read")
    start = header_size + 12 * ncolors
    if start + height * bytes_per_line > len(data):
        raise ValueError("the dump is cut short")
    x0, y0, w, h = 0, 0, width, height
    if crop:
        x0, y0 = max(0, min(crop[0], width)), max(0, min(crop[1], height))
        w, h = max(0, min(crop[2], width - x0)), max(0, min(crop[3], height - y0))
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(y0, y0 + h):
        line = data[start + y * bytes_per_line + x0 * step: start + y * bytes_per_line + (x0 + w) * step]
        row = bytearray(3 * w)
        for x in range(w):
            p = int.from_bytes(line[x * step:(x + 1) * step], order)
            for c in range(3):
                row[3 * x + c] = (p & masks[c]) >> shifts[c]
        rows.append(bytes(row))
    return w, h, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit("usage: xwd_to_png.py IN.xwd OUT.png [X Y WIDTH HEIGHT]")
    crop = [int(v) for v in sys.argv[3:7]] if len(sys.argv) == 7 else None
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_xwd(f.read(), crop)
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
