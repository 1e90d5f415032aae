#pragma once
// The pattern generator: steps through a pattern of code bytes, each code
// selecting a level of a small DAC's level table, one pass through the
// pattern per period of the played note, optionally bent to the frequencies
// a chip clock with an integer divider can produce.
//
// The pattern comes, in order of precedence, from the instance's pattern
// file (read by init, shared read-only by all voices), the session's custom
// data block (session text "*"), the session text, or the default "F0".
// Most other generators derive from it and replace the code source or fill.
#include "PulseFile.h"
#include "VantorPulseBase.h"

namespace raro {

class VantorPulse : public VantorPulseBase {
public:
    explicit VantorPulse(PULSE_DAC kind = DAC_LINEAR, unsigned char bits = 1, Encoding encoding = ENCODING_PLAIN);
    ~VantorPulse() override;

    // path null or empty: true. Otherwise reads the pattern file with the
    // instance's bits and encoding; false when it cannot be read (the voices
    // then play their session texts).
    bool init(const char* path, const char* text2) override;
    void startSession(vantor::KELTPluginSDK::RenderingSession* session, const char* text) override;
    void endSession(vantor::KELTPluginSDK::RenderingSession* session) override;
    // The pulse fill with slot 0's pattern length codes per note period.
    bool fillBuff(PulseSessionBase* session, float* buffer, int frames) override;

    // Selects the voice's level table and mask from the kind and bit depth.
    void setDAC(PulseSession* session) const;

    PULSE_DAC getDACKind() const { return dacKind; }
    unsigned char getBits() const { return bits; }
    Encoding getEncoding() const { return encoding; }
    const unsigned char* getFileData() const { return fileData; }
    unsigned long getFileLength() const { return fileLength; }

protected:
    PULSE_DAC dacKind;
    unsigned char bits;
    Encoding encoding;
    unsigned char* fileData;   // owned; delete[]
    unsigned long fileLength;
};

}  // namespace raro
