#!/usr/bin/env bash
# Benchmarks of the song's renewal in `intro`, printed as markdown tables.
# Builds the release tree BUILD (default: build) and its test songs, starts
# PulseAudio and PipeWire servers of its own, each in a private folder and a
# session of its own (ended at exit; no other server is ever addressed), and
# measures, with bench/renewal.py reading the sound:
#   1. the beat song (a kick every 0.48 s, 3.84 s long) replaced on disk by
#      the soft beat and back, halfway through each of three passes, 16 s,
#      on PulseAudio's null sink (its monitor recorded) and SDL's disk
#      output: how far the kicks stray from 0.48 s at the changed ends and
#      elsewhere, and which song each pass was;
#   2. the beat padded with zero bytes to a 60 MiB file, and the beat that
#      jumps back to its start after every kick (an end every 0.48 s), 20 s
#      each on PulseAudio: the kicks, the processor time and the peak
#      resident memory;
#   3. a failed reload with SDL's disk output at full speed, 25 runs: how
#      long after the last frame the intro ended;
#   4. the processor time of `intro` and `intro-silent` over a minute with
#      no sound server (PulseAudio killed 2 s in), at 25 fps;
#   5. the beat song rewritten in place ten times, each time about 0.1 s
#      before one of its ends as mixed (every other end), as cp writes
#      (emptied, then 8 pieces over 200 ms), by turns the soft beat and the
#      beat, on PulseAudio's null sink and SDL's disk output side by side,
#      86 s: whether the music ever stopped, the passes heard, from which
#      end each copy was heard, and how far the kicks stray from 0.48 s;
#   6. PulseAudio (null sink) and PipeWire (with its session bus, session
#      manager and PulseAudio side) killed (SIGKILL) 3 s after the intro's
#      stream plays and started again 3 s later in the same folders, 16 s:
#      the intro's lines, when its stream and the sound were back, the
#      silent 10 ms windows after that and the intro's processor time;
#   7. the beat as an extended module padded to 60 MiB with a sample that
#      is loaded but never played, replaced whole by the soft beat padded
#      the same way halfway through the first pass, 16 s, on PulseAudio and
#      SDL's disk output: the kicks at the changed end and elsewhere, the
#      songs per pass, the processor time and the peak resident memory.
# Every server and program started here runs in a private folder and is
# ended at exit; the helpers' own children in process groups of their own,
# listed in the folder's file `groups` while they run.
# Takes about 6 and a half minutes.  Usage: bench/renewal.sh [BUILD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
py=(python3 "$top/bench/renewal.py")
cmake --build "$build" -j "$(nproc)" --target intro intro-silent make_module beat_module \
  beat-soft_module beat-jump_module >/dev/null
bin="$build/bin"
songs="$build/tests"

