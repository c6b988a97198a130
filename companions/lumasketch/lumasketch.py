#!/usr/bin/python3
"""lumasketch: the 2D node's companion.

Started by the node with LUMAGEN_IPC_KEY naming its channel (a System V semaphore set of
two and a shared block); runs the node's script program round by round and draws its
picture into the block, until its standard input closes. SIGTERM, SIGINT, SIGHUP and SIGQUIT
end it as they end the program, with status 128 + the signal (no traceback, no core
file for SIGQUIT: a stop is no crash); a signal ignored at the start stays ignored.

A program is a Python file that defines draw(ctx, s): ctx is a pycairo context on a
320x240 picture (cleared to opaque black before each call), s holds the round's values
(see Values below). A program may set NAMES to the names of the node's three float
parameters. An exception while loading or drawing is reported to the node with its first
line, and the picture stays black until another program is loaded.

    lumasketch.py --offsets    prints the block's field offsets, one "name offset" a line
"""

import ctypes
import math
import os
import random
import signal
import stat
import struct
import sys
import threading

import cairo

WIDTH, HEIGHT = 320, 240
BLOCK_SIZE = 313056
PATH_SIZE = 1024
MAX_PROGRAM_BYTES = 1 << 20  # a 2D script larger than 1 MB is refused
NAME_SIZE = 80
SLOTS = 24

# The block's fields: name -> byte offset (the node's header holds the same table).
OFFSETS = {
    "surfData": 0,
    "font_path": 307200,
    "prog_path": 308224,
    "text_path": 309248,
    "error_msg": 310272,
    "text_mode": 311296,
    "last_text_mode": 311300,
    "advance_mode": 311304,
    "trans_mode": 311308,
    "hold_count": 311312,
    "end_of_text_mode": 311316,
    "trigger": 311320,
    "reset": 311324,
    "accent": 311328,
    "fParams": 311332,
    "GLBTimeMod": 311344,
    "iTime": 311348,
    "fTime": 311352,
    "fParamsNames": 311356,
    "system_mode": 311596,
    "loadNewText": 311600,
    "loadNewFont": 311604,
    "loadNewProg": 311608,
    "loadNewLiveBuffer": 311612,
    "loadNewFparamText": 311616,
    "textLoadError": 311620,
    "fontLoadError": 311624,
    "progLoadError": 311628,
    "handshake": 311632,
    "livebuffer": 311636,
    "MDT": 312660,
    "newModDataMode": 313044,
    "newNoteIndex": 313048,
    "maxSlots": 313052,
}

T_RECEIVE_FONT = 1
NOT_A_REGULAR_FILE = "not a regular file"


def refuse_unless_regular(path):
    """Raises ValueError for a path that is there but is no regular file: opening a FIFO
    waits for a writer for ever, and the node would lose its companion."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # nothing there: the open says so
    if not stat.S_ISREG(mode):
        raise ValueError(NOT_A_REGULAR_FILE)


class SemBuf(ctypes.Structure):
    _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short), ("sem_flg", ctypes.c_short)]


class Link:
    """The companion's end of the channel."""

    def __init__(self, key):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.shmat.restype = ctypes.c_void_p
        self.libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        self.libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        self.libc.semget.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.libc.semop.argtypes = [ctypes.c_int, ctypes.POINTER(SemBuf), ctypes.c_size_t]
        self.sem = self.libc.semget(key, 0, 0)
        mem = self.libc.shmget(key, 0, 0)
        if self.sem < 0 or mem < 0:
            raise OSError(ctypes.get_errno(), "no channel under the key")
        addr = self.libc.shmat(mem, None, 0)
        if addr is None or addr == ctypes.c_void_p(-1).value:
            raise OSError(ctypes.get_errno(), "cannot attach the block")
        self.block = memoryview((ctypes.c_char * BLOCK_SIZE).from_address(addr)).cast("B")

    def _op(self, num, op):
        buf = SemBuf(num, op, 0)
        while self.libc.semop(self.sem, ctypes.byref(buf), 1) != 0:
            if ctypes.get_errno() != 4:  # EINTR
                return False
        return True

    def take(self):
        return self._op(1, -1)

    def post(self):
        if not self._op(0, 1):
            os._exit(1)


