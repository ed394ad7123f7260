#!/usr/bin/env bash
# Benchmarks of the intro, printed as a table. Builds its own trees next to
# BUILD (default: build), then measures:
#   - throughput: intro-silent with no wait between frames, piped into
#     `head -c`, against dd writing the same bytes in blocks of one frame
#     into the same kind of pipe (hyperfine); the ratio is the figure;
#   - instructions per frame (callgrind), whole frame and by stage;
#   - CPU time per minute at 50 frames a second on 80 x 25;
#   - peak resident memory, beside a C program that only sleeps.
# Usage: bench/run.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
split="$build-bench-split"   # no cross-file inlining, so stages stay apart
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine valgrind callgrind_annotate /usr/bin/time cc; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool (apt-get install hyperfine valgrind time gcc)" >&2; exit 1; }
done

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target intro intro-silent music_module >/dev/null
cmake -S "$top" -B "$split" -DCMAKE_BUILD_TYPE=Release -DINTRO_LTO=OFF -DINTRO_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g -fno-inline" >/dev/null
cmake --build "$split" -j "$(nproc)" --target intro-silent >/dev/null
bin="$build/bin"

# Answers for a custom size and a frame rate with no wait.
answers() { printf '5\n%s\n%s\n5\n2000000\n' "$1" "$2"; }
mean() { awk -F, 'NR==2 {print $2}' "$1"; }

echo "# Intro benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores"
echo
echo "## Throughput against the pipe's own limit"
echo
echo "| screen | frames | intro-silent (s) | dd, one frame a block (s) | ratio |"
echo "|---|---|---|---|---|"
for size in "80 25" "200 60" "1000 300"; do
  set -- $size
  frame=$(($1 * $2))
  frames=$((400000000 / frame))
  answers "$1" "$2" >"$work/answers"
  (cd "$bin" && hyperfine --warmup 1 --runs 7 --style none --export-csv "$work/t.csv" \
    -n intro "./intro-silent <'$work/answers' | head -c $((20000 + frames * frame)) >/dev/null" \
    -n dd "dd if=/dev/zero bs=$frame count=$frames status=none | head -c $((frames * frame)) >/dev/null" \
    >/dev/null 2>&1)
  intro=$(awk -F, '$1=="intro" {print $2}' "$work/t.csv")
  dd=$(awk -F, '$1=="dd" {print $2}' "$work/t.csv")
  awk -v s="$1 x $2" -v n="$frames" -v a="$intro" -v b="$dd" \
    'BEGIN {printf "| %s | %d | %.3f | %.3f | %.2f |\n", s, n, a, b, a / b}'
done

echo
echo "## Instructions per frame (callgrind; the difference of two runs, so start-up drops out)"
echo
count_instructions() {  # program_dir width height frames -> callgrind file
  local out="$work/cg.$2x$3.$4"
  answers "$2" "$3" | (cd "$1" && valgrind --tool=callgrind --callgrind-out-file="$out" \
    ./intro-silent 2>/dev/null | head -c $((20000 + $4 * $2 * $3)) >/dev/null) || true
  echo "$out"
}
total_of() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'; }
stage_of() {  # callgrind file, function name -> inclusive count
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" '!found && index($0, ":" f "(") && $0 !~ /=>/ {gsub(",", "", $1); print $1; found = 1}'
}
echo "| screen | per frame, shipped build | per cell | fill | logo + badge | grid | scrollers | present |"
echo "|---|---|---|---|---|---|---|---|"
cp "$bin/KUVOlogo.txt" "$split/bin/"
for size in "80 25" "200 60"; do
  set -- $size
  a=$(count_instructions "$bin" "$1" "$2" 200)
  b=$(count_instructions "$bin" "$1" "$2" 1200)
  per_frame=$(( ($(total_of "$b") - $(total_of "$a")) / 1000 ))
  sa=$(count_instructions "$split/bin" "$1" "$2" 200)
  sb=$(count_instructions "$split/bin" "$1" "$2" 1200)
  row="| $1 x $2 | $per_frame | $(awk -v p="$per_frame" -v c=$(($1 * $2)) 'BEGIN {printf "%.1f", p / c}') |"
  for f in canvas_fill canvas_put_text grid_draw scroller_draw canvas_present; do
    row="$row $(( ($(stage_of "$sb" "$f") - $(stage_of "$sa" "$f")) / 1000 )) |"
  done
  echo "$row"
done
echo
echo "(The stages are counted in a build without inlining, so they add up to more than the"
echo "shipped build's whole frame; they show where the work goes.)"

echo
echo "## CPU time per minute at 50 frames a second, 80 x 25, output to a pipe"
echo
echo "| program | user + system, per minute of running (s) |"
echo "|---|---|"
cpu_minute() {  # label, environment..., program
  local label=$1
  shift
  (cd "$bin" && printf '1\n4\n' | timeout -s INT 10 /usr/bin/time -f "%U %S" -o "$work/cpu" \
    env "$@" 2>/dev/null | cat >/dev/null) || true
  tail -n 1 "$work/cpu" | awk -v l="$label" '{printf "| %s | %.3f |\n", l, ($1 + $2) * 6}'
}
cpu_minute "intro-silent" ./intro-silent
cpu_minute "intro, this machine's sound output" ./intro
cpu_minute "intro, SDL dummy output (mixing)" SDL_AUDIODRIVER=dummy ./intro

echo
echo "## Peak resident memory"
echo
printf '#include <unistd.h>\nint main(void) { usleep(200000); return 0; }\n' >"$work/floor.c"
cc -O2 -o "$work/floor" "$work/floor.c"
peak() {  # program, width, height, environment...
  local program=$1 width=$2 height=$3
  shift 3
  (cd "$bin" && answers "$width" "$height" | /usr/bin/time -f "%M" -o "$work/rss" \
    env "$@" "./$program" 2>/dev/null | head -c $((20000 + 200 * width * height)) >/dev/null) || true
  cat "$work/rss" | tail -n 1
}
echo "| program | 80 x 25 (KiB) | 1000 x 300 (KiB) |"
echo "|---|---|---|"
/usr/bin/time -f "%M" -o "$work/rss" "$work/floor"
echo "| C program that only sleeps | $(tail -n 1 "$work/rss") | |"
echo "| intro-silent | $(peak intro-silent 80 25) | $(peak intro-silent 1000 300) |"
echo "| intro | $(peak intro 80 25 SDL_AUDIODRIVER=dummy) | $(peak intro 1000 300 SDL_AUDIODRIVER=dummy) |"
