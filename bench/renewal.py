#!/usr/bin/env python3
"""Measurements for bench/renewal.sh, each printed as one markdown table row.

  renewal.py kicks    LABEL SOUND.raw [EXTRA]   the kicks of a beat song
  renewal.py late     BIN BEAT.mod RUNS         a failed reload at full speed
  renewal.py measure  OUT PROGRAM [ARG...]      a program's processor time
                                                and peak resident memory

kicks: SOUND.raw is 16-bit stereo at 44.1 kHz; a kick is the first sample
louder than 1000 after 0.1 s of quiet. The row gives the kicks heard (up to
1.5 s before the end, where a server drops what it holds), how far the
intervals stray from 0.48 s, those across the song's ends (every eighth)
and the others, and which song each pass was: L a kick louder than 8000,
s a soft one. EXTRA is printed in a last column.

late: `intro` at 50 fps for 250 frames with SDL's disk output mixing as fast
as it can, the module replaced by text half a second in, RUNS times: how
long after the last frame the program ended, and how many runs ended more
than 0.8 s after it (a player abandoned after a second).

measure: runs PROGRAM and writes to OUT its processor time in s and its
peak resident memory in KiB (what the kernel counts for it as VmHWM);
exits as it did.

The program that measure starts runs in a process group of its own, listed
(a name and the group a line) while it runs in the file that the
environment's RENEWAL_GROUPS names, for the caller to end should this
program die first.
"""
import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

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


def kicks(label, path, extra=""):
    sound = samples(path)
    heard = len(sound) // 2 - RATE * 3 // 2
    found = [f for f in onsets(sound) if f < heard]
    off = [(found[i] - found[i - 1] - BEAT) * 1000 / RATE for i in range(2, len(found))]
    at_ends = [abs(x) for i, x in enumerate(off, 2) if i % 8 == 0]
    others = [abs(x) for i, x in enumerate(off, 2) if i % 8 != 0]
    songs = "".join(
        "L" if max(abs(v) for v in sound[2 * f : 2 * f + 2646]) > 8000 else "s" for f in found
    )
    passes = " ".join(songs[i : i + 8] for i in range(0, len(songs), 8))
    worst = lambda xs: "%.2f" % max(xs) if xs else "-"
    print("| %s | %d | %s | %s | %s | %s |" % (label, len(found), worst(at_ends), worst(others), passes, extra))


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


def measure(out, argv):
    process = start_child("measured", argv)
    cpu, peak = wait_child("measured")
    with open(out, "w") as figures:
        print("%.2f %d" % (cpu, peak), file=figures)
    return process.returncode


def main(argv):
    # A TERM ends what was started here, as the end of a run does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    command = argv[1] if len(argv) > 1 else ""
    if command == "kicks":
        kicks(argv[2], argv[3], argv[4] if len(argv) > 4 else "")
    elif command == "late":
        late(argv[2], argv[3], int(argv[4]))
    elif command == "measure":
        sys.exit(measure(argv[2], argv[3:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
