"""blipforge's two dialogs end to end on a virtual display with a private
JACK server and the stand-in engine: Ctrl+R renders a 2 s MIDI file into an
AIFF file through the real choosers, and live audio runs again afterwards;
Ctrl+, sets the JACK device's buffer size, which the preferences keep."""
import os
import plistlib
import re
import subprocess
import sys
import time

from blipforge_run import BAR_OF_FOUR_NOTES, BlipforgeRun, Checks, Desktop, wait_for, write_midi

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge dialogs")
check = checks.check
desk = Desktop()
xdo, window, gone, key, click = desk.xdo, desk.window, desk.gone, desk.key, desk.click
answer_chooser = desk.answer_chooser


run = BlipforgeRun("kelt-dialogs-", libdir, datadir)
env = run.env
root = run.root
engine_log = run.engine_log
app_log = run.app_log
sa_prefs = run.sa_prefs

# Four notes on the beats of one 4/4 bar at 120 bpm: a 2 s file.
midi = os.path.join(root, "bar.mid")
write_midi(midi, BAR_OF_FOUR_NOTES)

run.start_jack()
engine_lines = run.engine_lines
count = run.count


def soxi(option, path):
    return subprocess.run(["soxi", option, path], capture_output=True, text=True).stdout.strip()


def rms(path, *trim):
    out = subprocess.run(["sox", path, "-n", "trim", *trim, "stat"], capture_output=True, text=True).stderr
    m = re.search(r"RMS\s+amplitude:\s+([0-9.eE+-]+)", out)
    return float(m.group(1)) if m else -1.0


try:
    open(engine_log, "w").close()
    proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    win = window("^Vantor Sound Design, Inc blipforge$")
    check(win is not None, "the main window appears")
    if win is None:
        raise SystemExit(1)
    time.sleep(1.0)
    check(wait_for(lambda: count("15 instance") > 20), "live audio runs through JACK")

    # Ctrl+R: the render dialog, the real choosers, Render.
    key(win, "ctrl+r")
    dialog = window("^Render Offline$")
    check(dialog is not None, "Ctrl+R opens Render Offline")
    if dialog is None:
        raise SystemExit(1)
    time.sleep(0.5)
    click(dialog, 342, 66)
    check(answer_chooser("Select a MIDI file", midi), "the MIDI file chooser opens")
    time.sleep(0.6)
    click(dialog, 342, 109)
    out = os.path.join(root, "out")
    check(answer_chooser("Record Audio into", out), "the audio file chooser opens")
    time.sleep(0.6)
    started = time.time()
    click(dialog, 246, 150)
    shown = subprocess.run(["timeout", "10", "xdotool", "search", "--sync", "--name", "^Rendering$"],
                           capture_output=True, text=True).stdout.split()
    check(bool(shown), "the Rendering window comes")
    check(gone("^Rendering$", 60), "and goes (after %.1f s)" % (time.time() - started))
    time.sleep(0.5)
    aiff = out + ".aiff"
    check(os.path.exists(aiff), "out.aiff is written")
    info = subprocess.run(["sndfile-info", aiff], capture_output=True, text=True).stdout
    check("AIFF" in info and "Sample Size : 16" in info and "Channels    : 2" in info,
          "sndfile-info: AIFF, 16-bit, stereo")
    check(soxi("-t", aiff) == "aiff" and soxi("-b", aiff) == "16" and soxi("-c", aiff) == "2", "soxi agrees")
    seconds = float(soxi("-D", aiff) or 0)
    check(12.0 <= seconds < 12.1, "12 s: the 2 s file and the 10 s tail (%.3f s)" % seconds)
    notes, tail = rms(aiff, "0", "2"), rms(aiff, "3")
    check(notes > 0.01 and tail < notes / 100, "the notes sound in the first 2 s, the tail is quiet (%g, %g)"
          % (notes, tail))

    # Close: real time and live audio again.
    log = open(app_log, errors="replace").read()
    check(log.count("QE_ENGINE_OFFLINE_SET") >= 2, "offline mode was left")
    before = count("15 instance")
    click(dialog, 326, 150)
    check(gone("^Render Offline$", 10), "Close closes the dialog")
    check(wait_for(lambda: count("15 instance") > before + 20, 10), "live audio runs again")

    # Ctrl+, on the JACK device: one size down from 512 is 256.
    key(win, "ctrl+comma")
    prefs = window("^Preferences$")
    check(prefs is not None, "Ctrl+, opens Preferences")
    if prefs:
        time.sleep(0.5)
        click(prefs, 257, 275)
        time.sleep(0.6)
        xdo("key", "Up")
        time.sleep(0.2)
        xdo("key", "Return")
        check(wait_for(lambda: any(re.match(r"11 instance rate=\d+ block=256", l) for l in engine_lines()), 10),
              "buffer size 256 reaches the engine (11 with 256)")
        click(prefs, 348, 326)
        check(gone("^Preferences$", 10), "OK closes Preferences")
    key(win, "ctrl+q")
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = "hung"
    check(rc == 0, "Ctrl+Q ends the program with 0 (%s)" % rc)
    saved = plistlib.load(open(sa_prefs, "rb")) if os.path.exists(sa_prefs) else {}
    check(saved.get("buffersize") == 256, "the preferences hold 256 (%s)" % saved.get("buffersize"))
finally:
    run.finish()

checks.done()
