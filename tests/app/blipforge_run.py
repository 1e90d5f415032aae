"""What the blipforge end-to-end scripts share: a run of blipforge with a
run folder, a HOME and configuration of its own (the stand-in engine and
the data folder configured as an installer would) and a private JACK
server; the checks a script counts; waiting for a condition; driving the
windows with xdotool; and the MIDI files the scripts play."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time


# How long a start may take to show the main window, the same for every
# script: a busy machine (several builds and tests at once) can take tens of
# seconds to start the program, its JACK clients and the engine.
WINDOW_TIMEOUT = 30.0


class BlipforgeRun:
    """prefix names the run folder and the JACK server (prefix + the
    process id)."""

    def __init__(self, prefix, libdir, datadir):
        self.root = tempfile.mkdtemp(prefix=prefix)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_DIRS": os.path.join(self.root, "etc"),
            "KELT_MESSAGE_WINDOWS": "console",
            "GSETTINGS_BACKEND": "memory",
            "JACK_NO_AUDIO_RESERVATION": "1",
            "JACK_DEFAULT_SERVER": "%s%d" % (prefix, os.getpid()),
        })
        self.engine_log = os.path.join(self.root, "engine.log")
        self.env["KELT_ENGINE_LOG"] = self.engine_log
        self.prefs_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "preferences")
        os.makedirs(self.prefs_dir)
        with open(os.path.join(self.prefs_dir, "com.vantor.kelt.plist"), "wb") as f:
            plistlib.dump({"path": os.path.join(libdir, "keltengine.so")}, f)
        with open(os.path.join(self.prefs_dir, "com.Vantor Sound Design, Inc.blipforge.plist"), "wb") as f:
            plistlib.dump({"base_dir": datadir}, f)
        self.user_data = os.path.join(self.env["XDG_DATA_HOME"], "Vantor Sound Design, Inc", "blipforge")
        os.makedirs(self.user_data)
        self.app_log = os.path.join(self.user_data, "blipforge Standalone.log")
        self.sa_prefs = os.path.join(self.prefs_dir, "com.Vantor Sound Design, Inc.blipforgeSA.plist")
        self.jack = None

    def start_jack(self, rate=44100, period=512):
        self.jack = subprocess.Popen(["jackd", "--no-realtime", "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy",
                                      "-r", str(rate), "-p", str(period)],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["jack_wait", "-w", "-t", "10"], env=self.env, capture_output=True)

    def engine_lines(self):
        """The stand-in engine's log so far, one entry a line."""
        try:
            with open(self.engine_log, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def count(self, prefix):
        """How many lines of the engine's log start with prefix."""
        return sum(1 for l in self.engine_lines() if l.startswith(prefix))

    def finish(self):
        """Stops the JACK server and removes the run folder."""
        if self.jack:
            self.jack.terminate()
            # A server killed outright keeps its slot in JACK's registry of
            # eight servers; with all eight taken no server starts here.
            try:
                self.jack.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.jack.kill()
                self.jack.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Checks:
    """The checks of one script: each printed as it is made; done() prints
    the summary under the script's name and ends the script, with 1 when a
    check failed."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def check(self, cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            self.failures.append(what)

    def done(self):
        print("%s: %s" % (self.name, "every check held" if not self.failures else
                          "%d checks failed" % len(self.failures)))
        sys.exit(1 if self.failures else 0)


def wait_for(pred, timeout=15.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


class Desktop:
    """xdotool on the virtual display; each xdotool call may take at most
    timeout seconds (None: as long as it takes)."""

    def __init__(self, timeout=None):
        self.timeout = timeout

    def xdo(self, *args, check_rc=True):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check_rc,
                              timeout=self.timeout).stdout

    def windows(self, title):
        return self.xdo("search", "--name", title, check_rc=False).split()

    def window(self, title, timeout=WINDOW_TIMEOUT):
        w = wait_for(lambda: self.windows(title), timeout)
        return w[0] if w else None

    def gone(self, title, timeout=10.0):
        return wait_for(lambda: not self.windows(title), timeout)

    def key(self, win, *keys):
        self.xdo("windowfocus", "--sync", win, check_rc=False)
        for k in keys:
            self.xdo("key", "--window", win, k)
            time.sleep(0.15)

    def click(self, win, x, y):
        self.xdo("mousemove", "--window", win, str(x), str(y))
        time.sleep(0.1)
        self.xdo("click", "1")

    def quit(self, win, proc, timeout=15):
        """Ctrl+Q in the window; the program's exit status, or "hung" (the
        program is then killed)."""
        self.key(win, "ctrl+q")
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            return "hung"

    def answer_chooser(self, title, text, replace=False):
        """Types a path into the chooser of the title and confirms it; with
        replace, also answers the question about replacing the file. Waits
        until the chooser is gone, typing again when a loaded machine lost
        the keys. The field's text is selected before typing, so typing
        again replaces it, and Delete before Return removes the suffix the
        field's inline completion adds (selected), so the field holds the
        typed path."""
        for attempt in range(3):
            w = self.window(title)
            if not w:
                return False
            self.xdo("windowfocus", "--sync", w, check_rc=False)
            time.sleep(0.6)
            self.xdo("key", "ctrl+l")
            time.sleep(0.4)
            self.xdo("key", "ctrl+a")
            time.sleep(0.2)
            self.xdo("type", "--delay", "5", text)
            time.sleep(0.4)
            self.xdo("key", "Delete")
            time.sleep(0.2)
            self.xdo("key", "Return")
            if replace:
                r = wait_for(lambda: self.windows("Replace file"), timeout=5)
                if r:
                    self.xdo("windowfocus", "--sync", r[0], check_rc=False)
                    time.sleep(0.4)
                    self.xdo("key", "alt+r")
                    self.gone("Replace file", timeout=5)
            if self.gone(title, timeout=5):
                return True
        return False


def write_midi(path, program):
    """Writes a MIDI file with mido, in a python3 of its own: program is the
    code that fills the file f (a mido.MidiFile) and saves it to sys.argv[1]."""
    subprocess.run(["/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable, "-c",
                    "import mido,sys; " + program, path], check=True)


# One 4/4 bar at 120 bpm (a 2 s file): four notes on the beats.
BAR_OF_FOUR_NOTES = ("f=mido.MidiFile(ticks_per_beat=480); t=mido.MidiTrack(); f.tracks.append(t);"
                     "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0));"
                     "[t.extend([mido.Message('note_on',note=n,velocity=100,time=0 if i==0 else 240),"
                     "mido.Message('note_off',note=n,velocity=0,time=240)]) for i,n in enumerate([60,64,67,72])];"
                     "t.append(mido.MetaMessage('end_of_track', time=0)); f.save(sys.argv[1])")
