"""blipforge started with preference values no run of it could have saved
(a MIDI device count, a buffer size, a sample rate and a stereo pair of
2147483647): the window opens, memory and the log stay small, each value
gives one error line and its default, the file is left as it was while the
program runs, and quitting saves the values in use."""
import os
import plistlib
import subprocess
import sys
import time

from blipforge_run import WINDOW_TIMEOUT, BlipforgeRun, Checks, wait_for

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge with hostile preferences")
check = checks.check
HOSTILE = 2147483647
KEYS = ["nbmididevice", "buffersize", "samplerate", "audiodevicestereopair"]


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


run = BlipforgeRun("kelt-prefs-", libdir, datadir)
env = run.env
sa_prefs = run.sa_prefs
app_log = run.app_log
with open(sa_prefs, "wb") as f:
    plistlib.dump({k: HOSTILE for k in KEYS}, f)
saved = open(sa_prefs, "rb").read()
run.start_jack()
proc = None
try:
    proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = [0]

    def window():
        peak[0] = max(peak[0], rss_kib(proc.pid))
        if proc.poll() is not None:
            return ["gone"]
        return subprocess.run(["xdotool", "search", "--name", "^Vantor Sound Design, Inc blipforge$"],
                              capture_output=True, text=True).stdout.split()

    win = wait_for(window, timeout=WINDOW_TIMEOUT)
    check(bool(win) and win != ["gone"], "the window opens (%s)" % win)
    time.sleep(2.0)
    peak[0] = max(peak[0], rss_kib(proc.pid))
    check(0 < peak[0] < 1024 * 1024, "resident memory stays below 1 GiB (peak %d KiB)" % peak[0])
    size = os.path.getsize(app_log) if os.path.exists(app_log) else -1
    time.sleep(1.0)
    grown = (os.path.getsize(app_log) if os.path.exists(app_log) else -1) - size
    check(0 < size < 256 * 1024 and grown < 16 * 1024,
          "the log stays small (%d bytes, %d more in a second)" % (size, grown))
    log = open(app_log, "rb").read().decode("utf-8", "replace")
    for k in KEYS:
        n = log.count("Preference %s = %d is out of range" % (k, HOSTILE))
        check(n == 1, "one error line for %s (%d)" % (k, n))
    check(open(sa_prefs, "rb").read() == saved, "the preference file is left as it was while the program runs")

    if win and win != ["gone"]:
        subprocess.run(["xdotool", "windowfocus", "--sync", win[0]], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", win[0], "ctrl+q"], capture_output=True)
    try:
        rc = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = "hung"
    check(rc == 0, "Ctrl+Q ends the program with 0 (%s)" % rc)
    prefs = plistlib.load(open(sa_prefs, "rb"))
    check(prefs.get("buffersize") == 512 and prefs.get("samplerate") == 44100,
          "quit saved the values in use (%s)" % {k: prefs.get(k) for k in KEYS})
    check(0 <= prefs.get("nbmididevice", -1) < 256 and prefs.get("audiodevicestereopair") == 0,
          "no hostile value is saved back (%s)" % {k: prefs.get(k) for k in KEYS})
finally:
    if proc and proc.poll() is None:
        proc.kill()
    run.finish()

checks.done()
