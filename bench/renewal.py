#!/usr/bin/env python3
"""Measurements for bench/renewal.sh, each printed as one markdown table row.

  renewal.py kicks    [--changed=END] LABEL SOUND.raw [EXTRA]
                                                the kicks of a beat song
  renewal.py late     BIN BEAT.mod RUNS         a failed reload at full speed
  renewal.py rewrite  SOUND.raw FOLDER SONGS AHEAD LOG COPIES
                                                rewrites balon.mod in place
  renewal.py copies   LABEL SOUND.raw LOG ERR   what those copies did
  renewal.py replace  SOUND.raw FOLDER SONG SECONDS
                                                replaces balon.mod whole
  renewal.py measure  OUT PROGRAM [ARG...]      a program's processor time
                                                and peak resident memory
  renewal.py comeback pulseaudio|pipewire BIN FOLDER
                                                a sound server killed and
                                                started again

kicks: SOUND.raw is 16-bit stereo at 44.1 kHz; a kick is the first sample
louder than 1000 after 0.1 s of quiet. The row gives the kicks heard (up to
1.5 s before the end, where a server drops what it holds), how far the
intervals stray from 0.48 s, those across the song's ends (every eighth)
and the others, and which song each pass was: L a kick louder than 8000,
s a soft one. EXTRA is printed in a last column. With --changed=END only
the interval across that end (the first end is 1) counts as a changed end,
the others among the rest.

late: `intro` at 50 fps for 250 frames with SDL's disk output mixing as fast
as it can, the module replaced by text half a second in, RUNS times: how
long after the last frame the program ended, and how many runs ended more
than 0.8 s after it (a player abandoned after a second).

rewrite: COPIES times, about 0.1 s before every other end of the song as
mixed (ends 1, 3, 5, ...), rewrites FOLDER/balon.mod in place as cp does,
by turns with SONGS/beat-soft.mod and SONGS/beat.mod: opened with O_TRUNC,
then written in 8 pieces over 200 ms. The ends are counted from the first
kick in SOUND.raw, the sound heard as it is written; the player mixes AHEAD
seconds ahead of it ("pulse": the stream's queue in the server, as pactl
tells it before each copy). LOG gets a line a copy: its number, the end,
the song (s or L), the mixing ahead in s, and the frames heard when the
copy began and at the end.

copies: the row of such a run: the copies, whether "Music stopped" was
ever said in ERR (how often, and the first such line), the passes heard,
how many copies were heard from the end they came before, from the one
after, later or never, how long before the end as mixed the copies began,
and the worst intervals off 0.48 s at the ends and elsewhere.

replace: SECONDS after the first kick heard in SOUND.raw, SONG written to
FOLDER/.part, which is then renamed over FOLDER/balon.mod.

measure: runs PROGRAM and writes to OUT its processor time in s and its
peak resident memory in KiB (what the kernel counts for it as VmHWM);
exits as it did.

comeback: `intro` at 25 fps, 80 x 25, 16 s, balon.mod of BIN, on a server
started here in FOLDER (its runtime folders there, mode 700): PulseAudio
with a null sink, or PipeWire with its session bus, session manager and
PulseAudio side. Three seconds after the intro's stream plays, the sound
daemons are killed (SIGKILL), and three seconds later started again in
the same folders, the new server's monitor recorded from then on. The row
gives the intro's lines on stderr, the seconds from the new start to the
intro's stream in the new server (pactl, every 50 ms), to the first sound
and to the recording's first bytes (a PulseAudio null sink delivers its
first block two seconds after its start, whatever plays), the silent
10 ms windows after it, up to half a second before the last frame, and the
intro's processor time.

The programs that measure and comeback start run in process groups of their
own, listed (a name and the group a line) while they run in the file that
the environment's RENEWAL_GROUPS names, for the caller to end should this
program die first.
"""
import array
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from sound import QUIET, queued_seconds, windows_of  # this folder's sound.py

