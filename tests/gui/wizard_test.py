#!/usr/bin/python3
"""qxnet-gtk's cableless wizard driven through the accessibility tree.

The outer run starts a simulated printer in setup mode on 127.0.160.2 (its
setup HTTPS server on port 8443, named by the CableLessPrinterAddress
preference in a private XDG_CONFIG_HOME), an X server of its own and a
private session bus; the computer's Wi-Fi is the simulated back-end, loaded
from a JSON file (on HomeNet, the printer's setup network in range). The
inner run starts qxnet-gtk (unicast to 127.0.160.2 only), runs the wizard
from the scan to its result, checks that the printer has the network and is
found at its address, and saves a screenshot of the result page. Exit 77
(skipped) when a tool is missing.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test import SKIP, Driver, log, read_line, stop  # noqa: E402

PRINTER = "127.0.160.2"
SETUP_PORT = 8443
SETUP_SSID = "Vorel_qx_SN0042_QX1000"
WIRELESS_MAC = "02:51:58:00:01:01"
HOME_BSSID = "02:aa:00:00:00:01"
WPA2 = 4  # WifiSecurity: WPA2 Personal


def outer(args):
    missing = [t for t in ("Xvfb", "dbus-run-session", "import", "xwininfo", "xprop") if not shutil.which(t)]
    try:
        import pyatspi  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        missing.append(str(e))
    if missing:
        log("skipped: missing", ", ".join(missing))
        return SKIP
    tmp = tempfile.mkdtemp(prefix="qxnet-wizard-")
    sim = xvfb = inner_run = None
    try:
        printers = os.path.join(tmp, "printers.json")
        with open(printers, "w") as f:
            json.dump({"printers": [{
                "address": PRINTER, "model": "QX 1000", "serial": "SN0042", "scanMs": 0, "ssid": "Factory",
                "nics": [{"wireless": True, "mac": WIRELESS_MAC, "ip": PRINTER}],
                "accessPoints": [{"ssid": "HomeNet", "bssid": HOME_BSSID, "security": "wpa2"}],
                "setup": {"port": SETUP_PORT}}]}, f)
        wifi = os.path.join(tmp, "wifi.json")
        with open(wifi, "w") as f:
            json.dump({"interfaces": [{"name": "wlan0", "wifi": True, "current": "HomeNet"}],
                       "accessPoints": [
                           {"ssid": "HomeNet", "bssid": HOME_BSSID, "security": WPA2, "strength": 80},
                           {"ssid": SETUP_SSID, "bssid": WIRELESS_MAC, "security": 0, "strength": 70}],
                       "known": [{"ssid": "HomeNet", "security": WPA2, "password": "home-secret"}],
                       "leaseAfterJoinMs": 500}, f)
        config = os.path.join(tmp, "config")
        os.makedirs(os.path.join(config, "qxnet-gtk"))  # the preferences of the program by its name
        with open(os.path.join(config, "qxnet-gtk", "preferences.json"), "w") as f:
            json.dump({"CableLessPrinterAddress": "%s:%d" % (PRINTER, SETUP_PORT)}, f)

        sim = subprocess.Popen([os.path.join(args.bin_dir, "qxnet-printer-sim"), "--config", printers],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready = read_line(sim.stdout.fileno(), 20)
        if not ready or not ready.startswith("ready"):
            log("the simulator did not start:", ready)
            return 1
        log("simulator:", ready)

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

        env = dict(os.environ)
        for k in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "GTK_A11Y", "AT_SPI_BUS_ADDRESS"):
            env.pop(k, None)
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        env.update(DISPLAY=":" + display, GSK_RENDERER="cairo", GDK_BACKEND="x11", QXNET_GUI_INNER="1",
                   QXNET_USB_BACKEND="sim", QXNET_WIFI_BACKEND="sim", QXNET_SIM_WIFI=wifi,
                   QXNET_SECRET_BACKEND="none", XDG_RUNTIME_DIR=run, HOME=os.path.join(tmp, "home"),
                   XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), GSETTINGS_BACKEND="memory", GDK_DEBUG="gl-disable")
        supp = "suppressions=" + os.path.join(args.source_dir, "lsan.supp")
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"] + ":" + supp if env.get("LSAN_OPTIONS") else supp
        tsan = "ignore_noninstrumented_modules=1"
        env["TSAN_OPTIONS"] = env["TSAN_OPTIONS"] + ":" + tsan if env.get("TSAN_OPTIONS") else tsan
        inner_run = subprocess.Popen(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                                     env=env, start_new_session=True)
        try:
            return inner_run.wait(args.timeout)
        except subprocess.TimeoutExpired:
            log("the GUI run hung; stopping it")
            return 1
    finally:
        if inner_run is not None and inner_run.poll() is None:
            os.killpg(inner_run.pid, signal.SIGTERM)
            try:
                inner_run.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(inner_run.pid, signal.SIGKILL)
                inner_run.wait()
        stop(xvfb)
        stop(sim)
        shutil.rmtree(tmp, ignore_errors=True)


def inner(args):
    d = Driver(args)
    at = d.at
    app_proc = subprocess.Popen([os.path.join(args.bin_dir, "qxnet-gtk"), "--host", PRINTER, "--no-usb"],
                                stdin=subprocess.DEVNULL)
    try:
        d.app = d.wait_for("qxnet-gtk on the bus", lambda: next(
            (a for a in at.Registry.getDesktop(0) if a and a.name == "qxnet-gtk"), None), 120)  # slow under TSan
        main = d.window_with("the main window",
                             lambda l: l == "Choose a printer to see and change its network settings.")
        # In setup mode the printer answers no one at its address.
        d.wait_for("the empty list", lambda: "No printers found." in d.labels(main), 60)

        d.click("Set Up Without a Cable…", main)
        wizard = d.frame("Set Up Without a Cable")
        d.click("Search", wizard)
        printers = d.one(at.ROLE_LIST, "Printers in setup mode", wizard)
        rows = d.wait_for("the printer in setup mode", lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)], 90)
        log("in setup mode:", rows)
        assert rows == ["QX1000, serial SN0042"], rows
        d.click("Next", wizard)

        # The computer's network and its stored key, the key masked.
        ssid = d.one(at.ROLE_TEXT, "Network name", wizard)
        d.wait_for("the current network", lambda: d.text_of(ssid) == "HomeNet")
        key = d.wait_for("the key entry", lambda: next(iter(d.all_of(wizard, at.ROLE_PASSWORD_TEXT)), None))
        assert key.name.startswith("Network key"), key.name
        assert "Your current network, with the key this computer keeps for it." in d.labels(wizard)
        d.click("Set Up", wizard)

        # The steps, each marked as it ends; then the result.
        title = "Printer found at %s on your network" % PRINTER
        try:
            d.wait_for("the result", lambda: title in d.labels(wizard), 120)
        except AssertionError:
            log("DEBUG", [(w.name, d.labels(w)) for w in d.app if w and w.getState().contains(at.STATE_VISIBLE)])
            raise
        steps = d.one(at.ROLE_LIST, "Setup steps", wizard)
        marks = [r.name for r in d.all_of(steps, at.ROLE_LIST_ITEM)]
        log("steps:", marks)
        assert all(m.endswith(": Done") for m in marks) and len(marks) == 5, marks
        d.shot("6-cableless-result", wizard)

        # The printer has the network and key, and answers on it.
        shown = d.qxnet_show(PRINTER)["settings"]["wireless"]
        assert shown["ssid"] == "HomeNet", shown
        d.click("Close", wizard)
        plist = d.one(at.ROLE_LIST, "Printers", main)
        rows = lambda: [r.name for r in d.all_of(plist, at.ROLE_LIST_ITEM)]
        try:
            d.wait_for("the printer in the list", lambda: rows() == ["QX 1000, %s" % PRINTER], 60)
        except AssertionError:
            log("list:", rows(), d.labels(main))
            raise

        app_proc.send_signal(signal.SIGTERM)
        rc = app_proc.wait(60)
        assert rc == 0, "qxnet-gtk exited with %d" % rc
        log("wizard test passed")
        return 0
    finally:
        stop(app_proc)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--source-dir", default=os.path.dirname(os.path.abspath(__file__)))
    p.add_argument("--shots", required=True)
    p.add_argument("--timeout", type=float, default=280)
    args = p.parse_args()
    if os.environ.get("QXNET_GUI_INNER"):
        try:
            return inner(args)
        except AssertionError as e:
            log("FAILED:", e)
            return 1
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