class Block:
    """Typed access to the shared block."""

    def __init__(self, mem):
        self.mem = mem

    def i32(self, name, index=0):
        return struct.unpack_from("<i", self.mem, OFFSETS[name] + 4 * index)[0]

    def set_i32(self, name, value, index=0):
        struct.pack_into("<i", self.mem, OFFSETS[name] + 4 * index, value)

    def f32(self, name, index=0):
        return struct.unpack_from("<f", self.mem, OFFSETS[name] + 4 * index)[0]

    def u8(self, name):
        return self.mem[OFFSETS[name]]

    def raw(self, name, size=PATH_SIZE, offset=0):
        """The field's bytes up to its NUL, as the node wrote them."""
        start = OFFSETS[name] + offset
        raw = bytes(self.mem[start:start + size])
        end = raw.find(b"\0")
        return raw[: end if end >= 0 else size]

    def text(self, name, size=PATH_SIZE, offset=0):
        return self.raw(name, size, offset).decode("utf-8", "replace")

    def set_text(self, name, value, size=PATH_SIZE, offset=0):
        # A file name that is not UTF-8 (decoded with surrogates) must not end the companion.
        data = value.encode("utf-8", "replace")[: size - 1]
        # Cut back to a whole character.
        while data:
            try:
                data.decode("utf-8")
                break
            except UnicodeDecodeError:
                data = data[:-1]
        start = OFFSETS[name] + offset
        self.mem[start:start + len(data) + 1] = data + b"\0"

    def slots(self):
        out = []
        for i in range(SLOTS):
            out.append(struct.unpack_from("<4i", self.mem, OFFSETS["MDT"] + 16 * i))
        return out


class Values:
    """What draw() gets: the round's values.

    p (list of 3 floats) and p0, p1, p2: the node's float parameters, 0..1
    time: the node's time (whole + fraction); dt: the frame's time step
    notes: the note slots in use, each (id, note, velocity, rate); id 0 is silent
    slots: the number of slots in use (24 or 10); mode: 0 Rand, 1 MIDI, 2 Freq
    new_mode: true in the round after the table was re-initialised
    trigger: true in the round after the node's trigger; accent: the node's accent state
    round: rounds drawn by this program; width, height: 320, 240
    """


def log_line(rnd, b):
    sysm = b.i32("system_mode")
    fp = ",".join("%.3f" % b.f32("fParams", i) for i in range(3))
    prog = b.text("prog_path") if b.i32("loadNewProg") else ""
    text = b.text("text_path") if (b.i32("loadNewText") or b.i32("loadNewLiveBuffer")) else ""
    font = b.text("font_path") if (b.i32("loadNewFont") or sysm == T_RECEIVE_FONT) else ""
    modes = ",".join(str(b.i32(n)) for n in ("text_mode", "advance_mode", "trans_mode", "hold_count",
                                             "end_of_text_mode"))
    mdt = "".join("%d:%d:%d:%d;" % s for s in b.slots() if s[0] != 0)
    return ("round=%d sys=%d fp=%s prog=%s text=%s font=%s trig=%d reset=%d acc=%d modes=%s max=%d mdt=%s" %
            (rnd, sysm, fp, prog, text, font, b.i32("trigger"), b.i32("reset"), b.i32("accent"), modes,
             b.i32("maxSlots"), mdt))


