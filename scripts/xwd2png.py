#!/usr/bin/python3
"""Turns an X window dump (the output of xwd) into a PNG file:

    scripts/xwd2png.py screen.xwd screen.png
    scripts/xwd2png.py --drawn screen.xwd earlier.xwd

The second form answers (status 0) whether a screen shows something
drawn: not all black, and the same as a dump taken a moment earlier, so
that a window still being painted does not count.

Only what the X servers we run give is read: ZPixmap images of 24 or 32
bits per pixel in a TrueColor visual. The tests import read_xwd() to look
at the pixels themselves."""

import struct
import sys
import zlib

# The fields of the file header, all 32-bit unsigned, in the byte order of
# the file (xwd writes the header most significant byte first).
HEADER = ('header_size file_version pixmap_format pixmap_depth pixmap_width pixmap_height xoffset byte_order '
          'bitmap_unit bitmap_bit_order bitmap_pad bits_per_pixel bytes_per_line visual_class red_mask green_mask '
          'blue_mask bits_per_rgb colormap_entries ncolors window_width window_height window_x window_y '
          'window_bdrwidth').split()
ZPIXMAP, TRUECOLOR, DIRECTCOLOR = 2, 4, 5


def _shift(mask):
    """The position of the lowest set bit of mask and the maximum value of
    the field."""
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift, mask


def read_xwd(path):
    """(width, height, RGB bytes row by row) of an xwd file."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 100:
        raise ValueError('%s: not an X window dump (too short)' % path)
    order = '>'
    if struct.unpack('>I', data[4:8])[0] != 7:
        order = '<'
    h = dict(zip(HEADER, struct.unpack(order + '25I', data[:100])))
    if h['file_version'] != 7:
        raise ValueError('%s: not an X window dump (version %d)' % (path, h['file_version']))
    if h['pixmap_format'] != ZPIXMAP or h['visual_class'] not in (TRUECOLOR, DIRECTCOLOR) \
            or h['bits_per_pixel'] not in (24, 32):
        raise ValueError('%s: only 24 or 32 bit TrueColor ZPixmap dumps are read (format %d, visual %d, %d bits)'
                         % (path, h['pixmap_format'], h['visual_class'], h['bits_per_pixel']))
    width, height, stride = h['pixmap_width'], h['pixmap_height'], h['bytes_per_line']
    start = h['header_size'] + h['ncolors'] * 12
    if len(data) < start + stride * height:
        raise ValueError('%s: truncated X window dump' % path)
    size = h['bits_per_pixel'] // 8
    # byte_order 0 is least significant byte first.
    pixel_order = 'little' if h['byte_order'] == 0 else 'big'
    channels = [_shift(h[name]) for name in ('red_mask', 'green_mask', 'blue_mask')]
    rgb = bytearray(width * height * 3)
    if all(top == 255 and shift % 8 == 0 for shift, top in channels):
        # Whole bytes per channel (what the X servers we run give): each
        # channel's bytes taken by slicing, without a loop per pixel.
        for y in range(height):
            row = data[start + y * stride:start + y * stride + width * size]
            line = rgb[y * width * 3:(y + 1) * width * 3]
            for c, (shift, _) in enumerate(channels):
                offset = shift // 8 if pixel_order == 'little' else size - 1 - shift // 8
                line[c::3] = row[offset::size]
            rgb[y * width * 3:(y + 1) * width * 3] = line
        return width, height, bytes(rgb)
    out = 0
    cache = {}
    for y in range(height):
        row = start + y * stride
        for x in range(width):
            raw = data[row + x * size:row + x * size + size]
            colour = cache.get(raw)
            if colour is None:
                value = int.from_bytes(raw, pixel_order)
                colour = bytes((((value >> shift) & top) * 255 // top) if top else 0 for shift, top in channels)
                cache[raw] = colour
            rgb[out:out + 3] = colour
            out += 3
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    """Writes RGB bytes row by row as an 8-bit RGB PNG file."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    stride = width * 3
    raw = b''.join(b'\0' + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 6)))
        f.write(chunk(b'IEND', b''))


def drawn(path, earlier):
    """Whether the screen of path shows something and did so already in
    the dump earlier (which may not exist yet)."""
    _, _, now = read_xwd(path)
    if not now.strip(b"\0"):
        return False
    try:
        _, _, before = read_xwd(earlier)
    except OSError:
        return False
    return now == before


def main(argv):
    if len(argv) == 4 and argv[1] == '--drawn':
        try:
            return 0 if drawn(argv[2], argv[3]) else 1
        except (OSError, ValueError) as e:
            sys.stderr.write('xwd2png: %s\n' % e)
            return 1
    if len(argv) != 3:
        sys.stderr.write('Usage: xwd2png.py in.xwd out.png | xwd2png.py --drawn screen.xwd earlier.xwd\n')
        return 2
    try:
        write_png(argv[2], *read_xwd(argv[1]))
    except (OSError, ValueError) as e:
        sys.stderr.write('xwd2png: %s\n' % e)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