folders=() started=()
cleanup() {  # ends what was started here, by its process id or group, and removes the folders
  local p f group
  for p in "${started[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for f in "${folders[@]}"; do
    if [ -f "$f/groups" ]; then
      while read -r _ group; do kill -KILL -- "-$group" 2>/dev/null || true; done <"$f/groups"
    fi
    rm -rf "$f"
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

new_folder() {  # sets folder: a private one, with the logo
  folder=$(mktemp -d)
  folders+=("$folder")
  cp "$bin/KUVOlogo.txt" "$folder/"
}

start_pulseaudio() {  # folder: a server with a null sink, its socket in the folder (pid in server)
  mkdir -p "$1/run" && chmod 700 "$1/run"
  XDG_RUNTIME_DIR="$1/run" HOME="$1/run" setsid pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no -L module-null-sink -L module-native-protocol-unix \
    >"$1/pulseaudio.log" 2>&1 &
  server=$!
  started+=("$server")
  for _ in $(seq 100); do [ -S "$1/run/pulse/native" ] && return; sleep 0.1; done
  echo "pulseaudio did not start" >&2
  exit 1
}

in_server() {  # folder command...: the command, in the folder, as the server's client
  local f=$1
  shift
  (cd "$f" && exec env XDG_RUNTIME_DIR="$f/run" HOME="$f/run" \
     PULSE_SERVER="unix:$f/run/pulse/native" "$@")
}

in_server_bg() {  # folder command...: in_server in the background, the command's pid in bg
  local f=$1
  shift
  (cd "$f" && exec env XDG_RUNTIME_DIR="$f/run" HOME="$f/run" \
     PULSE_SERVER="unix:$f/run/pulse/native" "$@") &
  bg=$!
  started+=("$bg")
}

figures() {  # file written by renewal.py measure: processor time and peak memory, a table cell
  awk '{printf "%.2f s, %d KiB (%.2f x the file)", $1, $2, $2 / 61440}' "$1"
}

record() {  # folder file: records the null sink's monitor into file (pid in recorder)
  XDG_RUNTIME_DIR="$1/run" HOME="$1/run" PULSE_SERVER="unix:$1/run/pulse/native" \
    parec -d null.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=20 >"$2" &
  recorder=$!
  started+=("$recorder")
  sleep 1
}

replace_song() {  # folder song: the song in place of balon.mod, written whole
  cp "$songs/$2" "$1/.part" && mv "$1/.part" "$1/balon.mod"
}

changes() {  # folder: the soft beat, the beat, the soft beat, halfway through each pass (pid in changer)
  (sleep 1.92; replace_song "$1" beat-soft.mod; sleep 3.84; replace_song "$1" beat.mod
   sleep 3.84; replace_song "$1" beat-soft.mod) &
  changer=$!
  started+=("$changer")
}

echo "## The beat song replaced by the soft beat and back, halfway through three passes, 16 s"
echo
echo "| output | kicks | worst at a changed end, ms | worst elsewhere, ms | songs, a pass each | |"
echo "|---|---|---|---|---|---|"
new_folder
cp "$songs/beat.mod" "$folder/balon.mod"
start_pulseaudio "$folder"
record "$folder" "$folder/sound.raw"
changes "$folder"
in_server "$folder" "$bin/intro" -s 80x25 -r 25 -n 400 >/dev/null 2>&1
sleep 0.3
kill "$recorder" "$server"
wait "$recorder" "$server" "$changer" 2>/dev/null || true
"${py[@]}" kicks "PulseAudio, null sink" "$folder/sound.raw"
new_folder
cp "$songs/beat.mod" "$folder/balon.mod"
changes "$folder"
(cd "$folder" && PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=disk \
   SDL_DISKAUDIOFILE="$folder/sound.raw" "$bin/intro" -s 80x25 -r 25 -n 400 >/dev/null 2>&1)
wait "$changer" 2>/dev/null || true
"${py[@]}" kicks "SDL's disk output" "$folder/sound.raw"
echo

echo "## A 60 MiB module, PulseAudio null sink, 80 x 25, 25 fps, 20 s"
echo
echo "| module | kicks | worst at an end, ms | worst elsewhere, ms | songs | CPU s, peak RSS |"
echo "|---|---|---|---|---|---|"
new_folder
start_pulseaudio "$folder"
for kind in beat beat-jump; do
  "$build/tools/make_module" "--$kind" --size $((60 << 20)) "$folder/balon.mod"
  record "$folder" "$folder/sound.raw"
  in_server "$folder" env RENEWAL_GROUPS="$folder/groups" "${py[@]}" measure "$folder/figures" \
    "$bin/intro" -s 80x25 -r 25 -n 500 >/dev/null 2>&1
  sleep 0.3
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
  label=$([ "$kind" = beat ] && echo "the beat, an end every 3.84 s" || echo "the beat jumping back, an end every 0.48 s")
  "${py[@]}" kicks "$label" "$folder/sound.raw" "$(figures "$folder/figures")"
done
kill "$server"
wait "$server" 2>/dev/null || true
echo

echo "## A failed reload with SDL's disk output at full speed, 80 x 25, 50 fps, 250 frames"
echo
echo "| runs | said so | last frame to exit, median s | worst s | later than 0.8 s |"
echo "|---|---|---|---|---|"
"${py[@]}" late "$bin" "$songs/beat.mod" 25
echo

echo "## A minute with no sound server, 80 x 25, 25 fps"
echo
echo "| program | processor time, ms |"
echo "|---|---|"
new_folder
cp "$bin/balon.mod" "$folder/"
start_pulseaudio "$folder"
in_server_bg "$folder" "$bin/intro" -s 80x25 -r 25 >/dev/null 2>&1
with=$bg
(cd "$folder" && exec "$bin/intro-silent" -s 80x25 -r 25 >/dev/null 2>&1) &
without=$!
started+=("$without")
sleep 2
kill -KILL "$server"
wait "$server" 2>/dev/null || true  # reaped here, where the shell's word on its end is dropped
sleep 3
on_cpu() {  # pid: nanoseconds on the processor, all threads
  local total=0 t
  for t in /proc/"$1"/task/*; do total=$((total + $(cut -d' ' -f1 "$t/schedstat"))); done
  echo "$total"
}
a=$(on_cpu "$with") b=$(on_cpu "$without")
sleep 60
c=$(on_cpu "$with") d=$(on_cpu "$without")
kill "$with" "$without"
wait "$with" "$without" 2>/dev/null || true
echo "| intro | $(((c - a) / 1000000)) |"
echo "| intro-silent | $(((d - b) / 1000000)) |"
echo

echo "## A module rewritten in place at a song's end, 10 times, 80 x 25, 25 fps, 86 s"
echo
echo "| output | copies | \"Music stopped\" said | songs, a pass each | copies heard from the end they came before / the one after / later or never | copy began before the end as mixed, s | worst at an end, ms | worst elsewhere, ms |"
echo "|---|---|---|---|---|---|---|---|"
# Both outputs at once, each with its own folder (and server), every process
# started from here so that the exit ends it.
new_folder
pulse_folder=$folder
cp "$songs/beat.mod" "$pulse_folder/balon.mod"
start_pulseaudio "$pulse_folder"
pulse_server=$server
record "$pulse_folder" "$pulse_folder/sound.raw"
in_server_bg "$pulse_folder" "${py[@]}" rewrite "$pulse_folder/sound.raw" "$pulse_folder" \
  "$songs" pulse "$pulse_folder/copies" 10
pulse_rewriter=$bg
in_server_bg "$pulse_folder" "$bin/intro" -s 80x25 -r 25 -n 2150 >/dev/null 2>"$pulse_folder/err"
pulse_intro=$bg
new_folder
sdl_folder=$folder
cp "$songs/beat.mod" "$sdl_folder/balon.mod"
"${py[@]}" rewrite "$sdl_folder/sound.raw" "$sdl_folder" "$songs" 0 "$sdl_folder/copies" 10 &
sdl_rewriter=$!
(cd "$sdl_folder" && exec env PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=disk \
   SDL_DISKAUDIOFILE="$sdl_folder/sound.raw" \
   "$bin/intro" -s 80x25 -r 25 -n 2150 >/dev/null 2>"$sdl_folder/err") &
sdl_intro=$!
started+=("$sdl_rewriter" "$sdl_intro")
wait "$pulse_intro" "$sdl_intro" || true
sleep 0.3
kill "$recorder" "$pulse_server" "$pulse_rewriter" "$sdl_rewriter" 2>/dev/null || true
wait "$recorder" "$pulse_server" "$pulse_rewriter" "$sdl_rewriter" 2>/dev/null || true
"${py[@]}" copies "PulseAudio, null sink" "$pulse_folder/sound.raw" "$pulse_folder/copies" \
  "$pulse_folder/err"
"${py[@]}" copies "SDL's disk output" "$sdl_folder/sound.raw" "$sdl_folder/copies" "$sdl_folder/err"
echo

echo "## A sound server killed and started again, 80 x 25, 25 fps, 16 s"
echo
echo "| server | the intro's lines on stderr | its stream in the new server, s after its start | first sound, s | first bytes recorded, s | silent 10 ms windows after it | processor time, s |"
echo "|---|---|---|---|---|---|---|"
for kind in pulseaudio pipewire; do
  new_folder
  RENEWAL_GROUPS="$folder/groups" "${py[@]}" comeback "$kind" "$bin" "$folder" &
  started+=("$!")
  wait "$!" || true
done
echo

echo "## A changed 60 MiB module with sample data, 80 x 25, 25 fps, 16 s"
echo
echo "| output | kicks | worst at the changed end, ms | worst elsewhere, ms | songs, a pass each | processor time, peak resident memory |"
echo "|---|---|---|---|---|---|"
new_folder
padded=$folder
"$build/tools/make_module" --beat --noise-padding --size $((60 << 20)) "$padded/beat.xm"
"$build/tools/make_module" --beat --soft --noise-padding --size $((60 << 20)) "$padded/beat-soft.xm"
for output in pulse sdl; do
  new_folder
  cp "$padded/beat.xm" "$folder/balon.mod"
  if [ "$output" = pulse ]; then
    start_pulseaudio "$folder"
    record "$folder" "$folder/sound.raw"
    "${py[@]}" replace "$folder/sound.raw" "$folder" "$padded/beat-soft.xm" 1.92 &
    replacer=$!
    started+=("$replacer")
    in_server "$folder" env RENEWAL_GROUPS="$folder/groups" "${py[@]}" measure "$folder/figures" \
      "$bin/intro" -s 80x25 -r 25 -n 400 >/dev/null 2>&1
    sleep 0.3
    kill "$recorder" "$server" "$replacer" 2>/dev/null || true
    wait "$recorder" "$server" "$replacer" 2>/dev/null || true
    label="PulseAudio, null sink"
  else
    "${py[@]}" replace "$folder/sound.raw" "$folder" "$padded/beat-soft.xm" 1.92 &
    replacer=$!
    started+=("$replacer")
    (cd "$folder" && PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=disk \
       SDL_DISKAUDIOFILE="$folder/sound.raw" RENEWAL_GROUPS="$folder/groups" \
       "${py[@]}" measure "$folder/figures" "$bin/intro" -s 80x25 -r 25 -n 400 >/dev/null 2>&1)
    kill "$replacer" 2>/dev/null || true
    wait "$replacer" 2>/dev/null || true
    label="SDL's disk output"
  fi
  "${py[@]}" kicks --changed=1 "$label" "$folder/sound.raw" "$(figures "$folder/figures")"
done