class Sketch:
    """The program in use and the picture."""

    def __init__(self):
        self.surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, WIDTH, HEIGHT)
        self.draw = None
        self.rounds = 0

    def error(self, b, exc):
        lines = ("%s: %s" % (type(exc).__name__, exc)).splitlines()
        b.set_text("error_msg", lines[0] if lines else type(exc).__name__)
        b.set_i32("progLoadError", 1)
        self.draw = None

    def load(self, b):
        # A path is bytes: a file name need not be UTF-8, and a decoded one would name
        # another file (or none).
        path = b.raw("prog_path")
        self.draw = None
        self.rounds = 0
        if not path:
            return
        try:
            refuse_unless_regular(path)
            # A script over the limit is refused unread: reading and compiling a huge file
            # would keep the node waiting past its 3 s, and its restart would read it again.
            if os.stat(path).st_size > MAX_PROGRAM_BYTES:
                raise ValueError("file over 1 MB")
            with open(path, "r", encoding="utf-8") as f:
                source = f.read(MAX_PROGRAM_BYTES + 1)
            if len(source.encode("utf-8")) > MAX_PROGRAM_BYTES:
                raise ValueError("file over 1 MB")
            name = os.fsdecode(path)
            scope = {"__name__": "lumasketch_program", "__file__": name, "math": math, "cairo": cairo,
                     "random": random}
            exec(compile(source, name, "exec"), scope)
            draw = scope.get("draw")
            if not callable(draw):
                raise NameError("the program defines no draw(ctx, s)")
            names = scope.get("NAMES")
            if names is not None:
                names = [str(n) for n in list(names)[:3]]
                for i, n in enumerate(names):
                    b.set_text("fParamsNames", n, NAME_SIZE, NAME_SIZE * i)
                b.set_i32("loadNewFparamText", 1)
            self.draw = draw
        except Exception as exc:  # a program is outside code: every failure is reported
            self.error(b, exc)

    def values(self, b):
        s = Values()
        s.p = [b.f32("fParams", i) for i in range(3)]
        s.p0, s.p1, s.p2 = s.p
        s.time = b.i32("iTime") + b.f32("fTime")
        s.dt = b.f32("GLBTimeMod")
        s.slots = max(0, min(SLOTS, b.i32("maxSlots")))
        s.notes = b.slots()[: s.slots]
        s.mode = b.i32("text_mode")
        s.new_mode = b.u8("newModDataMode") != 0
        s.trigger = b.i32("trigger") != 0
        s.accent = b.i32("accent") != 0
        s.round = self.rounds
        s.width, s.height = WIDTH, HEIGHT
        return s

    def round(self, b):
        if b.i32("loadNewProg"):
            b.set_i32("loadNewProg", 0)
            self.load(b)
        s = self.values(b)
        b.set_i32("trigger", 0)
        ctx = cairo.Context(self.surface)
        ctx.set_source_rgb(0, 0, 0)
        ctx.paint()
        if self.draw is not None:
            try:
                ctx.save()
                self.draw(ctx, s)
                ctx.restore()
            except Exception as exc:
                self.error(b, exc)
        del ctx
        self.rounds += 1
        self.copy(b.mem)

    def copy(self, mem):
        """Writes the picture bottom row first, R,G,B,A, not premultiplied."""
        self.surface.flush()
        data = self.surface.get_data()
        stride = self.surface.get_stride()
        little = sys.byteorder == "little"
        rgba = bytearray(WIDTH * HEIGHT * 4)
        rows = bytearray(WIDTH * 4 * HEIGHT)
        for y in range(HEIGHT):
            src = data[y * stride: y * stride + WIDTH * 4]
            dst = (HEIGHT - 1 - y) * WIDTH * 4
            rows[dst:dst + WIDTH * 4] = src
        if little:
            b_, g_, r_, a_ = rows[0::4], rows[1::4], rows[2::4], rows[3::4]
        else:
            a_, r_, g_, b_ = rows[0::4], rows[1::4], rows[2::4], rows[3::4]
        if a_.count(255) != WIDTH * HEIGHT:
            r_, g_, b_ = bytearray(r_), bytearray(g_), bytearray(b_)
            for i, a in enumerate(a_):
                if a not in (0, 255):
                    r_[i] = r_[i] * 255 // a
                    g_[i] = g_[i] * 255 // a
                    b_[i] = b_[i] * 255 // a
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = r_, g_, b_, a_
        mem[0:len(rgba)] = rgba


STOPS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)


class Stopped(BaseException):
    """A stop signal came; a BaseException, so a program's failure handling passes it on."""

    def __init__(self, sig):
        super().__init__(sig)
        self.sig = sig


def take_stops():
    """Ends the rounds at a stop signal, except one ignored by whoever started us."""
    def on_stop(sig, _frame):
        raise Stopped(sig)
    for sig in STOPS:
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, on_stop)
    # The program starts us with them blocked, so that a stop while Python starts up waits for
    # these handlers: one that came meanwhile is taken now.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)


def watch_stdin():
    """Ends the process when the node's pipe closes, whatever the program is doing."""
    def run():
        while True:
            try:
                if not os.read(0, 256):
                    os._exit(0)
            except InterruptedError:
                continue
            except OSError:
                os._exit(0)
    # The thread takes no stop: each goes to the main thread, whose wait for a round it ends.
    before = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    threading.Thread(target=run, daemon=True).start()
    signal.pthread_sigmask(signal.SIG_SETMASK, before)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--offsets":
        for name, offset in OFFSETS.items():
            print(name, offset)
        return 0
    try:
        take_stops()
        watch_stdin()
        return run_rounds()
    except Stopped as stop:
        return 128 + stop.sig


def run_rounds():
    key_text = os.environ.get("LUMAGEN_IPC_KEY", "")
    try:
        link = Link(int(key_text, 0))
    except (ValueError, OSError) as exc:
        print("lumasketch: %s" % exc, file=sys.stderr)
        return 1
    block = Block(link.block)
    sketch = Sketch()
    log_path = os.environ.get("LUMAGEN_COMPANION_LOG")
    rnd = 0
    first = True
    while link.take():
        if log_path:
            with open(log_path, "a", encoding="utf-8") as f:
                f.write(log_line(rnd, block) + "\n")
        rnd += 1
        sketch.round(block)
        link.post()
        if first:
            # The first round answers twice: the node takes both before its next post.
            link.post()
            first = False
    return 0


if __name__ == "__main__":
    sys.exit(main())
