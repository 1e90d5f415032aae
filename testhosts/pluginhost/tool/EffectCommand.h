#pragma once
// kelt-host effect: one effect instance driven the engine's way.
#include <string>
#include <vector>

// args: BUNDLE ID [options]. Exit status: 0 success, 1 a plug-in fault was
// found, 2 usage or I/O error.
int effectCommand(const std::vector<std::string>& args);
