"""blipforge as a desktop user meets it, on a virtual display with a private
JACK server and the stand-in engine: the window is as wide as the editor,
the strips are painted with the window's background and a label shows only
its own text; the close request of a window manager (WM_DELETE_WINDOW) on
Preferences, on Render Offline while it renders, and on the main window:
the program survives the dialogs' and quits through the main window's,
saving the preferences and shutting the host core down."""
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

bindir, libdir, datadir = sys.argv[1:4]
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
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check_rc,
                          timeout=30).stdout


def windows(title):
    return xdo("search", "--name", title, check_rc=False).split()


def window(title, timeout=15.0):
    w = wait_for(lambda: windows(title), timeout)
    return w[0] if w else None


def gone(title, timeout=10.0):
    return wait_for(lambda: not windows(title), timeout)


def close_request(title):
    """Sends the window of the title what a window manager's close button
    sends."""
    return subprocess.run([os.path.join(bindir, "system_window_closer"), title], capture_output=True,
                          timeout=20).returncode == 0


def key(win, *keys):
    xdo("windowfocus", "--sync", win, check_rc=False)
    for k in keys:
        xdo("key", "--window", win, k)
        time.sleep(0.15)


def click(win, x, y):
    xdo("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.1)
    xdo("click", "1")


def answer_chooser(title, text):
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
        if gone(title, timeout=5):
            return True
    return False


def pixels(win, x, y, w, h):
    """The pixels of a rectangle of a window, as (r, g, b) rows."""
    out = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8",
                          "txt:-"], capture_output=True, text=True, timeout=30).stdout
    grid = {}
    for line in out.splitlines():
        m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            grid[(int(m.group(1)), int(m.group(2)))] = tuple(int(m.group(i)) for i in (3, 4, 5))
    return grid


def geometry(win):
    out = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True, timeout=10).stdout
    get = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


root = tempfile.mkdtemp(prefix="kelt-close-")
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
server = "kelt-close-%d" % os.getpid()
env["JACK_DEFAULT_SERVER"] = server
env["KELT_ENGINE_LOG"] = os.path.join(root, "engine.log")
prefs_dir = os.path.join(env["XDG_CONFIG_HOME"], "preferences")
os.makedirs(prefs_dir)
with open(os.path.join(prefs_dir, "com.vantor.kelt.plist"), "wb") as f:
    plistlib.dump({"path": os.path.join(libdir, "keltengine.so")}, f)
