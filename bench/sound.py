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
  sound.py card     BANNER FIFO FACTOR SECONDS PROGRAM [ARG...]
  sound.py beats    BANNER SECONDS MONITOR|file:PATH PROGRAM [ARG...]
  sound.py cpu1     BANNER SECONDS MONITOR PROGRAM [ARG...]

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
        return windows_of(self.reader.chunks)

    def sound(self):
        return b"".join(data for _, data in self.reader.chunks)


def windows_of(chunks):
    """The loudest sample of each 10 ms window of (arrival time, bytes)
    chunks, with the time at which the window arrived."""
    out, pending = [], b""
    for arrived, data in chunks:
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


def run_recorded(monitor, program, rate, count):
    """Runs PROGRAM for COUNT frames at RATE, reading its frames, with
    MONITOR recorded from before its start to 0.3 s after its end (None: no
    recorder). Returns the process, its reads, its exit status, its resource
    use and the stopped recorder."""
    recorder = None
    if monitor is not None:
        recorder = Recorder(monitor)
        if not recorder.wait_until_flowing():
            recorder.stop()
            sys.exit("sound.py: the monitor delivered nothing")
    process = start(program + arguments(rate, count))
    reader = Reader(process.stdout.fileno())
    reader.join()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if recorder:
        time.sleep(0.3)
        recorder.stop()
    return process, reader.reads, process.returncode, usage, recorder


def frames(banner, rate, seconds, monitor, program):
    count = int(rate * seconds)
    process, reads, status, _, recorder = run_recorded(
        None if monitor == "-" else monitor, program, rate, count)
    arrived = frame_arrivals(reads, banner)
    row = wait_figures(arrived, rate)
    if recorder:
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


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def queued_seconds():
    """The most sound a stream has queued in the PulseAudio server, in s."""
    listing = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True,
                             text=True, check=False).stdout
    queued = [float(line.split(":")[1].split()[0]) / 1e6
              for line in listing.splitlines() if "Buffer Latency:" in line]
    return max(queued) if queued else None


def card(banner, fifo, factor, seconds, program):
    """A sound card with a crystal of its own: FIFO (a PulseAudio pipe
    sink's) drained at FACTOR times the real-time rate, 10 ms at a time on
    absolute deadlines from its first byte, while the program plays SECONDS
    at 25 fps: the silent 10 ms windows from 2 s after the first frame to
    the last, the resident memory 2 s after the first frame and 1 s before
    the last, the sound queued in the server then, and the bytes drained of
    what the card's rate makes due from its first byte to the last frame."""
    rate = 25
    count = int(rate * seconds)
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    done = threading.Event()
    chunks = []  # (time, bytes) drained
    first = []  # when the first byte came
    block = REAL_TIME // 100

    def drain():
        period = 0.01 / factor
        deadline, due, got = time.monotonic(), 0, 0
        while not done.is_set():
            deadline += period
            time.sleep(max(0.0, deadline - time.monotonic()))
            if got:
                due += block
            want = block if not got else min(due - got, 1 << 16)
            if want <= 0:
                continue
            try:
                data = os.read(fd, want)
            except BlockingIOError:
                continue
            if not data:
                continue
            if not got:
                first.append(time.monotonic())
                due = len(data)
            got += len(data)
            chunks.append((time.monotonic(), data))

    drainer = threading.Thread(target=drain, daemon=True)
    drainer.start()
    process = start(program + arguments(rate, count))
    marks = {}

    def watch():
        # The banner comes at once; the first frame soon after it.
        started = time.monotonic()
        for name, at in (("early", 2.0), ("late", seconds - 1.0)):
            time.sleep(max(0.0, started + at - time.monotonic()))
            marks[name] = resident_kib(process.pid)
        marks["queued"] = queued_seconds()

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    reader = Reader(process.stdout.fileno())
    reader.join()
    status = process.wait()
    watcher.join(5)
    done.set()
    drainer.join(5)
    os.close(fd)
    arrived = frame_arrivals(reader.reads, banner)
    report(program, status, len(arrived), count, process)
    if not arrived or not first:
        return ["no sound drained" if not first else "no frames"] + ["—"] * 4
    windows = windows_of(chunks)
    last = arrived[-1]
    silent = sum(1 for at, loudest in windows if arrived[0] + 2 <= at <= last and loudest <= QUIET)
    heard = sum(1 for at, _ in windows if arrived[0] + 2 <= at <= last)
    drained = sum(len(data) for at, data in chunks if at <= last)
    due = (last - first[0]) * factor * REAL_TIME
    queued = marks.get("queued")
    return [f"{silent} of {heard}",
            f"{marks.get('early')} / {marks.get('late')}",
            f"{queued * 1000:.0f}" if queued is not None else "—",
            f"{drained:,} of {int(due):,} ({drained / due * 100:.2f} %)"]


