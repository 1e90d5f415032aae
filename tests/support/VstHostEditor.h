#pragma once
// The VST host tool's editor command on a virtual display of its own, with
// xwininfo's tree of the host window it opened: how tests see where a
// plug-in's editor went.
#include <cstdlib>
#include <string>

#include "TestEnv.h"

namespace testenv {

// True when xvfb-run and xwininfo are both installed.
inline bool haveEditorDisplayTools() {
    return std::system("command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null") == 0;
}

// Runs `kelt-vsthost editor <plugin> <options>` in the background on a
// virtual display (xvfb-run given displayOptions, if any), its output going
// to folder/editor.txt (the script itself is folder/editor.sh). Once the
// tool names its host window ("host window: 0x..."), and a moment later for
// the editor to map, xwininfo prints that window's tree; when the tool has
// ended its own output follows. The result holds both, in that order.
inline RunResult runVstHostEditor(const std::string& folder, const std::string& plugin, const std::string& options,
                                  const std::string& displayOptions = "") {
    const std::string tool = KELT_BIN_DIR "/kelt-vsthost";
    const std::string log = folder + "/editor.txt", script = folder + "/editor.sh";
    writeFile(script,
              "#!/bin/sh\n"
              "\"" + tool + "\" editor \"" + plugin + "\" " + options + " > \"" + log + "\" &\n"
              "pid=$!\n"
              "for i in $(seq 100); do grep -q 'host window' \"" + log + "\" && break; sleep 0.05; done\n"
              "win=$(sed -n 's/^host window: \\(0x[0-9a-f]*\\).*/\\1/p' \"" + log + "\")\n"
              "sleep 0.3\n"
              "xwininfo -tree -id \"$win\"\n"
              "wait $pid\n"
              "cat \"" + log + "\"\n");
    return run(xvfbRun() + (displayOptions.empty() ? "" : displayOptions + " ") + "sh " + script);
}

}  // namespace testenv
