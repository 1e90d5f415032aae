"""What the blipforge end-to-end scripts share: their checks, bounded waits
and xdotool calls, and a run folder of their own (HOME, configuration and
data folders, the stand-in engine's log) with a private JACK server."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def wait_for(pred, timeout=15.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def xdo(*args, check_rc=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check_rc, timeout=60).stdout


def windows(title):
    return xdo("search", "--name", title, check_rc=False).split()


def window(title, timeout=15.0):
    w = wait_for(lambda: windows(title), timeout)
    return w[0] if w else None


def gone(title, timeout=10.0):
    return wait_for(lambda: not windows(title), timeout)


def click(win, x, y):
    xdo("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.1)
    xdo("click", "1")


def key(win, *keys):
    xdo("windowfocus", "--sync", win, check_rc=False)
    for k in keys:
        xdo("key", "--window", win, k)
        time.sleep(0.15)


def answer_chooser(title, text, replace=False):
    """Types a path into the chooser of the title and confirms it; with
    replace, also answers the question about replacing the file. Waits until
    the chooser is gone, typing again when a loaded machine lost the keys."""
    for attempt in range(3):
        w = window(title)
        if not w:
            return False
        xdo("windowfocus", "--sync", w, check_rc=False)
        time.sleep(0.6)
        xdo("key", "ctrl+l")
        time.sleep(0.4)
        xdo("type", "--delay", "5", text)
        time.sleep(0.4)
        xdo("key", "Return")
        if replace:
            r = window("Replace file", timeout=5)
            if r:
                xdo("windowfocus", "--sync", r, check_rc=False)
                time.sleep(0.4)
                xdo("key", "alt+r")
                gone("Replace file", timeout=5)
        if gone(title, timeout=5):
            return True
    return False


def check_quit(proc, app_log, how, timeout=15):
    """The program ends with 0 and its log with one host core shutdown, its
    footer and its end mark."""
    try:
        rc = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = "hung"
    check(rc == 0, "%s ends the program with 0 (%s)" % (how, rc))
    log = open(app_log, "rb").read() if os.path.exists(app_log) else b""
    check(log.count(b"QE_ENGINE_SHUTDOWN") == 1, "one QE_ENGINE_SHUTDOWN")
    check(log.endswith(b"@") and b" closed on: " in log, "the log's footer and end mark")


def write_bar(path):
    """Four notes on the beats of one 4/4 bar at 120 bpm: a 2 s file."""
    subprocess.run(["/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable, "-c",
                    "import mido,sys; f=mido.MidiFile(ticks_per_beat=480); t=mido.MidiTrack(); f.tracks.append(t);"
                    "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0));"
                    "[t.extend([mido.Message('note_on',note=n,velocity=100,time=0 if i==0 else 240),"
                    "mido.Message('note_off',note=n,velocity=0,time=240)]) for i,n in enumerate([60,64,67,72])];"
                    "t.append(mido.MetaMessage('end_of_track', time=0)); f.save(sys.argv[1])", path], check=True)


class Run:
    """A run folder for blipforge with the stand-in engine and the installed
    data folder, and a JACK server of its own (dummy driver, 44.1 kHz, 512
    frames). `close()` stops the server and removes the folder."""

    def __init__(self, name, libdir, datadir):
        self.root = tempfile.mkdtemp(prefix="kelt-%s-" % name)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_DIRS": os.path.join(self.root, "etc"),
            "KELT_MESSAGE_WINDOWS": "console",
            "GSETTINGS_BACKEND": "memory",
            "JACK_NO_AUDIO_RESERVATION": "1",
        })
        server = "kelt-%s-%d" % (name, os.getpid())
        env["JACK_DEFAULT_SERVER"] = server
        self.engine_log = os.path.join(self.root, "engine.log")
        env["KELT_ENGINE_LOG"] = self.engine_log
        self.env = env
        prefs_dir = os.path.join(env["XDG_CONFIG_HOME"], "preferences")
        os.makedirs(prefs_dir)
        with open(os.path.join(prefs_dir, "com.vantor.kelt.plist"), "wb") as f:
            plistlib.dump({"path": os.path.join(libdir, "keltengine.so")}, f)
        with open(os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforge.plist"), "wb") as f:
            plistlib.dump({"base_dir": datadir}, f)
        self.user_data = os.path.join(env["XDG_DATA_HOME"], "Vantor Sound Design, Inc", "blipforge")
        os.makedirs(self.user_data)
        self.app_log = os.path.join(self.user_data, "blipforge Standalone.log")
        self.sa_prefs = os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforgeSA.plist")
        self.jack = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "44100", "-p",
                                      "512"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["jack_wait", "-w", "-t", "10"], env=env, capture_output=True, timeout=30)

    def start(self, bindir, args=()):
        """Starts blipforge (the stand-in engine's log emptied first); answers
        the process and its main window, None when none came."""
        open(self.engine_log, "w").close()
        proc = subprocess.Popen([os.path.join(bindir, "blipforge"), *args], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return proc, window("^Vantor Sound Design, Inc blipforge$")

    def engine_lines(self):
        try:
            with open(self.engine_log, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        self.jack.terminate()
        try:
            self.jack.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.jack.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def finish(name):
    print("%s: %s" % (name, "every check held" if not failures else "%d checks failed" % len(failures)))
    sys.exit(1 if failures else 0)
