#!/usr/bin/env bash
# Prints frames FIRST to LAST (counting from 0) of intro-silent at WIDTH x HEIGHT,
# exactly as the program prints them, each followed by a line "----".
# Usage: tools/capture_frames.sh PROGRAM_DIR WIDTH HEIGHT FIRST LAST
set -euo pipefail
dir=$1 width=$2 height=$3 first=$4 last=$5
prompt='Frames per second (fps) ?'
frame=$((width * height))
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
# The dialogue's output ends with the frame-rate prompt; the frames follow it.
(cd "$dir" && printf '5\n%s\n%s\n5\n2000000\n' "$width" "$height" | ./intro-silent 2>/dev/null |
  head -c $((20000 + (last + 1) * frame)) >"$tmp") || true
offset=$(grep -abo -F "$prompt" "$tmp" | tail -n 1 | cut -d: -f1)
offset=$((offset + ${#prompt}))
for ((k = first; k <= last; k++)); do
  # head stops tail early on a large capture; that is not a failure.
  tail -c +$((offset + k * frame + 1)) "$tmp" | head -c "$frame" || true
  printf '\n----\n'
done
