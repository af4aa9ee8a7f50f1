#!/usr/bin/env python3
"""Writes the loading animation src/orv/ui/resources/images/loading.gif: the
same picture as icon_loading (a light track with a blue arc) turning in twelve
steps of 80 ms. Qt cannot write GIF, so this draws it (4x4 supersampled, one
transparent colour) and encodes it itself. Run by hand after a change; the
result is kept in the source tree.
Usage: python3 tools/render-pictures/loading_gif.py <output.gif>
"""
import sys
import math, struct
W = H = 64; N = 12; R0, R1 = 20.0, 27.0; ARC = math.radians(100)
TRACK = (0xe8, 0xf1, 0xff); BLUE = (0x21, 0x77, 0xff)
LEVELS = 8
pal = [(0, 0, 0)] + [tuple(round(TRACK[c] + (BLUE[c] - TRACK[c]) * k / (LEVELS - 1)) for c in range(3)) for k in range(LEVELS)]
while len(pal) < 16: pal.append((0, 0, 0))
def frame(f):
    start = -math.pi / 2 + f * 2 * math.pi / N
    px = []
    for y in range(H):
        for x in range(W):
            cov = 0; blue = 0
            for sy in range(4):
                for sx in range(4):
                    dx = x + (sx + 0.5) / 4 - W / 2; dy = y + (sy + 0.5) / 4 - H / 2
                    r = math.hypot(dx, dy)
                    if R0 <= r <= R1:
                        cov += 1
                        a = (math.atan2(dy, dx) - start) % (2 * math.pi)
                        if a <= ARC: blue += 1
            if cov < 8: px.append(0)
            else: px.append(1 + round((LEVELS - 1) * blue / cov))
    return px
def lzw(data, min_size=4):
    clear = 1 << min_size; eoi = clear + 1
    out = []; bits = 0; nbits = 0; size = min_size + 1
    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits; nbits += size
        while nbits >= 8: out.append(bits & 0xff); bits >>= 8; nbits -= 8
    table = {(i,): i for i in range(clear)}; nxt = eoi + 1
    emit(clear); w = ()
    for c in data:
        wc = w + (c,)
        if wc in table: w = wc; continue
        emit(table[w])
        if nxt < 4096:
            table[wc] = nxt; nxt += 1
            if nxt > (1 << size) and size < 12: size += 1
        else:
            emit(clear); table = {(i,): i for i in range(clear)}; nxt = eoi + 1; size = min_size + 1
        w = (c,)
    if w: emit(table[w])
    emit(eoi)
    if nbits: out.append(bits & 0xff)
    return bytes(out)
gif = bytearray(b'GIF89a' + struct.pack('<HHBBB', W, H, 0xF3, 0, 0))
for c in pal: gif += bytes(c)
gif += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
for f in range(N):
    gif += b'\x21\xf9\x04' + bytes([0x09]) + struct.pack('<H', 8) + b'\x00\x00'
    gif += b'\x2c' + struct.pack('<HHHH', 0, 0, W, H) + b'\x00'
    data = lzw(frame(f)); gif += b'\x04'
    for i in range(0, len(data), 255):
        chunk = data[i:i+255]; gif += bytes([len(chunk)]) + chunk
    gif += b'\x00'
gif += b'\x3b'
open(sys.argv[1], 'wb').write(gif)
