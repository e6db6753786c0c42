#!/usr/bin/python3
"""Turns the screen image Xvfb keeps in its -fbdir (XWD, 24 or 32 bits per
pixel, TrueColor) into a PNG file.  Usage: xwd2png.py XWD PNG"""
import struct
import sys
import zlib


def main(src, dst):
    data = open(src, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_pp, bytes_pl, ncolors = fields[7], fields[11], fields[12], fields[19]
    red_mask = fields[15]
    start = header_size + ncolors * 12
    step = bits_pp // 8
    rows = []
    for y in range(height):
        line = data[start + y * bytes_pl:start + y * bytes_pl + width * step]
        out = bytearray(b"\0")  # filter: none
        for x in range(0, width * step, step):
            px = int.from_bytes(line[x:x + step], "little" if byte_order == 0 else "big")
            r, g, b = (px >> 16) & 255, (px >> 8) & 255, px & 255
            if red_mask == 0xFF:
                r, b = b, r
            out += bytes((r, g, b))
        rows.append(bytes(out))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