with open(os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforge.plist"), "wb") as f:
    plistlib.dump({"base_dir": datadir}, f)
user_data = os.path.join(env["XDG_DATA_HOME"], "Vantor Sound Design, Inc", "blipforge")
os.makedirs(user_data)
app_log = os.path.join(user_data, "blipforge Standalone.log")
sa_prefs = os.path.join(prefs_dir, "com.Vantor Sound Design, Inc.blipforgeSA.plist")

# A 2 s MIDI file named "a": its label is much shorter than "Empty".
midi = os.path.join(root, "a.mid")
subprocess.run(["/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable, "-c",
                "import mido,sys; f=mido.MidiFile(ticks_per_beat=480); t=mido.MidiTrack(); f.tracks.append(t);"
                "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0));"
                "[t.extend([mido.Message('note_on',note=n,velocity=100,time=0 if i==0 else 240),"
                "mido.Message('note_off',note=n,velocity=0,time=240)]) for i,n in enumerate([60,64,67,72])];"
                "t.append(mido.MetaMessage('end_of_track', time=0)); f.save(sys.argv[1])", midi], check=True)

jack = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "44100", "-p", "512"],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["jack_wait", "-w", "-t", "10"], env=env, capture_output=True)
proc = None
try:
    proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    win = window("^Vantor Sound Design, Inc blipforge$")
    check(win is not None, "the main window appears")
    if win is None:
        raise SystemExit(1)
    time.sleep(1.5)

    # Drawing: as wide as the 640-pixel editor; the strip band (40 pixels
    # below the 360-pixel editor, under the 24-pixel menu bar) shows the
    # window's background, never black.
    x0, y0, width, height = geometry(win)
    check(width == 640, "the window is as wide as the editor (%d)" % width)
    band = 24 + 360
    background = pixels(win, x0, y0, 1, 1).get((0, 0))
    spots = [(3, band + 3), (130, band + 36), (460, band + 20), (630, band + 2), (width - 2, band + 38)]
    for (x, y) in spots:
        p = pixels(win, x0 + x, y0 + y, 1, 1).get((0, 0))
        check(p is not None and p == background and sum(p) > 300,
              "strip band (%d, %d) shows the window's background %s: %s" % (x, y, background, p))

    # The player's label: after loading "a", nothing of "Empty" stays right
    # of the new text.
    label_x, label_y = 284, band + 10
    before = pixels(win, x0 + label_x + 20, y0 + label_y, 150, 20)
    dark = lambda grid: sum(1 for p in grid.values() if sum(p) < 300)
    check(dark(before) > 0, "the label reads \"Empty\" at first (%d dark pixels)" % dark(before))
    click(win, 82, band + 20)
    check(answer_chooser("Select a MIDI file", midi), "the eject button asks for a MIDI file")
    time.sleep(1.0)
    after = pixels(win, x0 + label_x + 20, y0 + label_y, 150, 20)
    check(dark(after) == 0, "after loading \"a\" nothing of \"Empty\" shows (%d dark pixels)" % dark(after))

    # Preferences: its close button acts as Cancel; the program goes on.
    key(win, "ctrl+comma")
    prefs = window("^Preferences$")
    check(prefs is not None, "Ctrl+, opens Preferences")
    if prefs:
        time.sleep(0.5)
        check(close_request("Preferences"), "a close request goes to Preferences")
        check(gone("^Preferences$"), "Preferences closes")
        time.sleep(0.5)
        check(proc.poll() is None, "blipforge survives it")

    # Render Offline while it renders: its close button acts as Close.
    key(win, "ctrl+r")
    dialog = window("^Render Offline$")
    check(dialog is not None, "Ctrl+R opens Render Offline")
    if dialog:
        time.sleep(0.5)
        click(dialog, 342, 66)
        check(answer_chooser("Select a MIDI file", midi), "the MIDI file chooser answers")
        time.sleep(0.6)
        click(dialog, 342, 109)
        check(answer_chooser("Record Audio into", os.path.join(root, "out")), "the audio file chooser answers")
        time.sleep(0.6)
        click(dialog, 246, 150)
        check(window("^Rendering$", 10) is not None, "the Rendering window comes")
        time.sleep(1.0)
        check(close_request("Render Offline"), "a close request goes to Render Offline while it renders")
        check(gone("^Rendering$") and gone("^Render Offline$"), "the render ends and the dialog closes")
        time.sleep(0.5)
        check(proc.poll() is None, "blipforge survives it")
        log = open(app_log, errors="replace").read()
        check(log.count("QE_ENGINE_OFFLINE_SET") >= 2, "offline mode was left")

    # The main window: a close request quits as Ctrl+Q does.
    check(close_request("Vantor Sound Design, Inc blipforge"), "a close request goes to the main window")
    try:
        rc = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = "hung"
    check(rc == 0, "blipforge ends with 0 (%s)" % rc)
    log = open(app_log, "rb").read()
    check(log.count(b"QE_ENGINE_SHUTDOWN") == 1, "one QE_ENGINE_SHUTDOWN")
    check(log.endswith(b"@") and b" closed on: " in log, "the log's footer and end mark")
    saved = plistlib.load(open(sa_prefs, "rb")) if os.path.exists(sa_prefs) else {}
    check("samplerate" in saved and "buffersize" in saved, "the preferences were saved: %s" % sorted(saved))
finally:
    if proc and proc.poll() is None:
        proc.kill()
    jack.terminate()
    try:
        jack.wait(timeout=10)
    except subprocess.TimeoutExpired:
        jack.kill()
    shutil.rmtree(root, ignore_errors=True)

print("blipforge close: %s" % ("every check held" if not failures else "%d checks failed" % len(failures)))
sys.exit(1 if failures else 0)
