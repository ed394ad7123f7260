#!/usr/bin/env python3
"""Measurements for bench/sound.sh, each printed as one markdown table row.

Every run reads the program's standard output itself, noting the time of
each read: a frame has arrived with the read that brought its last byte. A
recorder (parec on a sound server's monitor) is read the same way, in 10 ms
windows of 441 stereo samples, each with the time at which it arrived.

  sound.py frames   BANNER RATE SECONDS MONITOR|- PROGRAM [ARG...]
  sound.py stop     BANNER SERVER_PID stop|kill MONITOR PROGRAM [ARG...]
  sound.py alsa     BANNER FIFO SECONDS PROGRAM [ARG...]
  sound.py cpu      SECONDS PROGRAM_A PROGRAM_B   (both at 25 fps, 80 x 25)

BANNER is the number of bytes the program prints before its first frame;
MONITOR "-" runs without a recorder. The programs run in the current
directory with the current environment.
"""
import array
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT = 80, 25
FRAME = WIDTH * HEIGHT
SAMPLE_RATE = 44100
WINDOW_BYTES = SAMPLE_RATE // 100 * 4  # 10 ms of 16-bit stereo
QUIET = 64  # the loudest sample of a silent window
REAL_TIME = SAMPLE_RATE * 4  # bytes a second of 44.1 kHz 16-bit stereo

STARTED = []  # every process started here, ended with this one on SIGTERM


def launch(argv, **options):
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **options)
    STARTED.append(process)
    return process


def end_started(signum, _frame):
    for process in STARTED:
        if process.poll() is None:
            process.terminate()
    sys.exit(128 + signum)


def arguments(rate, frames):
    return ["-s", f"{WIDTH}x{HEIGHT}", "-r", str(rate), "-n", str(frames)]


class Reader:
    """Reads a pipe to its end on a thread of its own: (time, bytes so far)."""

    def __init__(self, fd):
        self.fd = fd
        self.reads = []
        self.chunks = []
        self.total = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            data = os.read(self.fd, 1 << 16)
            now = time.monotonic()
            if not data:
                return
            self.total += len(data)
            self.reads.append((now, self.total))
            self.chunks.append((now, data))

    def join(self, timeout=None):
        self.thread.join(timeout)


