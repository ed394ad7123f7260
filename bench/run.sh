#!/usr/bin/env bash
# Benchmarks of the intro, printed as markdown tables. Builds its own trees
# next to BUILD (default: build) and the floor program (bench/floor.c: ready-
# made frames of the same size, one write(2) each, nothing composed), then
# measures:
#   - time against the floor: intro-silent with no wait between frames and
#     the floor, each piped into `head -c`, writer and reader pinned to the
#     same core (stable to a few percent; on two cores results move by 2x);
#   - instructions per frame (callgrind, the difference of two runs, so
#     start-up drops out), whole frame and by stage;
#   - CPU time per minute and peak resident memory at 25 and 50 frames a
#     second, intro-silent and the floor side by side in the same run;
#   - peak resident memory with no wait, 80 x 25 and 1000 x 300.
# Usage: bench/run.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
split="$build-bench-split"   # no inlining across files, so the stages stay apart
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in hyperfine valgrind callgrind_annotate taskset cc; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool (apt-get install hyperfine valgrind gcc util-linux)" >&2; exit 1; }
done

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target intro-silent >/dev/null
cmake -S "$top" -B "$split" -DCMAKE_BUILD_TYPE=Release -DINTRO_LTO=OFF -DINTRO_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" >/dev/null
cmake --build "$split" -j "$(nproc)" --target intro-silent >/dev/null
bin="$build/bin"
cp "$bin/KUVOlogo.txt" "$split/bin/"
cc -O2 -o "$work/floor" "$top/bench/floor.c"

# Answers for a custom size and a frame rate (2000000: no wait).
answers() { printf '5\n%s\n%s\n5\n%s\n' "$1" "$2" "${3:-2000000}"; }
# More than the banner and the dialogue print before the first frame.
prelude=4096

echo "# Intro benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores"
echo
echo "## Time against the floor, writer and reader on the same core"
echo
echo "| screen | frames | floor (s) | intro-silent (s) | ratio |"
echo "|---|---|---|---|---|"
for run in "80 25 100000" "200 60 20000" "1000 300 2000"; do
  set -- $run
  bytes=$(($1 * $2 * $3))
  answers "$1" "$2" >"$work/answers"
  (cd "$bin" && hyperfine --warmup 1 --runs 10 --style none --export-csv "$work/t.csv" \
    -n floor "taskset -c 0 '$work/floor' $1 $2 | taskset -c 0 head -c $bytes >/dev/null" \
    -n intro "taskset -c 0 ./intro-silent <'$work/answers' | taskset -c 0 head -c $((prelude + bytes)) >/dev/null" \
    >/dev/null 2>&1)
  # The median of the runs: one slow run on a shared machine moves a mean.
  floor=$(awk -F, '$1=="floor" {print $4}' "$work/t.csv")
  intro=$(awk -F, '$1=="intro" {print $4}' "$work/t.csv")
  awk -v s="$1 x $2" -v n="$3" -v a="$floor" -v b="$intro" \
    'BEGIN {printf "| %s | %d | %.3f | %.3f | %.2f |\n", s, n, a, b, b / a}'
done
echo
echo "(Median of 10 runs each.)"

