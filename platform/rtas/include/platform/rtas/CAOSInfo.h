#pragma once
// An auxiliary output stem of a process: its stem format (1: stereo), its
// first channel counted from 1, its name and a flag.
#include <cstdint>
#include <string>

class CAOSInfo {
public:
    CAOSInfo(int32_t stemFormat, int32_t firstChannel, const char* name, int32_t flag);

    // The library's numbering of outputs: base cut to 10 characters, " ", n.
    static std::string NumberedName(const char* base, int32_t n);

    int32_t GetStemFormat() const { return stemFormat_; }
    int32_t GetFirstChannel() const { return firstChannel_; }
    int32_t GetFlag() const { return flag_; }
    const std::string& GetName() const { return name_; }
    // Channels the stem takes: 2 for stereo, else 1.
    int32_t GetWidth() const { return stemFormat_ == 1 ? 2 : 1; }

private:
    int32_t stemFormat_;
    int32_t firstChannel_;
    std::string name_;  // at most 63 characters
    int32_t flag_;
};
