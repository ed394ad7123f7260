#!/usr/bin/env bash
# Sound benchmarks of `intro`, printed as markdown tables. Builds the release
# tree BUILD (default: build), starts sound servers of its own, each in a
# private folder and a process group of its own (ended at exit, and no other
# server is ever addressed), and measures with bench/sound.py, which reads
# the programs' standard output itself and notes the time of each read:
#   1. PulseAudio's null sink at 10, 25 and 50 frames a second, 80 x 25, 10 s
#      each: the waits between frames, the rate and its error, for `intro`
#      with and without a recorder on the sink's monitor (a recording client
#      changes the null sink's timing) and for `intro-silent`; from the
#      recording (parec, started first and waited for until it delivers),
#      when the sound begins after the first frame and the silent 10 ms
#      windows from then to the last frame;
#   2. the same at 25 frames a second on PipeWire through its PulseAudio
#      side, started as a desktop does, at its own cycle and at a forced
#      quantum of 4096;
#   3. a PulseAudio server stopped (SIGSTOP) 3 s after the start for 3 s, and
#      one killed (SIGKILL): the frames while it is stopped or after it died,
#      when the sound comes back, the program's exit status;
#   4. the ALSA output, written through a file plugin into a FIFO
#      that is drained at the real-time rate, 60 s of the short test song: the
#      frame rate, the time the FIFO was found empty, the bytes drained;
#   5. the CPU time a minute of `intro` and `intro-silent`, both at once,
#      25 frames a second, 20 s, on PulseAudio's null sink;
#   6. a sound card with a crystal of its own: PulseAudio whose only sink is
#      a FIFO, drained at 1.02 and 0.98 times the real-time rate, 60 s each:
#      the silent 10 ms windows from 2 s on, resident memory at the start and
#      the end, the sound queued in the server, the bytes drained of due;
#   7. the same at 1.001 and 0.999, 10 minutes each (skip it with --tables);
#   8. the beat test song (a kick every 0.48 s, 3.84 s long) for 21 s on
#      PulseAudio, PipeWire and SDL's disk output: how far the intervals
#      between kicks stray from 0.48 s, across a restart and elsewhere;
#   9. the ALSA output through ALSA's PulseAudio plugin against its
#      PulseAudio output, 10 s each: CPU time and silent windows.
# A table whose server is not installed is skipped with a line saying so.
# Takes about 10 minutes, and 20 more with table 7.
# Usage: bench/sound.sh [--bin DIR] [--tables LIST] [BUILD]
#   --bin DIR      measure the programs in DIR (with their data files beside
#                  them) instead of BUILD/bin
#   --tables LIST  only these tables, for example 1,3,5 (all but the long
#                  table 7: 1,2,3,4,5,6,8,9)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=""
tables="1,2,3,4,5,6,7,8,9"
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$(realpath "$2"); shift 2 ;;
    --tables) tables=$2; shift 2 ;;
    -*) echo "usage: bench/sound.sh [--bin DIR] [--tables LIST] [BUILD]" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=$(realpath -m "${1:-$top/build}")
want() { [[ ",$tables," == *",$1,"* ]]; }

