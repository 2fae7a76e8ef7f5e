#!/usr/bin/env python3
"""Draws the program icon (32x32 and 16x16, 16 colours) and writes the two palette PNGs, the
larger sizes of the desktop's icon theme (48 to 256) as whole-number enlargements of them, and the
Windows icon file that holds both small ones (lapimervan.ico, embedded in lapimervan.exe).

Only the standard library is used. Run from anywhere: the PNGs are written beside this script.
The picture: a sheet of text lines, two of them equal (red), one of these struck out, and a green
tick for the kept result.
"""
import os
import struct
import zlib

# The 16 classic colours; index 13 (fuchsia) is made fully transparent.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, NAVY, SILVER, GREY, RED, LIME, WHITE = 0, 1, 2, 4, 7, 8, 9, 10, 15
CLEAR = 13


def canvas(size):
    return [[CLEAR] * size for _ in range(size)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = colour


def sheet(img, x0, y0, x1, y1, fold):
    rect(img, x0, y0, x1, y1, WHITE)
    for x in range(x0, x1 + 1):
        img[y0][x] = img[y1][x] = BLACK
    for y in range(y0, y1 + 1):
        img[y][x0] = img[y][x1] = BLACK
    # Folded top right corner.
    for i in range(fold):
        for j in range(fold - i):
            img[y0 + i][x1 - j] = CLEAR
        img[y0 + i][x1 - (fold - i)] = BLACK
        img[y0 + fold][x1 - i] = BLACK
        for j in range(fold - i - 1):
            img[y0 + fold - 1 - j][x1 - fold + 1 + i] = SILVER if i + j < fold - 1 else BLACK
    img[y0 + fold][x1] = BLACK


def tick(img, points, colour, width):
    (xa, ya), (xb, yb), (xc, yc) = points
    for (x0, y0), (x1, y1) in (((xa, ya), (xb, yb)), ((xb, yb), (xc, yc))):
        steps = max(abs(x1 - x0), abs(y1 - y0))
        for s in range(steps + 1):
            x = round(x0 + (x1 - x0) * s / steps)
            y = round(y0 + (y1 - y0) * s / steps)
            for d in range(width):
                if 0 <= y - d < len(img):
                    img[y - d][x] = colour
        # a dark edge under the stroke keeps it readable on a white sheet
        for s in range(steps + 1):
            x = round(x0 + (x1 - x0) * s / steps)
            y = round(y0 + (y1 - y0) * s / steps) + 1
            if y < len(img) and img[y][x] not in (colour,):
                img[y][x] = GREEN


def icon32():
    img = canvas(32)
    sheet(img, 4, 1, 25, 30, 6)
    lines = [(4, NAVY, 8, 18), (8, RED, 8, 21), (12, NAVY, 8, 16), (16, RED, 8, 21),
             (20, NAVY, 8, 19), (24, NAVY, 8, 14)]
    for y, colour, x0, x1 in lines:
        rect(img, x0, y + 2, x1, y + 3, colour)
    # The repeat is struck out.
    for x in range(7, 23):
        img[18 - (x - 7) // 8][x] = BLACK
    tick(img, ((15, 22), (20, 28), (30, 15)), LIME, 3)
    return img


def icon16():
    img = canvas(16)
    sheet(img, 2, 0, 12, 15, 3)
    for y, colour, x1 in ((3, NAVY, 9), (5, RED, 10), (7, NAVY, 8), (9, RED, 10), (11, NAVY, 7)):
        rect(img, 4, y, x1, y, colour)
    # The repeat is struck out.
    for x in range(3, 12):
        img[10 - (x - 3) // 4][x] = BLACK
    tick(img, ((8, 11), (10, 14), (15, 7)), LIME, 2)
    return img


def enlarged(img, factor):
    """Every pixel as a square of factor x factor: the pixel drawing stays sharp."""
    return [[colour for colour in row for _ in range(factor)] for row in img for _ in range(factor)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(img):
    size = len(img)
    raw = bytearray()
    for row in img:
        raw.append(0)  # no filter
        for x in range(0, size, 2):
            raw.append((row[x] << 4) | row[x + 1])
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", bytes(c for rgb in PALETTE for c in rgb))
    png += chunk(b"tRNS", bytes(0 if i == CLEAR else 255 for i in range(len(PALETTE))))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    return png


def write_png(path, img):
    with open(path, "wb") as f:
        f.write(png_bytes(img))


def write_ico(path, imgs):
    """An icon file whose images are PNGs, as Windows reads them since Vista."""
    pngs = [png_bytes(img) for img in imgs]
    data = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    for img, png in zip(imgs, pngs):
        data += struct.pack("<BBBBHHII", len(img), len(img), 16, 0, 1, 4, len(png), offset)
        offset += len(png)
    with open(path, "wb") as f:
        f.write(data + b"".join(pngs))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "lapimervan32.png"), icon32())
    write_png(os.path.join(here, "lapimervan16.png"), icon16())
    # 48 from the 16-pixel drawing (three times), the others from the 32-pixel one.
    for size, img, factor in ((48, icon16(), 3), (64, icon32(), 2), (128, icon32(), 4),
                              (256, icon32(), 8)):
        write_png(os.path.join(here, "lapimervan%d.png" % size), enlarged(img, factor))
    write_ico(os.path.join(here, "lapimervan.ico"), [icon32(), icon16()])