BEAT = 21168  # the beat song's kicks apart, in sample frames: 0.48 s


def onsets(sound, level=1000, quiet=SAMPLE_RATE // 10):
    """Where the kicks begin: the first sample frame louder than LEVEL
    after QUIET frames with none, in frames; the sound starts after quiet."""
    samples = array.array("h", sound[:len(sound) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    found, run = [], quiet
    for frame in range(len(samples) // 2):
        if max(abs(samples[2 * frame]), abs(samples[2 * frame + 1])) <= level:
            run += 1
            continue
        if run >= quiet:
            found.append(frame)
        run = 0
    return found


def beats(banner, seconds, source, program):
    """The beat song (a kick every 0.48 s, 3.84 s long) for SECONDS at 25
    fps; SOURCE is a server's monitor to record, or file:PATH, the file the
    program's output writes. From the second kick on: the kicks heard, the
    smallest and largest deviation of an interval from 0.48 s, and the
    intervals more than 10 ms off; the deviations of those across a restart
    (every eighth) and of the others apart."""
    rate = 25
    count = int(rate * seconds)
    from_file = source.startswith("file:")
    process, reads, status, _, recorder = run_recorded(
        None if from_file else source, program, rate, count)
    if recorder:
        sound = recorder.sound()
    else:
        with open(source[5:], "rb") as file:
            sound = file.read()
    report(program, status, len(frame_arrivals(reads, banner)), count, process)
    # The first kick is the song's first row; a restart brings every eighth.
    kicks = onsets(sound)
    errors = [((kicks[i] - kicks[i - 1] - BEAT) * 1000 / SAMPLE_RATE, i % 8 == 0)
              for i in range(2, len(kicks))]
    across = [e for e, restart in errors if restart]
    within = [e for e, restart in errors if not restart]
    spread = lambda values: f"{min(values):+.1f} / {max(values):+.1f}" if values else "—"
    return [str(len(kicks)), spread(across), spread(within),
            f"{sum(1 for e, _ in errors if abs(e) > 10)} of {len(errors)}"]


def cpu_one(banner, seconds, monitor, program):
    """One program at 25 fps for SECONDS, recorded from MONITOR: its user
    and system CPU seconds (all threads, from the kernel's account when it
    ended) and the silent 10 ms windows from the first loud one to the last
    frame."""
    rate = 25
    count = int(rate * seconds)
    process, reads, status, rusage, recorder = run_recorded(monitor, program, rate, count)
    arrived = frame_arrivals(reads, banner)
    report(program, status, len(arrived), count, process)
    row = [f"{rusage.ru_utime:.2f}", f"{rusage.ru_stime:.2f}"]
    windows = recorder.windows()
    first = next((at for at, loudest in windows if loudest > QUIET), None)
    if first is None or not arrived:
        return row + ["nothing heard"]
    return row + [str(sum(1 for at, loudest in windows
                          if first <= at <= arrived[-1] and loudest <= QUIET))]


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
    elif command == "card":
        row = card(int(rest[0]), rest[1], float(rest[2]), float(rest[3]), rest[4:])
    elif command == "beats":
        row = beats(int(rest[0]), float(rest[1]), rest[2], rest[3:])
    elif command == "cpu1":
        row = cpu_one(int(rest[0]), float(rest[1]), rest[2], rest[3:])
    else:
        sys.exit(f"sound.py: unknown command {command}")
    print(" | ".join(row))


if __name__ == "__main__":
    main(sys.argv)
