#pragma once
// The manager behind engineOpcode (EngineOpcodes.h): a process-wide
// singleton created by the first host opcode. It owns the standalone's log
// file and the host context, brings the host core up (QE_ENGINE_INITIALIZE)
// and down (QE_ENGINE_SHUTDOWN), and forwards every other opcode to the
// graph, the device manager and factories, the disk writer or the
// libsndfile binding, turning their answers into result codes.
//
// Threads: main thread only; the components it calls guard what the audio
// thread shares. It takes no lock itself.
#include <cstdint>
#include <memory>
#include <string>

#include "Context.h"
#include "EngineOpcodes.h"
#include "ProductConf.h"
#include "Threads.h"
#include "VTC/ConsoleLogger.h"

namespace vantor {

class EngineManager : public Singleton<EngineManager> {
public:
    // Computes the user data folder and opens the log file there.
    EngineManager();
    // Closes the log file (footer and end mark).
    ~EngineManager() override;

    int32_t opcode(int32_t opcode, void* ptr1, void* ptr2, long long1, long long2, long long3, float fval);

    const std::string& userDataFolder() const { return _userDataFolder; }
    const std::string& logPath() const { return _logPath; }
    // The host context, null before QE_ENGINE_INITIALIZE and after shutdown.
    Instance* context() const { return _context; }
    bool initialised() const { return _initialised; }

    // The product block the host core names itself after.
    static const ProductConf& product();

private:
    int32_t initialize(void* callback, void* userData);
    int32_t shutdown();
    int32_t idleReport();
    int32_t setOffline(long mode);
    int32_t listAudioDevices(void* ptr1, void* ptr2, long capacity);
    int32_t setAudioDevice(long id);
    int32_t listDeviceValues(int32_t opcode, void* ptr1, void* ptr2, long capacity);
    int32_t audioSettings(long sampleRate, long blockSize);
    int32_t audioStart();
    int32_t audioStop();
    int32_t addInstrument();
    int32_t listMIDIDevices(void* ptr1, void* ptr2, long capacity, long kind);
    int32_t enableMIDIDevice(long id, long mode);
    bool playing();

    std::string _userDataFolder;
    QEEngineCallback _callback = nullptr;
    QEStringList _arguments;
    void* _userData = nullptr;
    std::unique_ptr<ConsoleLogger> _logger;
    Instance* _context = nullptr;
    std::string _logPath;
    bool _initialised = false;
};

}  // namespace vantor
