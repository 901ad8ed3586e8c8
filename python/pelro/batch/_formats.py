"""The bytes of the files pelro-transform writes, made from numpy arrays.

A result written here is the same file, byte for byte, as the tool writes for the same frame:

- raw: the frames' words, little-endian, back to back;
- PNG: 16-bit grey with the tool's text chunks, compressed as libpng compresses it by default
  (adaptive filters chosen per row by the smallest sum of absolute byte values, zlib's default
  level with the filtered strategy, a window no larger than the image needs, IDAT chunks of
  8192 bytes);
- PLY: binary little-endian float x y z of the valid points; PCD: binary, organised, NaN where a
  pixel has no point.

The test suite compares every format with the tool's own files.
"""

import struct
import zlib

import numpy as np

# What the tool's PNG, PLY and PCD files say in their headers and text chunks.
_FRAME_REMARK = "metres, camera optical frame: x right, y down, z forward"
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# libpng's defaults: the size of its compressed-data buffer, hence of every IDAT chunk but the last,
# and the image size up to which it narrows zlib's window.
_IDAT_BYTES = 8192
_SMALL_IMAGE_BYTES = 16384
_WINDOW_BITS = 15
_MEMORY_LEVEL = 8

FRAME_EXTENSIONS = {"raw": ".raw", "png": ".png"}
CLOUD_EXTENSIONS = {"ply": ".ply", "pcd": ".pcd"}


def _decimal(value):
    """A number as the tool prints it into PNG text chunks (C's "%.10g")."""
    return "%.10g" % value


def png_texts(target_is_z, has_calibration, unit_mm, version):
    """The text chunks of the tool's depth PNG, as (keyword, text) pairs, in its order."""
    software = "pelro-transform " + version
    if not has_calibration:
        return [("Description", "decoded projector column words: 64 counts per stripe"),
                ("Software", software)]
    kind = "Z" if target_is_z else "range"
    unit = _decimal(unit_mm)
    per_metre = _decimal(1 / (unit_mm / 1000.0))
    return [
        ("Description", "%s in counts of %s mm (%s per metre); 0 no value, 65535 at or beyond"
         " the reach of the word" % (kind, unit, per_metre)),
        ("depth_kind", "z" if target_is_z else "range"),
        ("depth_unit_mm", unit),
        ("depth_scale", per_metre),
        ("Software", software),
    ]


def raw_bytes(frames):
    """Frames of uint16 words as the tool's raw output: little-endian words, row-major."""
    return np.ascontiguousarray(frames, dtype="<u2").tobytes()


def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def _byte_cost(rows):
    """libpng's measure of a filtered row: the sum of its bytes taken as signed magnitudes."""
    return np.where(rows < 128, rows, 256 - rows).sum(axis=1)


def _filtered_rows(frame):
    """The rows of a 16-bit grey image, each behind the filter byte libpng chooses for it."""
    height, width = frame.shape
    raw = frame.astype(">u2").view(np.uint8).reshape(height, 2 * width).astype(np.int32)
    pixel_bytes = 2
    above = np.vstack([np.zeros((1, 2 * width), np.int32), raw[:-1]])
    left = np.zeros_like(raw)
    left[:, pixel_bytes:] = raw[:, :-pixel_bytes]
    above_left = np.zeros_like(raw)
    above_left[:, pixel_bytes:] = above[:, :-pixel_bytes]
    # The Paeth predictor: whichever of left, above and above-left lies nearest to their sum.
    near_left = np.abs(above - above_left)
    near_above = np.abs(left - above_left)
    near_corner = np.abs(left + above - 2 * above_left)
    paeth = np.where((near_left <= near_above) & (near_left <= near_corner), left,
                     np.where(near_above <= near_corner, above, above_left))
    candidates = np.stack([raw, (raw - left) & 0xFF, (raw - above) & 0xFF,
                           (raw - ((above + left) >> 1)) & 0xFF, (raw - paeth) & 0xFF])
    costs = np.stack([_byte_cost(rows) for rows in candidates])
    # libpng drops the filters that have nothing to look at: up, average and Paeth for an image of
    # one row, sub, average and Paeth for one column.
    if height == 1:
        costs[2:] = np.iinfo(costs.dtype).max
    if width == 1:
        costs[[1, 3, 4]] = np.iinfo(costs.dtype).max
    # The first of the cheapest, in the order none, sub, up, average, Paeth.
    best = np.argmin(costs, axis=0)
    rows = np.empty((height, 2 * width + 1), np.uint8)
    rows[:, 0] = best
    rows[:, 1:] = candidates[best, np.arange(height)]
    return rows.tobytes()


def _compressed(data):
    """The zlib stream of libpng's IDAT for `data`, with the window it narrows for small images."""
    size = len(data)
    window_bits = _WINDOW_BITS
    if size <= _SMALL_IMAGE_BYTES:
        half_window = 1 << (window_bits - 1)
        while size + 262 <= half_window:
            half_window >>= 1
            window_bits -= 1
    window_bits = max(window_bits, 9)
    compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, window_bits,
                                  _MEMORY_LEVEL, zlib.Z_FILTERED)
    stream = bytearray(compressor.compress(data) + compressor.flush())
    # libpng then states the smallest window that covers the image in the stream's header.
    header = stream[0]
    if size <= _SMALL_IMAGE_BYTES and (header & 0x0F) == 8 and (header & 0xF0) <= 0x70:
        window_code = header >> 4
        half_window = 1 << (window_code + 7)
        if size <= half_window:
            while True:
                half_window >>= 1
                window_code -= 1
                if not (window_code > 0 and size <= half_window):
                    break
            header = (header & 0x0F) | (window_code << 4)
            flags = stream[1] & 0xE0
            flags += 0x1F - ((header << 8) + flags) % 0x1F
            stream[0], stream[1] = header, flags
    return bytes(stream)


def png_bytes(frame, texts):
    """A (height, width) uint16 frame as the tool's 16-bit grey PNG with these text chunks."""
    height, width = frame.shape
    stream = _compressed(_filtered_rows(np.asarray(frame, dtype=np.uint16)))
    header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)  # 16-bit grey, no interlace
    parts = [_PNG_SIGNATURE, _chunk(b"IHDR", header)]
    for keyword, text in texts:
        parts.append(_chunk(b"tEXt", keyword.encode("latin-1") + b"\0" + text.encode("latin-1")))
    for start in range(0, len(stream), _IDAT_BYTES):
        parts.append(_chunk(b"IDAT", stream[start:start + _IDAT_BYTES]))
    parts.append(_chunk(b"IEND", b""))
    return b"".join(parts)


def ply_bytes(points):
    """Valid points, (n, 3) float32 in metres, as the tool's binary PLY."""
    points = np.ascontiguousarray(points, dtype="<f4")
    header = ("ply\nformat binary_little_endian 1.0\ncomment %s\nelement vertex %d\n"
              "property float x\nproperty float y\nproperty float z\nend_header\n"
              % (_FRAME_REMARK, len(points)))
    return header.encode("ascii") + points.tobytes()


def pcd_bytes(organised):
    """An organised cloud, (height, width, 3) float32 with NaN for no point, as the tool's PCD."""
    height, width = organised.shape[:2]
    points = np.ascontiguousarray(organised, dtype="<f4")
    header = ("# .PCD v0.7 - %s\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"
              "COUNT 1 1 1\nWIDTH %d\nHEIGHT %d\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\n"
              "DATA binary\n" % (_FRAME_REMARK, width, height, width * height))
    return header.encode("ascii") + points.tobytes()
