"""blipforge started with preference values no run of it could have saved
(a MIDI device count, a buffer size, a sample rate and a stereo pair of
2147483647): the window opens, memory and the log stay small, each value
gives one error line and its default, the file is left as it was while the
program runs, and quitting saves the values in use."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time

bindir, libdir, datadir = sys.argv[1:4]
failures = []
HOSTILE = 2147483647
KEYS = ["nbmididevice", "buffersize", "samplerate", "audiodevicestereopair"]


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def wait_for(pred, timeout=20.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


root = tempfile.mkdtemp(prefix="kelt-prefs-")
home = os.path.join(root, "home")
os.makedirs(home)
env = dict(os.environ)
env.update({
    "HOME": home,
    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
    "XDG_DATA_HOME": os.path.join(home, ".local/share"),
    "XDG_CONFIG_DIRS": os.path.join(root, "etc"),
    "KELT_MESSAGE_WINDOWS": "console",
    "GSETTINGS_BACKEND": "memory",
    "JACK_NO_AUDIO_RESERVATION": "1",
})
server = "kelt-prefs-%d" % os.getpid()
env["JACK_DEFAULT_SERVER"] = server
prefs_dir = os.path.join(env["XDG_CONFIG_HOME"], "preferences")
os.makedirs(prefs_dir)
with open(os.path.join(prefs_dir, "com.vantor.kelt.plist"), "wb") as f:
    plistlib.dump({"path": os.path.join(libdir, "keltengine.so")}, f)
with open(os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforge.plist"), "wb") as f:
    plistlib.dump({"base_dir": datadir}, f)
sa_prefs = os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforgeSA.plist")
with open(sa_prefs, "wb") as f:
    plistlib.dump({k: HOSTILE for k in KEYS}, f)
saved = open(sa_prefs, "rb").read()
app_log = os.path.join(env["XDG_DATA_HOME"], "Vantor Sound Design, Inc", "blipforge", "blipforge Standalone.log")

jack = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "44100", "-p", "512"],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["jack_wait", "-w", "-t", "10"], env=env, capture_output=True)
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

    win = wait_for(window)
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
    jack.terminate()
    try:
        jack.wait(timeout=10)
    except subprocess.TimeoutExpired:
        jack.kill()
    shutil.rmtree(root, ignore_errors=True)

print("blipforge with hostile preferences: %s" % ("every check held" if not failures else
                                                   "%d checks failed" % len(failures)))
sys.exit(1 if failures else 0)
