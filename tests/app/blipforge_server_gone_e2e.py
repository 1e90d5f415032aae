"""The JACK server killed under a running blipforge, as a crash, a
patchbay's Stop or a device change does: the program says so once (an "E:"
line naming the cause and one message), and Quit, at once or after opening
Preferences, still ends within 10 s with 0, the log closed and the
preferences saved. With the server started again under the same name,
choosing the audio device in Preferences plays again: the program's audio
ports come back in that server and the engine runs blocks again."""
import os
import plistlib
import signal
import subprocess
import sys
import time

from blipforge_run import BlipforgeRun, Checks, Desktop, wait_for

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge with its JACK server gone")
check = checks.check
desk = Desktop(timeout=20)
TITLE = "^Vantor Sound Design, Inc blipforge$"
GONE_LINE = "The JACK server has shut down ("
AUDIO_CLIENT = "blipforge-audio"


def run_once(what, before_quit=None):
    run = BlipforgeRun("kelt-gone-", libdir, datadir)
    proc = None
    try:
        run.start_jack()
        open(run.engine_log, "w").close()
        proc = subprocess.Popen([os.path.join(bindir, "blipforge")], env=run.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        win = desk.window(TITLE, timeout=30)
        check(bool(win), "%s: the window opens" % what)
        if not win:
            return
        check(wait_for(lambda: run.count("15 instance") > 20, 30), "%s: live audio runs through JACK" % what)

        # A plain kill, as a patchbay's Stop sends. (SIGKILL would leave the
        # server's entry in JACK's shared registry, which holds eight, for
        # every later server of the machine to stumble on.)
        run.jack.send_signal(signal.SIGTERM)
        run.jack.wait(timeout=30)
        run.jack = None

        def log():
            with open(run.app_log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        check(wait_for(lambda: GONE_LINE in log(), 30), "%s: the log names the server's end" % what)
        if before_quit:
            before_quit(win, run, log)
        started = time.time()
        desk.key(win, "ctrl+q")
        try:
            rc = proc.wait(timeout=max(1.0, 10.0 - (time.time() - started)))
        except subprocess.TimeoutExpired:
            rc = "hung"
        check(rc == 0, "%s: Ctrl+Q ends the program with 0 within 10 s (%s)" % (what, rc))
        text = log()
        lines = [l for l in text.splitlines() if l.startswith("E:") and GONE_LINE in l]
        check(len(lines) == 1, "%s: one E: line for the server's end (%d)" % (what, len(lines)))
        # Message windows answered on the console land in the log, which
        # takes standard error.
        alerts = [l for l in text.splitlines() if l.startswith("Alert: ") and "JACK server has shut down" in l]
        check(len(alerts) == 1, "%s: one message window says so (%d)" % (what, len(alerts)))
        check("QE_ENGINE_SHUTDOWN" in text, "%s: the quit steps ran (QE_ENGINE_SHUTDOWN)" % what)
        check(text.endswith("@") and " closed on: " in text, "%s: the log's closing lines and end mark" % what)
        prefs = plistlib.load(open(run.sa_prefs, "rb")) if os.path.exists(run.sa_prefs) else {}
        check(prefs.get("audiodevice") == "system" and prefs.get("buffersize") == 512 and
              prefs.get("samplerate") == 44100,
              "%s: the preferences are saved (%s)" % (what, {k: prefs.get(k) for k in
                                                             ("audiodevice", "buffersize", "samplerate")}))
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        run.finish()


def open_preferences(win, run, log):
    desk.key(win, "ctrl+comma")
    prefs = desk.window("^Preferences$", timeout=15)
    check(bool(prefs), "Preferences: the dialog opens after the server's end")
    if prefs:
        time.sleep(0.5)
        desk.click(prefs, 348, 326)
        check(desk.gone("^Preferences$", 10), "Preferences: OK closes it")


def audio_ports(run):
    out = subprocess.run(["jack_lsp"], env=run.env, capture_output=True, text=True, timeout=20).stdout
    return [p for p in out.split() if p.startswith(AUDIO_CLIENT + ":")]


def restart_audio(win, run, log):
    run.start_jack()
    check(audio_ports(run) == [], "Restart: the new server has none of the program's ports yet")
    started = log().count("stream started!")
    desk.key(win, "ctrl+comma")
    prefs = desk.window("^Preferences$", timeout=15)
    check(bool(prefs), "Restart: Preferences opens")
    if not prefs:
        return
    time.sleep(0.5)
    # The audio device choice: its list opens on the current device, which
    # Return chooses.
    desk.click(prefs, 257, 155)
    time.sleep(0.6)
    desk.xdo("key", "Return")
    time.sleep(0.4)
    desk.click(prefs, 348, 326)
    check(desk.gone("^Preferences$", 10), "Restart: OK closes Preferences")
    check(wait_for(lambda: log().count("stream started!") > started, 30),
          "Restart: the log says the stream started again")
    ports = wait_for(lambda: audio_ports(run), 20)
    check(ports == [AUDIO_CLIENT + ":out_0", AUDIO_CLIENT + ":out_1"],
          "Restart: the program's audio ports are back in the new server (%s)" % ports)
    blocks = run.count("15 instance")
    check(wait_for(lambda: run.count("15 instance") > blocks + 20, 30), "Restart: live audio runs again")
    check("Released 1 stream(s) whose JACK server has gone" in log(),
          "Restart: the stream given up at the server's end was released")


run_once("Quit")
run_once("Preferences", open_preferences)
run_once("Restart", restart_audio)
checks.done()
