#!/usr/bin/env python3
"""Draws the application's icons and writes them as .ico files.

Usage: make_icons.py OUT_DIR

Writes OUT_DIR/cefsimple.ico (the large icon group) and OUT_DIR/small.ico
(the small icon group): a blue rounded square, lighter at the top, with a
white "K". The output depends on nothing but this file, so every build makes
the same bytes. Only the standard library is used.
"""

import math
import os
import struct
import sys
import zlib

kLargeSizes = (16, 20, 24, 32, 40, 48, 64, 128, 256)
kSmallSizes = (16, 32, 48)

# The design, in coordinates of the unit square (y grows downwards).
kMargin = 0.04
kCornerRadius = 0.2
kTopColour = (0x3B, 0x8E, 0xEA)
kBottomColour = (0x12, 0x55, 0xBE)
kLetterTop = 0.22
kLetterBottom = 0.78
kStroke = 0.135


def RoundedSquareDistance(x, y):
  half = 0.5 - kMargin - kCornerRadius
  dx = max(abs(x - 0.5) - half, 0.0)
  dy = max(abs(y - 0.5) - half, 0.0)
  inner = min(max(abs(x - 0.5), abs(y - 0.5)) - half, 0.0)
  return math.hypot(dx, dy) + inner - kCornerRadius


def StrokeDistance(x, y, x0, y0, x1, y1):
  # Distance to the band of width kStroke around the line through both points.
  length = math.hypot(x1 - x0, y1 - y0)
  across = abs((x - x0) * (y1 - y0) - (y - y0) * (x1 - x0)) / length
  return across - kStroke / 2


def LetterDistance(x, y):
  # The letter's height clips all three strokes, so their ends are flat.
  clip = abs(y - 0.5) - (kLetterBottom - kLetterTop) / 2
  stem_left = 0.29
  stem = max(stem_left - x, x - (stem_left + kStroke), clip)
  # The arm starts inside the stem and the leg inside the arm, which hides
  # the ends that the clips below leave.
  arm = max(StrokeDistance(x, y, 0.40, 0.58, 0.72, kLetterTop), clip,
            stem_left + kStroke / 2 - x)
  leg = max(StrokeDistance(x, y, 0.47, 0.46, 0.75, kLetterBottom), clip,
            0.47 - y)
  return min(stem, arm, leg)


def Coverage(distance, size):
  # One pixel of soft edge, whatever the size.
  return min(max(0.5 - distance * size, 0.0), 1.0)


def Render(size):
  """Returns the image as rows, top first, of straight (not premultiplied)
  RGBA tuples."""
  rows = []
  for row in range(size):
    y = (row + 0.5) / size
    background = [top + (bottom - top) * y
                  for top, bottom in zip(kTopColour, kBottomColour)]
    pixels = []
    for column in range(size):
      x = (column + 0.5) / size
      alpha = Coverage(RoundedSquareDistance(x, y), size)
      white = Coverage(LetterDistance(x, y), size)
      colour = [c + (255 - c) * white for c in background]
      pixels.append(tuple(round(c) for c in colour) + (round(alpha * 255),))
    rows.append(pixels)
  return rows


def PngImage(rows):
  def Chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data)))

  size = len(rows)
  raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel)
                 for row in rows)
  return (b"\x89PNG\r\n\x1a\n" +
          Chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
          Chunk(b"IDAT", zlib.compress(raw, 9)) + Chunk(b"IEND", b""))


def BmpImage(rows):
  # An icon's DIB: the header counts the colour image and the AND mask
  # together as twice the height; both are stored bottom row first.
  size = len(rows)
  colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows)
                    for r, g, b, a in row)
  mask_stride = (size + 31) // 32 * 4
  mask = bytearray()
  for row in reversed(rows):
    line = bytearray(mask_stride)
    for column, pixel in enumerate(row):
      if pixel[3] == 0:
        line[column // 8] |= 0x80 >> (column % 8)
    mask += line
  header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
  return header + colour + bytes(mask)


def IcoFile(sizes):
  # 256-pixel images are PNG, as Windows expects them; smaller ones are DIBs,
  # which every version of Windows reads.
  images = [PngImage(Render(s)) if s == 256 else BmpImage(Render(s))
            for s in sizes]
  offset = 6 + 16 * len(sizes)
  directory = struct.pack("<HHH", 0, 1, len(sizes))
  for size, image in zip(sizes, images):
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                             len(image), offset)
    offset += len(image)
  return directory + b"".join(images)


def main(argv):
  if len(argv) != 2:
    sys.stderr.write("usage: make_icons.py OUT_DIR\n")
    return 2
  os.makedirs(argv[1], exist_ok=True)
  for name, sizes in (("cefsimple.ico", kLargeSizes),
                      ("small.ico", kSmallSizes)):
    with open(os.path.join(argv[1], name), "wb") as f:
      f.write(IcoFile(sizes))
  return 0


if __name__ == "__main__":
  sys.exit(main(sys.argv))
