"""SIGINT (Ctrl+C in a terminal), SIGTERM (a desktop logout) and SIGHUP (a
closed terminal) quit blipforge the way File > Quit does: exit status 0,
the host core shut down, the log closed, and a buffer size changed in the
run found in the saved preferences."""
import os
import plistlib
import re
import signal
import subprocess
import sys
import time

from blipforge_run import BlipforgeRun, Checks, Desktop, wait_for

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge quit signals")
check = checks.check
desk = Desktop(timeout=20)
TITLE = "^Vantor Sound Design, Inc blipforge$"


def set_buffer_size_256(run, win):
    """Preferences (Ctrl+,): one buffer size down from 512, then OK."""
    desk.key(win, "ctrl+comma")
    prefs = desk.window("^Preferences$")
    if not prefs:
        return False
    time.sleep(0.5)
    desk.click(prefs, 257, 275)
    time.sleep(0.6)
    desk.xdo("key", "Up")
    time.sleep(0.2)
    desk.xdo("key", "Return")
    reached = wait_for(lambda: any(re.match(r"11 instance rate=\d+ block=256", l) for l in run.engine_lines()), 15)
    desk.click(prefs, 348, 326)
    return bool(reached) and bool(desk.gone("^Preferences$", 10))


for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    name = sig.name
    run = BlipforgeRun("kelt-signal-", libdir, datadir)
    proc = None
    try:
        run.start_jack()
        open(run.engine_log, "w").close()
        proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=run.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        win = desk.window(TITLE, timeout=30)
        check(bool(win), "%s: the window opens" % name)
        if not win:
            continue
        check(wait_for(lambda: run.count("15 instance") > 20, 30), "%s: live audio runs through JACK" % name)
        check(set_buffer_size_256(run, win), "%s: Preferences sets the buffer size to 256" % name)
        proc.send_signal(sig)
        try:
            rc = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            rc = "hung"
        check(rc == 0, "%s: the program ends with 0 (%s)" % (name, rc))
        with open(run.app_log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        check("QE_ENGINE_SHUTDOWN" in text, "%s: the quit steps ran (QE_ENGINE_SHUTDOWN)" % name)
        check(text.endswith("@") and " closed on: " in text, "%s: the log's closing lines and end mark" % name)
        prefs = plistlib.load(open(run.sa_prefs, "rb")) if os.path.exists(run.sa_prefs) else {}
        check(prefs.get("buffersize") == 256, "%s: the saved preferences hold 256 (%s)" % (name, prefs.get("buffersize")))
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        run.finish()

checks.done()
