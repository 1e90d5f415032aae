/*
 * Runs a plug-in block by block over a fixed number of frames and writes the chosen outputs to a
 * float WAV. The request is checked first, then a frame-sorted list of MIDI messages and the whole
 * input WAV are gathered in memory. The block loop hands the plug-in its events and input and
 * collects interleaved output; the WAV is opened for writing only after the plug-in is suspended.
 * There is no return between resume and suspend, so a failed render does not leave the plug-in
 * running.
 */
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "testhosts/VstHost.h"

namespace vsthost {

namespace {

// A three-byte MIDI message at a frame counted from the start of the render, not of a block.
struct Scheduled {
    int64_t frame;
    unsigned char bytes[3];
};

VstMidiEvent midiEvent(VstInt32 delta, const unsigned char* bytes) {
    VstMidiEvent e;
    std::memset(&e, 0, sizeof e);
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(bytes[0]);
    e.midiData[1] = static_cast<char>(bytes[1]);
    e.midiData[2] = static_cast<char>(bytes[2]);
    return e;
}

}  // namespace

bool render(VstPlugin& plugin, const RenderRequest& request, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    // Written as !(x > 0) so that NaN is refused too.
    if (!(request.seconds > 0) || !(request.sampleRate > 0) || request.blockSize <= 0)
        return fail("seconds, rate and block size must be positive");
    const int64_t total = static_cast<int64_t>(std::llround(request.seconds * request.sampleRate));
    AEffect* effect = plugin.effect();
    const int numIn = effect->numInputs, numOut = effect->numOutputs;
    std::vector<int> chosen = request.outputs;
    if (chosen.empty())
        for (int c = 0; c < numOut; ++c) chosen.push_back(c);
    for (int c : chosen)
        if (c < 0 || c >= numOut) return fail("output " + std::to_string(c) + " does not exist");
    // Still empty only when the plug-in has no outputs, since an empty request was filled with all
    // of them above.
    if (chosen.empty()) return fail("the plug-in has no outputs");

    // The schedule: notes, then the MIDI file, sorted by frame.
    std::vector<Scheduled> schedule;
    for (const Note& n : request.notes) {
        Scheduled on{n.start, {0x90, static_cast<unsigned char>(n.note), static_cast<unsigned char>(n.velocity)}};
        schedule.push_back(on);
        // A length of 0 or less schedules no note-off, so the note is held to the end.
        if (n.length > 0) schedule.push_back({n.start + n.length, {0x80, static_cast<unsigned char>(n.note), 0}});
    }
    if (!request.midiFile.empty()) {
        std::vector<TimedMidi> midi;
        if (!readMidiFile(request.midiFile, &midi, error)) return false;
        for (const TimedMidi& m : midi)
            schedule.push_back({static_cast<int64_t>(std::llround(m.seconds * request.sampleRate)),
                                {m.bytes[0], m.bytes[1], m.bytes[2]}});
    }
    // Equal frames keep their order of insertion: where one note ends as the next begins, the
    // note-off goes first if its note was listed first.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.frame < b.frame; });

    // Input: the WAV's channels in turn, silence beyond its end or its channels.
    std::vector<float> input;
    int inChannels = 0;
    if (!request.inputWav.empty()) {
        SF_INFO info{};
        SNDFILE* in = sf_open(request.inputWav.c_str(), SFM_READ, &info);
        if (!in) return fail("cannot read " + request.inputWav + ": " + sf_strerror(nullptr));
        inChannels = info.channels;
        // Sized by the output, not by the WAV: a shorter file leaves zeros, a longer one is cut at
        // total frames.
        input.assign(static_cast<size_t>(total) * inChannels, 0.0f);
        sf_readf_float(in, input.data(), total);
        sf_close(in);
    }

    const VstInt32 block = request.blockSize;
    std::vector<std::vector<float>> inBufs(numIn, std::vector<float>(block)), outBufs(numOut, std::vector<float>(block));
    std::vector<float*> inPtrs(numIn), outPtrs(numOut);
    for (int c = 0; c < numIn; ++c) inPtrs[c] = inBufs[c].data();
    for (int c = 0; c < numOut; ++c) outPtrs[c] = outBufs[c].data();
    std::vector<float> out(static_cast<size_t>(total) * chosen.size());

    plugin.setProcessLevel(request.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime);
    plugin.setSampleRate(request.sampleRate);
    plugin.setBlockSize(block);
    plugin.resume();
    size_t next = 0;
    std::vector<VstMidiEvent> events;
    for (int64_t at = 0; at < total; at += block) {
        // With 44100 frames in blocks of 512, 86 full blocks cover 44032 and the last one has 68.
        VstInt32 frames = static_cast<VstInt32>(std::min<int64_t>(block, total - at));
        events.clear();
        // deltaFrames counts from the block's start: frame 1000 goes into the block at 512 with
        // delta 488. The clamp serves negative start frames. Messages at or past total are not
        // sent.
        while (next < schedule.size() && schedule[next].frame < at + frames) {
            events.push_back(midiEvent(static_cast<VstInt32>(std::max<int64_t>(0, schedule[next].frame - at)),
                                       schedule[next].bytes));
            ++next;
        }
        for (int c = 0; c < numIn; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
                inBufs[c][i] = c < inChannels ? input[static_cast<size_t>(at + i) * inChannels + c] : 0.0f;
        // Cleared so that an output the plug-in leaves untouched is silent, not a repeat of the
        // block before.
        for (int c = 0; c < numOut; ++c) std::fill(outBufs[c].begin(), outBufs[c].end(), 0.0f);
        plugin.processBlock(events, inPtrs.data(), outPtrs.data(), frames);
        // Interleaved in the order of chosen, so a request for outputs 1,0 swaps the two channels.
        for (VstInt32 i = 0; i < frames; ++i)
            for (size_t k = 0; k < chosen.size(); ++k)
                out[static_cast<size_t>(at + i) * chosen.size() + k] = outBufs[chosen[k]][i];
    }
    plugin.suspend();

    SF_INFO info{};
    info.samplerate = static_cast<int>(request.sampleRate);
    info.channels = static_cast<int>(chosen.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(request.outputWav.c_str(), SFM_WRITE, &info);
    if (!file) return fail("cannot write " + request.outputWav + ": " + sf_strerror(nullptr));
    sf_count_t written = sf_writef_float(file, out.data(), total);
    sf_close(file);
    if (written != total) return fail("short write to " + request.outputWav);
    return true;
}

}  // namespace vsthost