echo
echo "## Instructions per frame (callgrind; the difference of two runs, so start-up drops out)"
echo
count_instructions() {  # program_dir width height frames -> callgrind file
  local out="$work/cg.$2x$3.$4"
  answers "$2" "$3" | (cd "$1" && valgrind --tool=callgrind --callgrind-out-file="$out" \
    ./intro-silent 2>/dev/null | head -c $((prelude + $4 * $2 * $3)) >/dev/null) || true
  echo "$out"
}
total_of() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'; }
stage_of() {  # callgrind file, function name -> inclusive count
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" '!found && index($0, ":" f "(") && $0 !~ /=>/ {gsub(",", "", $1); print $1; found = 1}'
}
echo "| screen | per frame, shipped build | per cell | fill | logo + badge | grid | scrollers | present |"
echo "|---|---|---|---|---|---|---|---|"
for run in "80 25 200 1200" "200 60 200 1200" "1000 300 20 120"; do
  set -- $run
  frames=$(($4 - $3))
  a=$(count_instructions "$bin" "$1" "$2" "$3")
  b=$(count_instructions "$bin" "$1" "$2" "$4")
  per_frame=$(( ($(total_of "$b") - $(total_of "$a")) / frames ))
  sa=$(count_instructions "$split/bin" "$1" "$2" "$3")
  sb=$(count_instructions "$split/bin" "$1" "$2" "$4")
  row="| $1 x $2 | $per_frame | $(awk -v p="$per_frame" -v c=$(($1 * $2)) 'BEGIN {printf "%.2f", p / c}') |"
  for f in canvas_fill canvas_put_text grid_draw scroller_draw canvas_present; do
    row="$row $(( ($(stage_of "$sb" "$f") - $(stage_of "$sa" "$f")) / frames )) |"
  done
  echo "$row"
done
echo
echo "(The stages are counted in a build that inlines nothing across files, so each stage"
echo "stays a call of its own; they add up to a little more than the shipped build's whole"
echo "frame. Present includes the C library's part: the flush and the write.)"

echo
echo "## CPU time per minute and peak memory at a real rate, 80 x 25, output to a pipe"
echo
echo "| frames a second | floor, CPU s a minute | intro-silent, CPU s a minute | floor, peak KiB | intro-silent, peak KiB |"
echo "|---|---|---|---|---|"
seconds=20
for fps in 25 50; do
  # Both run at once for the same time; the CPU time is the kernel's count
  # of time on a processor (nanoseconds, /proc/PID/schedstat), read just
  # before each is stopped.
  answers 80 25 "$fps" >"$work/answers"
  "$work/floor" 80 25 "$fps" > >(cat >/dev/null) &
  floor_pid=$!
  (cd "$bin" && exec ./intro-silent <"$work/answers" > >(cat >/dev/null)) &
  intro_pid=$!
  pids=("$floor_pid" "$intro_pid")
  sleep "$seconds"
  cpu() { awk -v s="$seconds" '{printf "%.3f", $1 / 1e9 * 60 / s}' "/proc/$1/schedstat"; }
  hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
  row="| $fps | $(cpu "$floor_pid") | $(cpu "$intro_pid") | $(hwm "$floor_pid") | $(hwm "$intro_pid") |"
  kill "$floor_pid" "$intro_pid"
  wait "$floor_pid" "$intro_pid" 2>/dev/null || true
  pids=()
  echo "$row"
done
echo
echo "(Each figure is the time the kernel counted on a processor during $seconds s of running,"
echo "scaled to a minute; the dialogue and start-up are inside it.)"

echo
echo "## Peak resident memory, no wait between frames"
echo
mkfifo "$work/fifo"
peak() {  # input file, command... -> VmHWM in KiB after 200 frames
  local input=$1
  shift
  "$@" <"$input" >"$work/fifo" &
  local pid=$!
  pids=("$pid")
  exec 3<"$work/fifo"
  head -c $((prelude + 200 * frame)) <&3 >/dev/null
  awk '/^VmHWM/ {print $2}' "/proc/$pid/status"
  kill "$pid"
  exec 3<&-
  wait "$pid" 2>/dev/null || true
  pids=()
}
echo "| program | 80 x 25 (KiB) | 1000 x 300 (KiB) |"
echo "|---|---|---|"
row_floor="| floor |"
row_intro="| intro-silent |"
for size in "80 25" "1000 300"; do
  set -- $size
  frame=$(($1 * $2))
  answers "$1" "$2" >"$work/answers"
  row_floor="$row_floor $(peak /dev/null "$work/floor" "$1" "$2") |"
  row_intro="$row_intro $(cd "$bin" && peak "$work/answers" ./intro-silent) |"
done
echo "$row_floor"
echo "$row_intro"
