"""A run of blipforge for the end-to-end scripts: a run folder with a HOME
and configuration of its own (the stand-in engine and the data folder
configured as an installer would), and a private JACK server."""
import os
import plistlib
import shutil
import subprocess
import tempfile
import time


class BlipforgeRun:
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

    def finish(self):
        """Stops the JACK server and removes the run folder."""
        if self.jack:
            self.jack.terminate()
            try:
                self.jack.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.jack.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def wait_for(pred, timeout=15.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()
