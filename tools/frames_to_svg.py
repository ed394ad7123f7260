#!/usr/bin/env python3
"""Turns frames printed by tools/capture_frames.sh into an animated SVG.

Usage: tools/capture_frames.sh build/bin 80 25 300 339 | tools/frames_to_svg.py 10 > docs/intro.svg

Each frame becomes a group of text lines shown for 1/FPS seconds in turn,
looping; the picture is the program's own bytes, nothing redrawn.
"""
import sys
from xml.sax.saxutils import escape

fps = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
frames = [f.strip("\n").split("\n") for f in sys.stdin.read().split("\n----\n") if f.strip("\n")]
if not frames:
    sys.exit("frames_to_svg: no frames on standard input")
rows = max(len(f) for f in frames)
cols = max(len(line) for f in frames for line in f)
cw, ch = 8.4, 16  # cell size in pixels
width, height = cols * cw + 16, rows * ch + 16
duration = len(frames) / fps
out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height:.0f}" '
       f'viewBox="0 0 {width:.0f} {height:.0f}">',
       f'<rect width="100%" height="100%" fill="#101418"/>',
       '<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="14" '
       'fill="#c8d0d8" xml:space="preserve">']
for i, frame in enumerate(frames):
    begin, end = i / len(frames), (i + 1) / len(frames)
    key_times = sorted({0.0, begin, end, 1.0})
    values = ["visible" if begin <= t < end else "hidden" for t in key_times]
    out.append(f'<g visibility="{"visible" if i == 0 else "hidden"}">')
    out.append(f'<animate attributeName="visibility" dur="{duration:.2f}s" '
               f'repeatCount="indefinite" calcMode="discrete" '
               f'keyTimes="{";".join(f"{t:.4f}" for t in key_times)}" values="{";".join(values)}"/>')
    for r, line in enumerate(frame):
        if line.strip():
            out.append(f'<text x="8" y="{8 + (r + 1) * ch - 4}">{escape(line)}</text>')
    out.append('</g>')
out.append('</g></svg>')
print("\n".join(out))
