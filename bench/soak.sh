#!/usr/bin/env bash
# Soak: a million frames of intro-silent at 80 x 25 with no wait between them,
# resident memory read after the first thousand frames and after the last.
# The two must be equal: the frame loop allocates nothing.
# Usage: bench/soak.sh [BUILD]   (default: build; run `make` first)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath -m "${1:-$top/build}")/bin
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
frame=2000
mkfifo "$work/frames"
(cd "$bin" && printf '1\n5\n2000000\n' | exec ./intro-silent >"$work/frames") &
pid=$!
exec 3<"$work/frames"
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
head -c $((1000 * frame)) <&3 >/dev/null
start=$(rss)
started=$(date +%s.%N)
head -c $((999000 * frame)) <&3 >/dev/null
end=$(rss)
seconds=$(awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN {printf "%.1f", a - b}')
echo "| frames | resident after 1,000 (KiB) | after 1,000,000 (KiB) | seconds |"
echo "|---|---|---|---|"
echo "| 1000000 | $start | $end | $seconds |"
[ "$start" = "$end" ] || { echo "soak: resident memory grew" >&2; exit 1; }
