#!/usr/bin/env python3
"""Draws the agent's images and writes them as PNG files beside this script.

tray.png          the static tray icon, 32 x 32
tray-1..8.png     the tray icon's animation frames, 32 x 32: a spark circling the arrows
transfer.png      the window's animation: 26 frames of 32 x 32 side by side, a page
                  travelling from the computer to the server
tile.png          the window's background tile, 43 x 26

Only the standard library is used (PNG through zlib). Run it again after a change and
commit the images with it; the output is the same on every run.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
NAVY = (16, 40, 120, 255)
BLUE = (40, 96, 208, 255)
SKY = (150, 190, 240, 255)
GREEN = (40, 160, 70, 255)
ORANGE = (240, 150, 20, 255)
GREY = (120, 120, 128, 255)
SILVER = (200, 200, 206, 255)
PAPER = (250, 250, 240, 255)


class Image:
    def __init__(self, width, height, fill=CLEAR):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0, colour)
        self.rect(x0, y1, x1, y1, colour)
        self.rect(x0, y0, x0, y1, colour)
        self.rect(x1, y0, x1, y1, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def polygon(self, points, colour):
        """Fills a polygon by the even-odd rule, sampling pixel centres."""
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            yc = y + 0.5
            crossings = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= yc < yb) or (yb <= yc < ya):
                    crossings.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            crossings.sort()
            for xl, xr in zip(crossings[0::2], crossings[1::2]):
                for x in range(int(math.ceil(xl - 0.5)), int(math.floor(xr - 0.5)) + 1):
                    self.put(x, y, colour)

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                if other.pixels[y][x][3]:
                    self.put(ox + x, oy + y, other.pixels[y][x])

    def png(self):
        raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def arrows(img):
    """Two arrows, up and down, on a blue disc: moving files."""
    img.disc(16, 16, 15, NAVY)
    img.disc(16, 16, 13.5, BLUE)
    img.polygon([(11, 5), (5, 13), (9, 13), (9, 24), (13, 24), (13, 13), (17, 13)], WHITE)
    img.polygon([(21, 27), (27, 19), (23, 19), (23, 8), (19, 8), (19, 19), (15, 19)], SKY)


def static_icon():
    img = Image(32, 32)
    arrows(img)
    return img


def tray_frame(n):
    img = static_icon()
    angle = 2 * math.pi * n / 8 - math.pi / 2
    img.disc(16 + 12 * math.cos(angle), 16 + 12 * math.sin(angle), 3.2, ORANGE)
    return img


def computer(img):
    img.rect(1, 8, 12, 17, GREY)
    img.rect(2, 9, 11, 16, SKY)
    img.rect(5, 18, 8, 19, GREY)
    img.rect(2, 20, 11, 21, GREY)


def server(img):
    img.rect(21, 4, 30, 27, GREY)
    for y in (7, 13, 19):
        img.rect(23, y, 28, y + 3, SILVER)
        img.put(27, y + 1, GREEN)


def transfer_frame(n, count):
    img = Image(32, 32)
    computer(img)
    server(img)
    # The page rises out of the computer, arcs over and sinks into the server.
    t = n / (count - 1)
    x = round(4 + 18 * t)
    y = round(12 - 9 * math.sin(math.pi * t))
    page = Image(7, 9)
    page.rect(0, 0, 6, 8, PAPER)
    page.frame(0, 0, 6, 8, NAVY)
    for row in (2, 4, 6):
        page.rect(2, row, 4, row, BLUE)
    img.paste(page, x, y)
    return img


def transfer_strip(count=26):
    strip = Image(32 * count, 32)
    for n in range(count):
        strip.paste(transfer_frame(n, count), 32 * n, 0)
    return strip


def tile():
    """A soft brick pattern; 43 x 26 so that it tiles without a seam."""
    img = Image(43, 26, (226, 232, 242, 255))
    mortar = (208, 216, 230, 255)
    img.rect(0, 12, 42, 12, mortar)
    img.rect(0, 25, 42, 25, mortar)
    img.rect(21, 0, 21, 11, mortar)
    img.rect(0, 13, 0, 24, mortar)
    return img


def main():
    images = {"tray.png": static_icon(), "transfer.png": transfer_strip(), "tile.png": tile()}
    for n in range(8):
        images["tray-%d.png" % (n + 1)] = tray_frame(n)
    for name, img in images.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(img.png())


if __name__ == "__main__":
    main()