class Recorder:
    """parec on MONITOR: the loudest sample of each 10 ms window, with the
    time at which the window arrived."""

    def __init__(self, monitor):
        self.process = launch(
            ["parec", "-d", monitor, "--format=s16le", f"--rate={SAMPLE_RATE}",
             "--channels=2", "--latency-msec=20"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = Reader(self.process.stdout.fileno())

    def wait_until_flowing(self, seconds=20):
        # A server just started delivers nothing from its monitor for up to a
        # second; a sound played before it does would seem late.
        deadline = time.monotonic() + seconds
        while self.reader.total < 20 * WINDOW_BYTES:
            if time.monotonic() > deadline or self.process.poll() is not None:
                return False
            time.sleep(0.01)
        return True

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.reader.join(5)
        self.process.wait()

    def windows(self):
        out, pending = [], b""
        for arrived, data in self.reader.chunks:
            pending += data
            used = 0
            while used + WINDOW_BYTES <= len(pending):
                samples = array.array("h", pending[used:used + WINDOW_BYTES])
                if sys.byteorder != "little":
                    samples.byteswap()
                out.append((arrived, max(max(samples), -min(samples))))
                used += WINDOW_BYTES
            pending = pending[used:]
        return out


def frame_arrivals(reads, banner):
    """When each whole frame arrived."""
    arrived, k = [], 1
    for at, total in reads:
        while total >= banner + k * FRAME:
            arrived.append(at)
            k += 1
    return arrived


def wait_figures(arrived, rate):
    """min / median / max wait in ms, waits outside [P/2, 1.5 P + 20 ms],
    the rate from the first frame to the last and its error in %."""
    waits = [b - a for a, b in zip(arrived, arrived[1:])]
    if not waits:
        return ["—"] * 4
    period = 1.0 / rate
    outside = sum(1 for w in waits if w < period / 2 or w > 1.5 * period + 0.020)
    measured = (len(arrived) - 1) / (arrived[-1] - arrived[0])
    return [
        f"{min(waits) * 1000:.1f} / {statistics.median(waits) * 1000:.1f} / {max(waits) * 1000:.1f}",
        f"{outside} of {len(waits)}",
        f"{measured:.3f}",
        f"{(measured - rate) / rate * 100:+.2f}",
    ]


def sound_figures(windows, first_frame, last_frame):
    """When the sound begins after the first frame, and the silent windows
    from then until the last frame."""
    first = next((i for i, (_, loudest) in enumerate(windows) if loudest > QUIET), None)
    if first is None:
        return ["nothing heard", "—"]
    silent = sum(1 for at, loudest in windows[first:] if at <= last_frame and loudest <= QUIET)
    return [f"{windows[first][0] - first_frame:+.3f}", str(silent)]


def start(program):
    # Standard error into a file: a full pipe would make the program wait.
    errors = tempfile.TemporaryFile()
    process = launch(program, stdout=subprocess.PIPE, stderr=errors)
    process.errors = errors
    return process


def report(program, status, arrived, count, process):
    """Says on standard error what went wrong with a run, if anything."""
    process.errors.seek(0)
    text = process.errors.read().decode(errors="replace").strip()
    if status != 0 or arrived != count or text:
        print(f"sound.py: {os.path.basename(program[0])}: exit status {status}, "
              f"{arrived} of {count} frames", file=sys.stderr)
        for line in text.splitlines()[:4]:
            print(f"  {line}", file=sys.stderr)


def frames(banner, rate, seconds, monitor, program):
    count = int(rate * seconds)
    recorder = None
    if monitor != "-":
        recorder = Recorder(monitor)
        if not recorder.wait_until_flowing():
            recorder.stop()
            sys.exit("sound.py: the monitor delivered nothing")
    process = start(program + arguments(rate, count))
    reader = Reader(process.stdout.fileno())
    reader.join()
    status = process.wait()
    arrived = frame_arrivals(reader.reads, banner)
    row = wait_figures(arrived, rate)
    if recorder:
        time.sleep(0.3)
        recorder.stop()
        row += sound_figures(recorder.windows(), arrived[0], arrived[-1]) if arrived else ["—", "—"]
    else:
        row += ["—", "—"]
    report(program, status, len(arrived), count, process)
    return row


def stop(banner, server, how, monitor, program):
    """The server stopped (SIGSTOP) 3 s after the start for 3 s, or killed
    (SIGKILL) 3 s after the start, while the program plays 10 s at 25 fps."""
    rate, count, after, length = 25, 250, 3.0, 3.0
    recorder = Recorder(monitor)
    if not recorder.wait_until_flowing():
        recorder.stop()
        sys.exit("sound.py: the monitor delivered nothing")
    marks = {}
    started = time.monotonic()
    process = start(program + arguments(rate, count))

    def act():  # the reader goes on reading meanwhile
        time.sleep(max(0.0, started + after - time.monotonic()))
        marks["acted"] = time.monotonic()
        os.kill(server, signal.SIGSTOP if how == "stop" else signal.SIGKILL)
        if how == "stop":
            time.sleep(length)
            marks["continued"] = time.monotonic()
            os.kill(server, signal.SIGCONT)

    actor = threading.Thread(target=act, daemon=True)
    actor.start()
    reader = Reader(process.stdout.fileno())
    reader.join()
    status = process.wait()
    actor.join()
    time.sleep(0.3)
    recorder.stop()
    arrived = frame_arrivals(reader.reads, banner)
    acted = marks["acted"]
    during = sum(1 for at in arrived if acted < at <= acted + length)
    waits = [b - a for a, b in zip(arrived, arrived[1:])]
    row = [f"{during} of {int(length * rate)}",
           f"{max(waits) * 1000:.1f}" if waits else "—"]
    if how == "stop":
        continued = marks["continued"]
        windows = recorder.windows()
        back = next((at for at, loudest in windows if at > continued + 0.2 and loudest > QUIET), None)
        last = arrived[-1] if arrived else continued
        silent = sum(1 for at, loudest in windows
                     if back is not None and back <= at <= last and loudest <= QUIET)
        row += [f"{back - continued:.3f}" if back else "not heard",
                str(silent) if back else "—", "—"]
    else:
        before = sum(1 for at in arrived if at <= acted)
        row += ["—", "—", f"{len(arrived) - before} of {count - before}"]
    row.append(str(status))
    report(program, status, len(arrived), count, process)
    return row


def alsa(banner, fifo, seconds, program):
    """The program's ALSA output writes into FIFO, which is drained at the
    real-time rate from its first byte on: the frame rate, the time the FIFO
    was found empty when data was wanted (after the first second of sound)
    and the bytes drained against real time, up to the last frame."""
    rate = 25
    count = int(rate * seconds)
    # Opened for reading and writing, the FIFO neither blocks the opening
    # nor reads as ended before the program opens it.
    fd = os.open(fifo, os.O_RDWR)
    done = threading.Event()
    drained = []  # (time, bytes so far)
    starved = []  # (from, to): data wanted, none there
    block = REAL_TIME // 100  # taken 10 ms at a time, as a sound card would
    lead = block

    def drain():
        first, got = None, 0
        while not done.is_set():
            before = time.monotonic()
            wanted = lead if first is None else int((before - first) * REAL_TIME) + lead - got
            if wanted < block:
                time.sleep((block - wanted) / REAL_TIME)
                continue
            ready, _, _ = select.select([fd], [], [], 0.1)
            after = time.monotonic()
            if first is not None and after - before > 0.0005:
                starved.append((before, after))
            if not ready:
                continue
            data = os.read(fd, min(wanted, 1 << 16))
            if first is None:
                first = after
            got += len(data)
            drained.append((after, got))

    drainer = threading.Thread(target=drain, daemon=True)
    drainer.start()
    process = start(program + arguments(rate, count))
    reader = Reader(process.stdout.fileno())
    reader.join()
    status = process.wait()
    done.set()
    drainer.join(5)
    os.close(fd)
    arrived = frame_arrivals(reader.reads, banner)
    row = wait_figures(arrived, rate)[2:]
    report(program, status, len(arrived), count, process)
    if not drained or not arrived:
        return row + ["no sound written", "—", "—"]
    first, last = drained[0][0], arrived[-1]
    starved_time = sum(max(0.0, min(b, last) - max(a, first + 1.0)) for a, b in starved)
    got = max((n for at, n in drained if at <= last), default=0)
    due = (last - first) * REAL_TIME
    row += [f"{starved_time:.3f}",
            f"{got:,} of {int(due):,} ({got / due * 100:.2f} %)",
            f"{last - first:.2f}"]
    return row


def cpu(seconds, programs):
    """Both programs at once for the same time, standard output to
    /dev/null: user + system CPU seconds a minute, all threads, from the
    kernel's account of each when it ended; and peak resident memory, read
    from /proc while it runs (the account's peak would be this process's
    own, which the child had before its exec)."""
    rate = 25
    count = int(rate * seconds)
    with open(os.devnull, "wb") as null:
        processes = [launch(p + arguments(rate, count), stdout=null, stderr=subprocess.DEVNULL)
                     for p in programs]
    pids = [process.pid for process in processes]
    peak = {pid: 0 for pid in pids}
    ended = threading.Event()

    def watch():
        while not ended.is_set():
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/status") as status:
                        for line in status:
                            if line.startswith("VmHWM:"):
                                peak[pid] = max(peak[pid], int(line.split()[1]))
                except OSError:
                    pass
            time.sleep(0.2)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    used = {}
    for pid in pids:
        _, status, rusage = os.wait4(pid, 0)
        used[pid] = rusage.ru_utime + rusage.ru_stime
        if status != 0:
            print(f"sound.py: {programs[pids.index(pid)][0]} ended with status {status}",
                  file=sys.stderr)
    ended.set()
    watcher.join()
    return ([f"{used[pid] * 60 / seconds:.3f}" for pid in pids] +
            [str(peak[pid]) for pid in pids])


def main(argv):
    signal.signal(signal.SIGTERM, end_started)
    command, rest = argv[1], argv[2:]
    if command == "frames":
        row = frames(int(rest[0]), int(rest[1]), float(rest[2]), rest[3], rest[4:])
    elif command == "stop":
        row = stop(int(rest[0]), int(rest[1]), rest[2], rest[3], rest[4:])
    elif command == "alsa":
        row = alsa(int(rest[0]), rest[1], float(rest[2]), rest[3:])
    elif command == "cpu":
        row = cpu(float(rest[0]), [[rest[1]], [rest[2]]])
    else:
        sys.exit(f"sound.py: unknown command {command}")
    print(" | ".join(row))


if __name__ == "__main__":
    main(sys.argv)
