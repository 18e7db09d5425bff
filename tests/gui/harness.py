# SPDX-License-Identifier: Apache-2.0
"""The outer run of the GUI tests and the driver of their inner run.

The outer run starts the test's fixtures (a printer simulator ...), an X
server of its own (Xvfb on the first free display, which it names through
-displayfd) with a window manager (openbox, when installed), and a private
session bus (dbus-run-session, which starts the
AT-SPI bus and registry on demand), and runs the test script again on that
bus as the inner run. Everything started is stopped by pid, or by its
process group, on every way out, and the scratch directory is removed.
Exit 77 (skipped) when a tool is missing.
"""
import argparse
import contextlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def log(*a):
    print(*a, flush=True)


def stop(proc, grace=5.0):
    """SIGTERM, then SIGKILL; by pid, and waits."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    except ProcessLookupError:
        pass


def x_tool(args):
    """Runs an X client (xwininfo, xprop, import). Rarely a connection set-up
    to Xvfb stalls: such a run is stopped after 10 s and tried again."""
    for _ in range(3):
        try:
            return subprocess.run(args, capture_output=True, text=True, timeout=10, check=True).stdout
        except subprocess.TimeoutExpired:
            log("%s stalled; again" % args[0])
        except subprocess.CalledProcessError as e:  # a window that went away meanwhile
            return e.stdout or ""
    raise AssertionError("%s does not answer" % args[0])


def read_line(fd, timeout):
    """One line from a pipe, or None after `timeout` seconds."""
    end, buf = time.monotonic() + timeout, b""
    while b"\n" not in buf:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 256)
        if not chunk:
            return None
        buf += chunk
    return buf.split(b"\n", 1)[0].decode()


def start_simulator(bin_dir, config, extra=(), out=None):
    """The printer simulator on `config`; None when it did not report ready.
    With `out` (a path) its output goes to that file, where sim_stats reads
    the counters it prints on SIGUSR1."""
    args = [os.path.join(bin_dir, "qxnet-printer-sim"), "--config", config, *extra]
    if out is None:
        sim = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready = read_line(sim.stdout.fileno(), 20)
    else:
        sim = subprocess.Popen(args, stdout=open(out, "w"), stdin=subprocess.DEVNULL)
        ready, end = None, time.monotonic() + 20
        while not ready and sim.poll() is None and time.monotonic() < end:
            with open(out) as f:
                ready = next((l.strip() for l in f if l.startswith("ready")), None)
            time.sleep(0.05)
    if not ready or not ready.startswith("ready"):
        log("the simulator did not start:", ready)
        stop(sim)
        return None
    log("simulator:", ready)
    return sim


def sim_stats(pid, out, timeout=30.0):
    """The simulator's counter lines (SIGUSR1), printed into the file `out`
    by a simulator started with start_simulator(..., out=...)."""
    before = os.path.getsize(out)
    os.kill(pid, signal.SIGUSR1)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(out) as f:
            f.seek(before)
            text = f.read()
        if text.endswith("\n"):
            return [l for l in text.splitlines() if l.startswith("stats")]
        time.sleep(0.05)
    raise AssertionError("the simulator printed no counters")


def wait_for_wm(display, wm, timeout=30.0):
    """True once a window manager holds the screen (it names itself on the
    root window), False if `wm` ended first or took too long."""
    end = time.monotonic() + timeout
    while time.monotonic() < end and wm.poll() is None:
        out = subprocess.run(["xprop", "-display", ":" + display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True, timeout=10).stdout
        if "window id" in out:
            return True
        time.sleep(0.1)
    return False


def outer(args, fixtures):
    """`fixtures(tmp, args)` starts what the test needs and returns the
    processes started and the environment to add, or None on failure."""
    missing = [t for t in ("Xvfb", "dbus-run-session", "import", "xwininfo", "xprop") if not shutil.which(t)]
    try:
        import pyatspi  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        missing.append(str(e))
    if missing:
        log("skipped: missing", ", ".join(missing))
        return SKIP
    tmp = tempfile.mkdtemp(prefix="qxnet-gui-")
    started, xvfb, inner_run = [], None, None
    try:
        made = fixtures(tmp, args)
        if made is None:
            return 1
        started, extra_env = made

        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(tmp, "xvfb.log"), "w"))
        os.close(wfd)
        display = read_line(rfd, 20)
        os.close(rfd)
        if not display:
            log("Xvfb did not start")
            return 1
        log("X display :" + display)
        # A window manager places the windows, as on a desktop: GTK 4 on X11
        # leaves the placement of a dialog over its parent to it.
        wm = None
        if shutil.which("openbox"):
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=":" + display),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(tmp, "wm.log"), "w"))
            started.append(wm)
            if not wait_for_wm(display, wm):
                log("openbox did not start")
                return 1
        else:
            log("no window manager (openbox): windows stay where the X server puts them")

        env = dict(os.environ)
        for k in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "GTK_A11Y", "AT_SPI_BUS_ADDRESS",
                  "ADW_DEBUG_COLOR_SCHEME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
            env.pop(k, None)
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        env.update(DISPLAY=":" + display, GSK_RENDERER="cairo", GDK_BACKEND="x11", QXNET_GUI_INNER="1",
                   QXNET_USB_BACKEND="sim", QXNET_WIFI_BACKEND="none", QXNET_SECRET_BACKEND="none",
                   QXNET_LOCALEDIR=os.path.join(args.bin_dir, "locale"), LANG="C.UTF-8",
                   XDG_RUNTIME_DIR=run, HOME=os.path.join(tmp, "home"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), GSETTINGS_BACKEND="memory",
                   GDK_DEBUG="gl-disable")  # software only: no GL driver is loaded
        env.update(extra_env)
        env["QXNET_GUI_WM"] = "openbox" if wm else ""
        supp = "suppressions=" + os.path.join(args.source_dir, "lsan.supp")
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"] + ":" + supp if env.get("LSAN_OPTIONS") else supp
        # GLib's locks are futexes that ThreadSanitizer cannot see; it keeps
        # watching our code, which is instrumented, and ignores GTK's.
        tsan = "ignore_noninstrumented_modules=1"
        env["TSAN_OPTIONS"] = env["TSAN_OPTIONS"] + ":" + tsan if env.get("TSAN_OPTIONS") else tsan
        inner_run = subprocess.Popen(["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0])]
                                     + sys.argv[1:], env=env, start_new_session=True)
        try:
            return inner_run.wait(args.timeout)
        except subprocess.TimeoutExpired:
            log("the GUI run hung; stopping it")
            return 1
    finally:
        if inner_run is not None and inner_run.poll() is None:
            os.killpg(inner_run.pid, signal.SIGTERM)  # its own session: the bus, the app, the driver
            try:
                inner_run.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(inner_run.pid, signal.SIGKILL)
                inner_run.wait()
        stop(xvfb)
        for p in reversed(started):
            stop(p)
        shutil.rmtree(tmp, ignore_errors=True)


def main(inner, fixtures, timeout=240):
    """The test's entry point: the outer run, or, on the private bus, the
    inner run `inner(args)`."""
    p = argparse.ArgumentParser()
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--source-dir", default=os.path.dirname(os.path.abspath(sys.argv[0])))
    p.add_argument("--shots", required=True)
    p.add_argument("--timeout", type=float, default=timeout)
    args = p.parse_args()
    if os.environ.get("QXNET_GUI_INNER"):
        try:
            return inner(args)
        except AssertionError as e:
            log("FAILED:", e)
            return 1
    return outer(args, fixtures)


# ---------------------------------------------------------------- inner run

class Driver:
    def __init__(self, args):
        import pyatspi
        self.at = pyatspi
        self.args = args
        self.app = None

    def wait_for(self, what, pred, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                v = pred()
                if v:
                    return v
            except Exception:  # nodes can be half-built while the tree fills in
                pass
            self.pump(0.1)
        raise AssertionError("timed out waiting for " + what + self.describe())

    def pump(self, seconds):
        """Waits `seconds`, handing the events that arrive meanwhile to their listeners."""
        from gi.repository import GLib
        ctx = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while True:
            while ctx.pending():
                ctx.iteration(False)
            left = end - time.monotonic()
            if left <= 0:
                return
            time.sleep(min(left, 0.02))

    @contextlib.contextmanager
    def text_events(self):
        """The text-changed events (type, text) of the app while the block runs."""
        events = []

        def heard(e):
            if e.host_application and e.host_application.get_process_id() == self.app.get_process_id():
                events.append((e.type, e.any_data if isinstance(e.any_data, str) else ""))
        self.at.Registry.registerEventListener(heard, "object:text-changed")
        try:
            yield events
            self.pump(1.0)  # the last ones on their way
        finally:
            self.at.Registry.deregisterEventListener(heard, "object:text-changed")

    def type_text(self, text):
        """`text` typed on the keyboard, to the focused window."""
        self.at.Registry.generateKeyboardEvent(0, text, self.at.KEY_STRING)

    def describe(self):
        """What the windows show, for a failure's message."""
        out = []
        try:
            for w in self.app or []:
                nodes = self.at.utils.findAllDescendants(w, lambda n: bool(n.name or n.description))
                out.append("\n  window %r: %s" % (w.name, [(n.getRoleName(), n.name, n.description) for n in nodes][:80]))
        except Exception as e:  # a window going away meanwhile
            out.append(" (%s)" % e)
        return "".join(out)

    def all_of(self, root, role, name=None):
        return self.at.utils.findAllDescendants(
            root, lambda n: n.getRole() == role and (name is None or n.name == name))

    def one(self, role, name, root=None):
        return self.wait_for("%s %r" % (self.at.Accessible.getRoleName if False else role, name),
                             lambda: next(iter(self.all_of(root or self.app, role, name)), None))

    def frame(self, name):
        return self.wait_for("window %r" % name,
                             lambda: next((w for w in self.app if w and w.name == name
                                           and w.getState().contains(self.at.STATE_VISIBLE)), None))

    def start_app(self, *argv, env=None):
        """qxnet-gtk with `argv`, and its node on the bus (each run is an
        application of its own, all named "qxnet-gtk": found by pid)."""
        e = dict(os.environ)
        e.update(env or {})
        # On two busy cores an app has once failed to open its display at
        # start ("cannot open display"): one that ends before it is on the
        # bus is started again, twice at most.
        for attempt in range(3):
            proc = subprocess.Popen([os.path.join(self.args.bin_dir, "qxnet-gtk"), *argv], stdin=subprocess.DEVNULL,
                                    env=e)
            found = self.wait_for("qxnet-gtk on the bus", lambda: "ended" if proc.poll() is not None else next(
                (a for a in self.at.Registry.getDesktop(0)
                 if a and a.name == "qxnet-gtk" and a.get_process_id() == proc.pid), None),
                300)  # under TSan on two busy cores it has taken over 120 s
            if found != "ended":
                self.app = found
                return proc
            sys.stderr.write("qxnet-gtk ended before it was on the bus (status %d)\n" % proc.returncode)
        raise AssertionError("qxnet-gtk did not start")

    def end_app(self, proc):
        """SIGTERM closes the window as its close button does: a clean exit."""
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(60)
        assert rc == 0, "qxnet-gtk exited with %d" % rc

    def key(self, keysym):
        """A key press and release, as the keyboard gives it, to the focused window."""
        self.at.Registry.generateKeyboardEvent(keysym, None, self.at.KEY_SYM)

    def keyboard_to(self, frame):
        """Sends the keyboard to the window `frame`. With no window manager
        the X server gives it to the window under the pointer: the pointer
        goes to the middle of the window."""
        _, _, w, h = frame.queryComponent().getExtents(self.at.WINDOW_COORDS)
        box = self.wait_for("the window %r on the screen" % frame.name, lambda: self.window_box(w, h), 10)
        self.at.Registry.generateMouseEvent((box[0] + box[2]) // 2, (box[1] + box[3]) // 2, "abs")
        time.sleep(0.2)  # the crossing reaches the toolkit before the key

    def showing(self, node):
        return node.getState().contains(self.at.STATE_SHOWING)

    def gone(self, what, window):
        self.wait_for(what + " closed", lambda: not self.showing(window) or window not in list(self.app), 10)

    def button(self, name, root=None):
        """A push button named `name`, or showing it as its label (GTK 4.8 names
        a button made with a mnemonic "_OK OK"); one on the screen first (a
        page of a stack that is not shown keeps its buttons in the tree)."""
        def named(n):
            return n.getRole() in (self.at.ROLE_PUSH_BUTTON, self.at.ROLE_TOGGLE_BUTTON) and (
                n.name == name or any(c.getRole() == self.at.ROLE_LABEL and c.name == name for c in n))

        def find():
            found = self.at.utils.findAllDescendants(root or self.app, named)
            return next((b for b in found if self.showing(b)), None) or next(iter(found), None)
        return self.wait_for("button %r" % name, find)

    def click(self, name, root=None):
        b = self.button(name, root)
        self.wait_for("%r sensitive" % name, lambda: b.getState().contains(self.at.STATE_SENSITIVE))
        b.queryAction().doAction(0)

    def labels(self, root=None):
        return [l.name for l in self.all_of(root or self.app, self.at.ROLE_LABEL)]

    def by_description(self, description):
        return self.wait_for("field " + description, lambda: next(iter(self.at.utils.findAllDescendants(
            self.app, lambda n: n.description == description)), None))

    def text_of(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)  # GTK answers "" for the end -1

    def set_text(self, node, text):
        node.queryEditableText().setTextContents(text)
        self.wait_for("text %r" % text, lambda: self.text_of(node) == text, 5)

    def window_box(self, width, height):
        """Screen box (without GTK's shadow) of the X window whose size is nearest
        to width x height, as the accessibility tree gives it (a few pixels less)."""
        tree = x_tool(["xwininfo", "-root", "-tree"])
        best = None
        for m in re.finditer(r'(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', tree):
            wid, w, h, x, y = m.group(1), *map(int, m.groups()[1:])
            if abs(w - width) > 100 or abs(h - height) > 100:
                continue
            state = x_tool(["xwininfo", "-id", wid])
            if "IsViewable" not in state:
                continue  # hidden windows stay in the tree
            prop = x_tool(["xprop", "-id", wid, "_GTK_FRAME_EXTENTS"])
            ext = [int(v) for v in re.findall(r"\d+", prop.split("=", 1)[1])] if "=" in prop else []
            left, right, top, bottom = ext if len(ext) == 4 else (0, 0, 0, 0)
            off = abs(w - left - right - width) + abs(h - top - bottom - height)
            if off <= 24 and (best is None or off < best[0]):
                best = (off, (x + left, y + top, x + w - right, y + h - bottom))
        return best[1] if best else None

    def shot(self, name, frame):
        """Screenshot of the window `frame`; checked to show more than a blank."""
        from PIL import Image
        os.makedirs(self.args.shots, exist_ok=True)
        path = os.path.join(self.args.shots, name + ".png")
        time.sleep(0.3)  # let the last frame reach the X server
        x_tool(["import", "-window", "root", path])
        img = Image.open(path).convert("RGB")
        _, _, w, h = frame.queryComponent().getExtents(self.at.WINDOW_COORDS)
        box = self.window_box(w, h)
        assert box, "no %dx%d window on the screen for %s" % (w, h, name)
        img = img.crop((max(box[0], 0), max(box[1], 0), min(box[2], img.width), min(box[3], img.height)))
        img.save(path)
        colours = len(img.getcolors(1 << 24))
        log("screenshot %s: %dx%d, %d colours" % (path, img.width, img.height, colours))
        assert colours >= 64, "%s looks blank (%d colours)" % (path, colours)

    def assert_centred(self, window, parent, what):
        """`window` is centred on `parent` (within the window manager's title
        bar); without a window manager there is nothing to check."""
        if not os.environ.get("QXNET_GUI_WM"):
            log("no window manager: where %s is placed is not checked" % what)
            return
        boxes = []
        for f in (window, parent):
            _, _, w, h = f.queryComponent().getExtents(self.at.WINDOW_COORDS)
            boxes.append(self.wait_for("%r on the screen" % f.name, lambda: self.window_box(w, h), 10))
        (cx, cy), (px, py) = [((b[0] + b[2]) / 2, (b[1] + b[3]) / 2) for b in boxes]
        log("%s at %s, its parent at %s" % (what, boxes[0], boxes[1]))
        assert abs(cx - px) <= 32 and abs(cy - py) <= 32, "%s is not centred on its parent: %s over %s" % (
            what, boxes[0], boxes[1])

    def window_with(self, what, pred):
        """The visible window holding a label for which `pred` holds."""
        def find():
            for w in self.app:
                if w and w.getState().contains(self.at.STATE_VISIBLE) and any(pred(l) for l in self.labels(w)):
                    return w
            return None
        return self.wait_for(what, find)

    def qxnet_show(self, address):
        out = subprocess.run([os.path.join(self.args.bin_dir, "qxnet"), "--json", "show", address],
                             capture_output=True, text=True, timeout=60)
        return json.loads(out.stdout)


