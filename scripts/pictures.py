#!/usr/bin/env python3
"""Turns the screenshots that dialog_shots.exe leaves in a folder into PNG: pictures.py FOLDER

Each LANGUAGE-KIND.bmp becomes LANGUAGE-KIND.png. Two pairs of them are also put side by side, as the pictures of the
documents: dialogs.png (README.md) and dialogs-chinese.png (docs/configuration.md).
"""
import pathlib
import struct
import sys
import zlib

PAIRS = {"dialogs.png": ("en-pin", "en-transaction"), "dialogs-chinese.png": ("zh_hans-transaction", "zh_hant-pin")}
GAP = 12
WHITE = b"\xff\xff\xff"


def read_bmp(path):
    """The rows, top first, of a bottom-up BMP of 24 bits, each as bytes of RGB."""
    data = path.read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits != 24 or compression != 0 or width <= 0 or height <= 0:
        raise ValueError(f"{path}: not a plain BMP of 24 bits")
    stride = (width * 3 + 3) & ~3
    rows = []
    for row in range(height):
        start = offset + (height - 1 - row) * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    return rows


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def side_by_side(left, right):
    height = max(len(left), len(right))
    widths = len(left[0]), len(right[0])
    rows = []
    for row in range(height):
        a = left[row] if row < len(left) else WHITE * (widths[0] // 3)
        b = right[row] if row < len(right) else WHITE * (widths[1] // 3)
        rows.append(a + WHITE * GAP + b)
    return rows


def main(folder):
    folder = pathlib.Path(folder)
    pictures = {}
    for bmp in sorted(folder.glob("*.bmp")):
        pictures[bmp.stem] = read_bmp(bmp)
        write_png(bmp.with_suffix(".png"), pictures[bmp.stem])
        bmp.unlink()
    for name, (left, right) in PAIRS.items():
        if left in pictures and right in pictures:
            write_png(folder / name, side_by_side(pictures[left], pictures[right]))


if __name__ == "__main__":
    main(*sys.argv[1:])