RATE = 44100
BEAT = 21168  # 0.48 s in frames


def samples(path):
    data = open(path, "rb").read()
    sound = array.array("h")
    sound.frombytes(data[: len(data) // 4 * 4])
    return sound


def onsets(sound, level=1000, quiet=RATE // 10):
    found, run = [], quiet
    for frame in range(len(sound) // 2):
        if max(abs(sound[2 * frame]), abs(sound[2 * frame + 1])) > level:
            if run >= quiet:
                found.append(frame)
            run = 0
        else:
            run += 1
    return found


def beats(sound):
    """The kicks heard (up to 1.5 s before the end, where a server drops
    what it holds), each L or s, and the intervals off 0.48 s in ms, each
    with the number of the kick it ends."""
    heard = len(sound) // 2 - RATE * 3 // 2
    found = [f for f in onsets(sound) if f < heard]
    off = [(i, (found[i] - found[i - 1] - BEAT) * 1000 / RATE) for i in range(2, len(found))]
    songs = "".join(
        "L" if max(abs(v) for v in sound[2 * f : 2 * f + 2646]) > 8000 else "s" for f in found
    )
    return found, songs, off


def passes_of(songs):
    return " ".join(songs[i : i + 8] for i in range(0, len(songs), 8))


def worst(xs):
    return "%.2f" % max(xs) if xs else "-"


def kicks(label, path, extra="", changed=None):
    found, songs, off = beats(samples(path))
    at_end = lambda i: i == 8 * changed if changed else i % 8 == 0
    at_ends = [abs(x) for i, x in off if at_end(i)]
    others = [abs(x) for i, x in off if not at_end(i)]
    print("| %s | %d | %s | %s | %s | %s |" % (label, len(found), worst(at_ends), worst(others),
                                              passes_of(songs), extra))


def late(bin_dir, beat, runs):
    folder = tempfile.mkdtemp()
    shutil.copy(os.path.join(bin_dir, "KUVOlogo.txt"), folder)
    environment = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIODELAY="0",
                       SDL_DISKAUDIOFILE="/dev/null", PULSE_SERVER="unix:/nonexistent")
    gaps, lines = [], 0
    for _ in range(runs):
        shutil.copy(beat, os.path.join(folder, "balon.mod"))

        def replace():
            time.sleep(0.5)
            with open(os.path.join(folder, ".part"), "w") as out:
                out.write("Just some text.\n")
            os.rename(os.path.join(folder, ".part"), os.path.join(folder, "balon.mod"))

        changer = threading.Thread(target=replace)
        changer.start()
        process = subprocess.Popen(
            [os.path.join(bin_dir, "intro"), "-s", "80x25", "-r", "50", "-n", "250"], cwd=folder,
            env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got, last = 0, None
        while True:
            chunk = process.stdout.read1(65536)
            if not chunk:
                break
            got += len(chunk)
            if last is None and got >= 250 * 80 * 25:
                last = time.monotonic()
        err = process.stderr.read().decode()
        process.wait()
        gaps.append(time.monotonic() - last)
        changer.join()
        lines += "Music stopped: could not load module again" in err
    shutil.rmtree(folder)
    gaps.sort()
    print("| %d | %d | %.3f | %.3f | %d |" % (runs, lines, gaps[len(gaps) // 2], gaps[-1],
                                              sum(g > 0.8 for g in gaps)))


# The processes started here, each in a process group of its own, listed
# in the file RENEWAL_GROUPS names while they run.
CHILDREN = {}


def note_children():
    if os.environ.get("RENEWAL_GROUPS"):
        with open(os.environ["RENEWAL_GROUPS"], "w") as groups:
            for name, process in CHILDREN.items():
                print(name, process.pid, file=groups)


def start_child(name, argv, **options):
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True,
                               **options)
    CHILDREN[name] = process
    note_children()
    return process


def end_child(name):
    process = CHILDREN.pop(name)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    note_children()


def wait_child(name):
    """Waits for a child to end: its processor time in s and its peak
    resident memory in KiB."""
    process = CHILDREN[name]
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    del CHILDREN[name]
    note_children()
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class Heard:
    """The sound another program writes to a raw file as it plays: the
    frames so far, and the frame of the first kick."""

    def __init__(self, path):
        self.path, self.file, self.frames, self.first, self.tail = path, None, 0, None, b""

    def update(self):
        if self.file is None:
            try:
                self.file = open(self.path, "rb")
            except FileNotFoundError:
                return
        data = self.tail + self.file.read()
        whole = len(data) // 4 * 4
        if self.first is None and whole:
            sound = array.array("h")
            sound.frombytes(data[:whole])
            if max(sound) > 1000 or min(sound) < -1000:
                at = next(i for i, v in enumerate(sound) if abs(v) > 1000)
                self.first = self.frames + at // 2
        self.frames += whole // 4
        self.tail = data[whole:]

    def wait(self, done, seconds):
        """Whether done() came true before the sound stopped growing for
        `seconds`."""
        grew, frames = time.monotonic(), self.frames
        while not done():
            if self.frames != frames:
                grew, frames = time.monotonic(), self.frames
            if time.monotonic() - grew > seconds:
                return False
            time.sleep(0.01)
            self.update()
        return True


def rewrite(sound, folder, songs, ahead, log, copies):
    heard = Heard(sound)
    if not heard.wait(lambda: heard.first is not None, 30):
        return
    target = os.path.join(folder, "balon.mod")
    with open(log, "w") as out:
        for copy in range(copies):
            end = 2 * copy + 1
            end_frame = heard.first + end * 8 * BEAT
            if not heard.wait(lambda: heard.frames >= end_frame - RATE, 10):
                return
            mixing = (queued_seconds() or 0.5) if ahead == "pulse" else float(ahead)
            if not heard.wait(lambda: heard.frames >= end_frame - (0.1 + mixing) * RATE, 10):
                return
            at = heard.frames
            song = "beat-soft.mod" if copy % 2 == 0 else "beat.mod"
            with open(os.path.join(songs, song), "rb") as source:
                data = source.read()
            fd = os.open(target, os.O_WRONLY | os.O_TRUNC)
            piece = math.ceil(len(data) / 8)
            for start in range(0, len(data), piece):
                time.sleep(0.025)
                os.write(fd, data[start : start + piece])
            os.close(fd)
            print(copy, end, "s" if copy % 2 == 0 else "L", "%.3f" % mixing, at, end_frame,
                  file=out, flush=True)


def copies(label, path, log, err):
    _, songs, off = beats(samples(path))
    passes = [songs[i : i + 8] for i in range(0, len(songs), 8)]
    made = [line.split() for line in open(log)]
    # From which end after its own each copy's song was heard: the first
    # pass from that end on that is the copy's song.
    later = []
    for _, end, song, _, _, _ in made:
        heard = [m for m in range(int(end), len(passes)) if passes[m][:1] == song]
        later.append(heard[0] - int(end) if heard else None)
    before = [(int(end_frame) - int(at)) / RATE - float(mixing)
              for _, _, _, mixing, at, end_frame in made]
    stopped = [line.strip().replace("|", "/") for line in open(err) if "Music stopped" in line]
    at_ends = [abs(x) for i, x in off if i % 8 == 0]
    others = [abs(x) for i, x in off if i % 8 != 0]
    print("| %s | %d | %s | %s | %d / %d / %d | %s | %s | %s |" % (
        label, len(made), "%d: %s" % (len(stopped), stopped[0]) if stopped else "no",
        " ".join(passes), later.count(0), later.count(1),
        sum(x is None or x > 1 for x in later),
        "%.2f to %.2f" % (min(before), max(before)) if before else "-",
        worst(at_ends), worst(others)))


def replace(sound, folder, song, seconds):
    heard = Heard(sound)
    if not heard.wait(lambda: heard.first is not None, 30):
        return
    if not heard.wait(lambda: heard.frames >= heard.first + float(seconds) * RATE, 10):
        return
    shutil.copy(song, os.path.join(folder, ".part"))
    os.rename(os.path.join(folder, ".part"), os.path.join(folder, "balon.mod"))


def measure(out, argv):
    process = start_child("measured", argv)
    cpu, peak = wait_child("measured")
    with open(out, "w") as figures:
        print("%.2f %d" % (cpu, peak), file=figures)
    return process.returncode


class Server:
    """A sound server's daemons, children of this program, with their
    runtime folders in a private folder."""

    def __init__(self, kind, folder):
        self.kind, self.folder = kind, folder
        run = self.run = os.path.join(folder, "run")
        os.makedirs(run, mode=0o700)
        for sub in ("config", "state", "data"):
            os.makedirs(os.path.join(run, sub), mode=0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=run, HOME=run,
                        XDG_CONFIG_HOME=run + "/config", XDG_STATE_HOME=run + "/state",
                        XDG_DATA_HOME=run + "/data",
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + run + "/bus",
                        PULSE_SERVER="unix:" + run + "/pulse/native")
        self.monitor = "@DEFAULT_MONITOR@" if kind == "pipewire" else "null.monitor"
        self.daemons = []

    def daemon(self, name, argv):
        with open(os.path.join(self.folder, name + ".log"), "a") as log:
            start_child(name, argv, env=self.env, stdout=log, stderr=log)
        self.daemons.append(name)

    def wait_for(self, name, seconds=30):
        path = os.path.join(self.run, name)
        deadline = time.monotonic() + seconds
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise RuntimeError("no " + path)
            time.sleep(0.02)

    def answers(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, check=False).stdout

    def start_sound(self):
        if self.kind == "pipewire":
            self.daemon("pipewire", ["pipewire"])
            self.wait_for("pipewire-0")
            self.daemon("wireplumber", ["wireplumber"])
            self.daemon("pipewire-pulse", ["pipewire-pulse"])
        else:
            self.daemon("pulseaudio", ["pulseaudio", "-n", "--daemonize=no",
                                       "--exit-idle-time=-1", "--use-pid-file=no",
                                       "-L", "module-null-sink",
                                       "-L", "module-native-protocol-unix"])
        self.wait_for("pulse/native")
        deadline = time.monotonic() + 30
        while not self.answers(["pactl", "get-default-sink"]).strip():
            if time.monotonic() > deadline:
                raise RuntimeError("no sink")
            time.sleep(0.05)

    def start(self):
        if self.kind == "pipewire":
            self.daemon("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
            self.wait_for("bus")
        self.start_sound()

    def kill_sound(self):
        for name in [n for n in self.daemons if n != "dbus"]:
            end_child(name)
            self.daemons.remove(name)
        for left in ("pulse/native", "pipewire-0"):
            try:
                os.remove(os.path.join(self.run, left))
            except FileNotFoundError:
                pass

    def stop(self):
        for name in self.daemons:
            if name in CHILDREN:
                end_child(name)
        self.daemons = []


class Monitor:
    """parec on a server's monitor, started again until it delivers: each
    read with the time it arrived."""

    def __init__(self, server, origin):
        self.server, self.origin, self.chunks, self.over = server, origin, [], False
        self.process = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.over:
            self.process = start_child(
                "parec", ["parec", "-d", self.server.monitor, "--format=s16le",
                          "--rate=%d" % RATE, "--channels=2", "--latency-msec=20"],
                env=self.server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            while True:
                data = os.read(self.process.stdout.fileno(), 1 << 16)
                if not data:
                    break
                self.chunks.append((time.monotonic() - self.origin, data))
            end_child("parec")
            if self.chunks:
                return
            time.sleep(0.1)

    def stop(self):
        self.over = True
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
        self.thread.join(5)


def comeback(kind, bin_dir, folder):
    label = "PipeWire" if kind == "pipewire" else "PulseAudio, null sink"
    server = Server(kind, folder)
    monitor = None
    try:
        server.start()
        play = os.path.join(folder, "play")
        os.mkdir(play)
        for name in ("KUVOlogo.txt", "balon.mod"):
            shutil.copy(os.path.join(bin_dir, name), play)
        err = open(os.path.join(folder, "intro.err"), "w+")
        intro = start_child("intro", [os.path.join(bin_dir, "intro"), "-s", "80x25", "-r", "25",
                                      "-n", "400"],
                            cwd=play, env=server.env, stdout=subprocess.PIPE, stderr=err)
        last = [None]  # when the last frame's last byte came

        def read_frames():
            while os.read(intro.stdout.fileno(), 1 << 16):
                last[0] = time.monotonic()

        reader = threading.Thread(target=read_frames, daemon=True)
        reader.start()
        deadline = time.monotonic() + 30
        while server.answers(["pactl", "list", "sink-inputs"]).find(b"Buffer Latency:") < 0:
            if time.monotonic() > deadline or intro.poll() is not None:
                raise RuntimeError("the intro's stream never played")
            time.sleep(0.1)
        time.sleep(3)
        server.kill_sound()
        time.sleep(3)
        restarted = time.monotonic()
        server.start_sound()
        monitor = Monitor(server, restarted)
        back = [None]  # when the intro's stream was first seen in the new server

        def look_for_stream():
            while back[0] is None and intro.poll() is None:
                if server.answers(["pactl", "list", "sink-inputs"]).find(b"Buffer Latency:") >= 0:
                    back[0] = time.monotonic() - restarted
                time.sleep(0.05)

        looker = threading.Thread(target=look_for_stream, daemon=True)
        looker.start()
        cpu, _ = wait_child("intro")
        looker.join(5)
        reader.join(5)
        time.sleep(0.3)
        monitor.stop()
        err.seek(0)
        lines = [line.strip().replace("|", "/") for line in err if line.strip()]
        windows = windows_of(monitor.chunks)
        last_frame = last[0] - restarted
        loud = next((i for i, (_, level) in enumerate(windows) if level > QUIET), None)
        silent = [at for at, level in windows[loud:] if level <= QUIET and at <= last_frame - 0.5]
        print("| %s | %s | %s | %s | %s | %s | %.2f |" % (
            label, " / ".join(lines) or "none",
            "%.2f" % back[0] if back[0] is not None else "never",
            "%.2f" % windows[loud][0] if loud is not None else "never",
            "%.2f" % monitor.chunks[0][0] if monitor.chunks else "-",
            len(silent) if loud is not None else "-", cpu))
    except (RuntimeError, OSError) as failure:
        print("| %s | did not run: %s | - | - | - | - | - |" % (label, failure))
    finally:
        if monitor is not None:
            monitor.stop()
        for name in list(CHILDREN):
            end_child(name)


def main(argv):
    # A TERM ends what was started here, as the end of a run does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    command = argv[1] if len(argv) > 1 else ""
    if command == "kicks":
        changed = None
        if argv[2].startswith("--changed="):
            changed = int(argv.pop(2).split("=")[1])
        kicks(argv[2], argv[3], argv[4] if len(argv) > 4 else "", changed)
    elif command == "late":
        late(argv[2], argv[3], int(argv[4]))
    elif command == "rewrite":
        rewrite(argv[2], argv[3], argv[4], argv[5], argv[6], int(argv[7]))
    elif command == "copies":
        copies(argv[2], argv[3], argv[4], argv[5])
    elif command == "replace":
        replace(argv[2], argv[3], argv[4], argv[5])
    elif command == "measure":
        sys.exit(measure(argv[2], argv[3:]))
    elif command == "comeback":
        comeback(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
