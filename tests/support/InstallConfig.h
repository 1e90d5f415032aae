#pragma once
// The two configuration entries an installation writes for the front ends:
// "base_dir" in the product's domain and "path" in "com.vantor.kelt", in the
// user's file of the test's temporary HOME.
#include <string>

#include "EngineBinding.h"
#include "VTC/Config.h"

namespace enginetest {

// Writes each entry, or removes it for an empty text. False when a write fails.
inline bool configureInstall(const std::string& dataDomain, const std::string& baseDir, const std::string& enginePath) {
    vantor::deleteConfigValue(dataDomain, vantor::kBaseDirKey, vantor::CONFIG_LEVEL_USER);
    vantor::deleteConfigValue(vantor::kEngineDomain, vantor::kEnginePathKey, vantor::CONFIG_LEVEL_USER);
    if (!baseDir.empty() &&
        !vantor::writeConfigStringValue(dataDomain, vantor::kBaseDirKey, baseDir, vantor::CONFIG_LEVEL_USER))
        return false;
    return enginePath.empty() ||
           vantor::writeConfigStringValue(vantor::kEngineDomain, vantor::kEnginePathKey, enginePath,
                                          vantor::CONFIG_LEVEL_USER);
}

}  // namespace enginetest
