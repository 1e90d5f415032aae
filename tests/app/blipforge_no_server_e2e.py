"""blipforge started once while no JACK server runs, then quit: the saved
audio device, MIDI devices, sample rate and buffer size are still in the
preference file, and the start said why audio could not start. Then, with
a server, a saved device that has gone while others are listed is replaced
by the device in use when the program quits; the audio shows in JACK under
the program's name; and a saved MIDI device that has gone connects no other
program's MIDI source in its place (jack_lsp judges)."""
import os
import plistlib
import subprocess
import sys

from blipforge_run import WINDOW_TIMEOUT, BlipforgeRun, Checks, Desktop, wait_for

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge without a JACK server")
check = checks.check
desktop = Desktop(timeout=20)
TITLE = "^Vantor Sound Design, Inc blipforge$"
SAVED = {
    "audiodevice": "gone:out",
    "audiodeviceapi": 12,
    "audiodevicestereopair": 0,
    "samplerate": 48000,
    "buffersize": 1024,
    "nbmididevice": 1,
    "mididevice00": "blipforge(in)",
}


def run_once(run, what, while_running=None):
    """Starts blipforge, waits for its window, runs while_running (if any),
    quits it with Ctrl+Q; answers its output and the preferences it left."""
    out_path = os.path.join(run.root, what + ".out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=run.env, stdout=out,
                                stderr=subprocess.STDOUT)
        try:
            win = desktop.window(TITLE, timeout=WINDOW_TIMEOUT)
            check(bool(win), "%s: the window opens" % what)
            if win and while_running:
                while_running()
            if win:
                desktop.key(win, "ctrl+q")
            try:
                rc = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                rc = "hung"
            check(rc == 0, "%s: Ctrl+Q ends the program with 0 (%s)" % (what, rc))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    with open(out_path, errors="replace") as f:
        output = f.read()
    with open(run.sa_prefs, "rb") as f:
        return output, plistlib.load(f)


run = BlipforgeRun("kelt-noserver-", libdir, datadir)
try:
    with open(run.sa_prefs, "wb") as f:
        plistlib.dump(SAVED, f)
    output, prefs = run_once(run, "no server")
    kept = {k: prefs.get(k) for k in SAVED}
    check(kept == SAVED, "the saved device, MIDI, rate and buffer entries stay as they were (%s)" % kept)
    # The message window answers on standard error here, which the log
    # file captures.
    with open(run.app_log, errors="replace") as f:
        log = f.read()
    shown = output + log
    check("init: Audio Engine Start Error" in shown and "Please check sample rate" in shown,
          "the start error is shown")
    check(shown.count("the JACK server is not running") >= 2 and "jackd -d dummy" in shown,
          "the message names the cause and how to start a server")
    check("init: Audio Engine Start Error: No audio device was found: the JACK server is not running" in log,
          "the log names the cause")
    check(shown.count("ALSA lib ") == 0, "no ALSA library lines on the output (%d)" % shown.count("ALSA lib "))

    # With a server: the saved device is not among the listed ones.
    run.start_jack()

    def ports():
        return subprocess.run(["jack_lsp", "-c"], env=run.env, capture_output=True, text=True).stdout

    def audio_under_the_programs_name():
        listed = wait_for(lambda: "blipforge-audio:out_0" in ports(), timeout=15) and ports()
        check(bool(listed) and "blipforge-audio:out_1" in listed and "PortAudio" not in listed,
              "the audio shows in JACK as blipforge-audio (%s)" % listed)

    output, prefs = run_once(run, "server", audio_under_the_programs_name)
    check(prefs.get("audiodevice") not in ("", "gone:out", None),
          "a device gone among listed ones is replaced by the one in use (%s)" % prefs.get("audiodevice"))
    check(prefs.get("samplerate") == 44100,
          "the rate in use is saved (%s)" % prefs.get("samplerate"))

    # A saved MIDI device that has gone, while another program offers a
    # MIDI source: nothing is connected to the program but what it offers.
    prefs.update({"nbmididevice": 1, "mididevice00": "Unplugged keys(in)"})
    with open(run.sa_prefs, "wb") as f:
        plistlib.dump(prefs, f)
    seq = subprocess.Popen(["jack_midiseq", "keltseq", "24000", "0", "60", "2000"], env=run.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: "keltseq:out" in ports(), timeout=10)

        def nothing_connected():
            wait_for(lambda: "blipforge-audio:out_0" in ports(), timeout=15)
            listed = ports()
            check("Input port" not in listed and "keltseq:out\n   blipforge" not in listed,
                  "no MIDI source the preferences do not name is connected (%s)" % listed)

        run_once(run, "gone MIDI device", nothing_connected)
    finally:
        seq.terminate()
        seq.wait()
finally:
    run.finish()

checks.done()