folders=()  # private folders made here
groups=()   # process groups of the servers started here
stop_servers() {  # ends the servers started here, newest first
  local i g
  for ((i = ${#groups[@]} - 1; i >= 0; i--)); do
    g=${groups[i]}
    kill -TERM -- "-$g" 2>/dev/null || true
    kill -CONT -- "-$g" 2>/dev/null || true  # a stopped server acts on SIGTERM once it goes on
    for _ in $(seq 40); do kill -0 -- "-$g" 2>/dev/null || break; sleep 0.05; done
    kill -KILL -- "-$g" 2>/dev/null || true
  done
  groups=()
}
cleanup() {
  # The helper ends the programs it started.
  if [ -n "${helper_pid:-}" ]; then kill -TERM "$helper_pid" 2>/dev/null || true; fi
  stop_servers
  rm -rf "${folders[@]}"
}
trap cleanup EXIT

for tool in cmake python3; do
  command -v "$tool" >/dev/null || { echo "bench: needs $tool" >&2; exit 1; }
done
# The interpreter itself: the servers' and programs' environment is emptied.
python=$(python3 -c 'import sys; print(sys.executable)')
helper="$top/bench/sound.py"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target intro intro-silent short_module beat_module >/dev/null
bin=${bin:-$build/bin}
short="$build/tests/short.mod"
beat="$build/tests/beat.mod"

new_folder() {  # sets folder: a private one (mktemp makes it mode 700)
  folder=$(mktemp -d -t intro-sound.XXXXXX)
  folders+=("$folder")
  mkdir -m 700 "$folder/config" "$folder/state" "$folder/data"
}
# The environment of a server's folder, nothing inherited but PATH: no other
# server can be reached from it.
environment() {  # folder -> the environment, a line each
  printf '%s\n' "PATH=$PATH" "HOME=$1" "XDG_RUNTIME_DIR=$1" "XDG_CONFIG_HOME=$1/config" \
    "XDG_STATE_HOME=$1/state" "XDG_DATA_HOME=$1/data" "DBUS_SESSION_BUS_ADDRESS=unix:path=$1/bus" \
    "PULSE_SERVER=unix:$1/pulse/native"
}
private() {  # folder command... : runs the command in the folder's environment
  local -a vars
  mapfile -t vars < <(environment "$1")
  shift
  env -i "${vars[@]}" "$@"
}
daemon() {  # folder name command... : starts a server in a session of its own
  local run=$1 name=$2
  local -a vars
  mapfile -t vars < <(environment "$run")
  shift 2
  # A simple command in the background, not a process group leader (no job
  # control here): env and setsid run in the same process, so $! is the
  # server and its new process group.
  env -i "${vars[@]}" setsid "$@" >"$run/$name.log" 2>&1 </dev/null &
  local pid=$! _
  groups+=("$pid")
  disown "$pid"  # reaped without a word, a killed one too
  for _ in $(seq 40); do
    [ "$(ps -o pgid= -p "$pid" | tr -d ' ')" = "$pid" ] && return 0
    sleep 0.05
  done
  echo "bench: $name did not get a process group of its own" >&2
  exit 1
}
wait_for() {  # path: waits up to 10 s for it to exist
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.05; done
  return 1
}
wait_until() {  # folder command...: up to 10 s for the command to succeed
  local run=$1
  shift
  for _ in $(seq 100); do private "$run" "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

did_not_start() {  # name: says so with the servers' logs, and ends
  echo "bench: $1 did not start" >&2
  tail -n 20 "$run"/*.log >&2
  exit 1
}
# PulseAudio with a null sink; sets run (its folder) and server (its pid).
start_pulseaudio() {
  new_folder
  run=$folder
  daemon "$run" pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-null-sink -L module-native-protocol-unix
  server=${groups[-1]}
  if ! { wait_for "$run/pulse/native" && wait_until "$run" pactl info; }; then
    did_not_start pulseaudio
  fi
}
# PulseAudio whose only sink writes into the FIFO $run/card, which a card
# of the measurement's own drains; sets run and server.
start_pulseaudio_card() {
  new_folder
  run=$folder
  mkfifo -m 600 "$run/card"
  daemon "$run" pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-pipe-sink file=$run/card format=s16le rate=44100 channels=2" \
    -L module-native-protocol-unix
  server=${groups[-1]}
  if ! { wait_for "$run/pulse/native" && wait_until "$run" pactl info; }; then
    did_not_start pulseaudio
  fi
}
# PipeWire as a desktop starts it: the session bus, the server, its session
# manager and its PulseAudio side; sets run. Its sink is the default sink.
start_pipewire() {
  new_folder
  run=$folder
  daemon "$run" dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus"
  wait_for "$run/bus" || did_not_start dbus
  daemon "$run" pipewire pipewire
  wait_for "$run/pipewire-0" || did_not_start pipewire
  daemon "$run" wireplumber wireplumber
  daemon "$run" pipewire-pulse pipewire-pulse
  # The null sink comes once the session manager has made it.
  if ! { wait_for "$run/pulse/native" && wait_until "$run" sh -c 'pactl get-default-sink | grep -q .'; }; then
    did_not_start pipewire
  fi
}
installed() { for c in "$@"; do command -v "$c" >/dev/null || return 1; done; }

# What the programs print before their first frame, measured once: the
# banner; `intro` runs on a null ALSA device for it.
new_folder
alsa_home=$folder
echo 'pcm.!default { type null }' >"$alsa_home/.asoundrc"
banner_of() {
  (cd "$bin" && private "$alsa_home" env PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=none \
    ALSOFT_DRIVERS=none "./$1" -s 80x25 -r 1000 -n 1 2>/dev/null | wc -c | awk '{print $1 - 2000}')
}
banner_intro=$(banner_of intro)
banner_silent=$(banner_of intro-silent)
new_folder
rows=$folder/row
# Runs bench/sound.py in a folder's environment and prints a table row of its
# figures after the label. In the background, so that the trap can end it.
measure() {  # folder directory label [VAR=VALUE...] command args...
  local -a vars
  mapfile -t vars < <(environment "$1")
  local directory=$2 label=$3
  shift 3
  (cd "$directory" && exec env -i "${vars[@]}" "$@") >"$rows" &
  helper_pid=$!
  wait "$helper_pid" || true
  helper_pid=""
  echo "| $label | $(cat "$rows") |"
}
helper_pid=""
py=("$python" "$helper")

echo "# Sound benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Programs: \`$bin\`"
frame_header='| waits min / median / max (ms) | outside [P/2, 1.5 P + 20 ms] | rate | error (%) | sound begins after the first frame (s) | silent 10 ms windows |'
frame_rule='|---|---|---|---|---|---|'
quiet=64  # as bench/sound.py counts silence: the loudest sample of a window

if want 1; then
  echo
  echo "## PulseAudio, null sink, 80 x 25, 10 s"
  echo
  if installed pulseaudio parec pactl; then
    start_pulseaudio
    echo "| fps | program | recorder $frame_header"
    echo "|---|---|---$frame_rule"
    for rate in 10 25 50; do
      measure "$run" "$bin" "$rate | intro | yes" "${py[@]}" frames "$banner_intro" "$rate" 10 null.monitor ./intro
      measure "$run" "$bin" "$rate | intro | no" "${py[@]}" frames "$banner_intro" "$rate" 10 - ./intro
      measure "$run" "$bin" "$rate | intro-silent | no" "${py[@]}" frames "$banner_silent" "$rate" 10 - ./intro-silent
    done
    stop_servers
    echo
    echo "(A frame has arrived with the read that brought its last byte; the waits run from the"
    echo "first frame on. The sound begins when the first 10 ms window louder than $quiet arrives"
    echo "from the monitor; a silent window is one of $quiet or less, counted up to the last frame.)"
  else
    echo "(Skipped: pulseaudio, parec or pactl is not installed.)"
  fi
fi

if want 2; then
  echo
  echo "## PipeWire through its PulseAudio side, default sink, 80 x 25, 25 fps, 10 s"
  echo
  if installed dbus-daemon pipewire wireplumber pipewire-pulse pw-metadata parec pactl; then
    start_pipewire
    echo "| quantum | program | recorder $frame_header"
    echo "|---|---|---$frame_rule"
    for quantum in default 4096; do
      if [ "$quantum" != default ]; then
        private "$run" pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
      fi
      measure "$run" "$bin" "$quantum | intro | yes" "${py[@]}" frames "$banner_intro" 25 10 @DEFAULT_MONITOR@ ./intro
      measure "$run" "$bin" "$quantum | intro | no" "${py[@]}" frames "$banner_intro" 25 10 - ./intro
      measure "$run" "$bin" "$quantum | intro-silent | no" "${py[@]}" frames "$banner_silent" 25 10 - ./intro-silent
    done
    stop_servers
  else
    echo "(Skipped: PipeWire, WirePlumber, pipewire-pulse, dbus-daemon or pulseaudio-utils is not installed.)"
  fi
fi

if want 3; then
  echo
  echo "## A PulseAudio server stopped 3 s after the start for 3 s, or killed, 80 x 25, 25 fps, 10 s"
  echo
  if installed pulseaudio parec pactl; then
    echo "| server | frames in the 3 s after the signal, of due | longest wait (ms) | sound back after SIGCONT (s) | silent 10 ms windows from then | frames after the signal, of due | exit status |"
    echo "|---|---|---|---|---|---|---|"
    for how in stop kill; do
      start_pulseaudio
      label=$([ "$how" = stop ] && echo "stopped (SIGSTOP), 3 s" || echo "killed (SIGKILL)")
      measure "$run" "$bin" "$label" "${py[@]}" stop "$banner_intro" "$server" "$how" null.monitor ./intro
      stop_servers
    done
    echo
    echo "(Each on a new server. Due: 3 s of frames, and the frames left to print after the kill."
    echo "At SIGCONT the null sink delivers at once what it held, so the sound counts as back with"
    echo "the first loud window arriving more than 0.2 s after it.)"
  else
    echo "(Skipped: pulseaudio, parec or pactl is not installed.)"
  fi
fi

if want 4; then
  echo
  echo "## The ALSA output into a FIFO drained in real time, short song, 80 x 25, 25 fps, 60 s"
  echo
  if [ -f "$short" ]; then
    new_folder
    home=$folder
    mkfifo -m 600 "$home/sound.wav"
    echo "pcm.!default { type file; slave.pcm \"null\"; file \"$home/sound.wav\"; format \"wav\" }" \
      >"$home/.asoundrc"
    cp "$bin/KUVOlogo.txt" "$home/"
    cp "$short" "$home/balon.mod"
    echo "| fps | rate | error (%) | starved after the first second (s) | bytes drained, of real time | s from the first byte to the last frame |"
    echo "|---|---|---|---|---|---|"
    # Every other output is made to fail, so libmikmod comes to ALSA; the
    # song is found in the current folder.
    measure "$home" "$home" 25 PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=nonexistent \
      ALSOFT_DRIVERS=nonexistent "${py[@]}" alsa "$banner_intro" "$home/sound.wav" 60 "$bin/intro"
    echo
    echo "(The reader plays as a device with a 10 ms period: it takes the next 10 ms as soon as it"
    echo "has played what it had, and counts the time it then finds the FIFO empty.)"
  else
    echo "(Skipped: the short test song $short was not built.)"
  fi
fi

if want 5; then
  echo
  echo "## CPU time, PulseAudio null sink, 80 x 25, 25 fps, 20 s, output to /dev/null"
  echo
  if installed pulseaudio pactl; then
    start_pulseaudio
    echo "| fps | intro, CPU s a minute | intro-silent, CPU s a minute | intro, peak KiB | intro-silent, peak KiB |"
    echo "|---|---|---|---|---|"
    measure "$run" "$bin" 25 "${py[@]}" cpu 20 ./intro ./intro-silent
    stop_servers
    echo
    echo "(Both at once; user + system time of all threads, as the kernel counted it when each"
    echo "ended, scaled to a minute; start-up is inside it.)"
  else
    echo "(Skipped: pulseaudio or pactl is not installed.)"
  fi
fi

card_table() {  # title seconds factor...
  local title=$1 seconds=$2 factor
  shift 2
  echo
  echo "## $title"
  echo
  if installed pulseaudio pactl; then
    echo "| card's rate | silent 10 ms windows from 2 s on | resident KiB at 2 s / at the end | queued in the server at the end (ms) | bytes drained, of due |"
    echo "|---|---|---|---|---|"
    for factor in "$@"; do
      start_pulseaudio_card
      measure "$run" "$bin" "$factor" "${py[@]}" card "$banner_intro" "$run/card" "$factor" "$seconds" ./intro
      stop_servers
    done
    echo
    echo "(Each on a new server. The card drains 10 ms at a time on absolute deadlines, from its"
    echo "first byte on, catching up after a late wake-up; the pipe holds a third of a second.)"
  else
    echo "(Skipped: pulseaudio or pactl is not installed.)"
  fi
}

if want 6; then
  card_table "A card with a crystal of its own, PulseAudio pipe sink, 80 x 25, 25 fps, 60 s" 60 1.02 0.98
fi
if want 7; then
  card_table "The same, 10 minutes each" 600 1.001 0.999
fi

if want 8; then
  echo
  echo "## The beat test song's kicks, 0.48 s apart, across restarts, 80 x 25, 25 fps, 21 s"
  echo
  new_folder
  songs=$folder
  cp "$bin/KUVOlogo.txt" "$songs/"
  cp "$beat" "$songs/balon.mod"
  echo "| output | kicks | across a restart, min / max deviation (ms) | elsewhere, min / max (ms) | intervals more than 10 ms off |"
  echo "|---|---|---|---|---|"
  if installed pulseaudio parec pactl; then
    start_pulseaudio
    measure "$run" "$songs" "PulseAudio, null sink" "${py[@]}" beats "$banner_intro" 21 null.monitor "$bin/intro"
    stop_servers
  else
    echo "| PulseAudio | skipped: not installed | | | |"
  fi
  if installed dbus-daemon pipewire wireplumber pipewire-pulse parec pactl; then
    start_pipewire
    measure "$run" "$songs" "PipeWire" "${py[@]}" beats "$banner_intro" 21 @DEFAULT_MONITOR@ "$bin/intro"
    stop_servers
  else
    echo "| PipeWire | skipped: not installed | | | |"
  fi
  measure "$songs" "$songs" "SDL, disk" PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=disk \
    SDL_DISKAUDIOFILE="$songs/sound.raw" "${py[@]}" beats "$banner_intro" 21 "file:$songs/sound.raw" "$bin/intro"
  echo
  echo "(A kick begins with the first sample louder than 1000 after 100 ms without one, exact to"
  echo "the sample; the song starts with a kick, so every eighth interval spans a restart. The"
  echo "first interval is left out.)"
fi

if want 9; then
  echo
  echo "## The ALSA output through ALSA's PulseAudio plugin, 80 x 25, 25 fps, 10 s"
  echo
  if installed pulseaudio parec pactl && ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1; then
    start_pulseaudio
    device="{ type pulse; server \"unix:$run/pulse/native\" }"
    printf 'pcm.!default %s\nctl.!default %s\n' "$device" "$device" >"$run/.asoundrc"
    echo "| output | user CPU s | system CPU s | silent 10 ms windows |"
    echo "|---|---|---|---|"
    measure "$run" "$bin" "PulseAudio" "${py[@]}" cpu1 "$banner_intro" 10 null.monitor ./intro
    # Only the program's outputs are steered away: the recorder needs the server.
    measure "$run" "$bin" "ALSA, pulse plugin" "${py[@]}" cpu1 "$banner_intro" 10 null.monitor \
      env PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=nonexistent ALSOFT_DRIVERS=nonexistent ./intro
    stop_servers
    echo
    echo "(The same server and null sink for both, recorded from its monitor; the ALSA run has"
    echo "every other output made to fail.)"
  else
    echo "(Skipped: pulseaudio, parec, pactl or ALSA's PulseAudio plugin (libasound2-plugins) is not installed.)"
  fi
fi
