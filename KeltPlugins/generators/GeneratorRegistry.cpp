/*
 * Binds each generator id to a factory object that makes its plug-in, and prepares the data the
 * voices share. MapHolder::init files every row twice, by running index in ids and by id in
 * generators, so a number leads to an id and the id to a factory. The factories belong to the
 * registry, the plug-ins they make do not. initFpass is a separate step that must come before
 * voices render, since it fills the level tables.
 */
#include "GeneratorRegistry.h"

#include "BLITWorker.h"
#include "VTC/PlatformMessages.h"
#include "VantorPulse.h"

namespace vantor {
namespace KELTPluginSDK {

MapHolder m;
unsigned char fpass = 1;

// Frees the factories only; a plug-in obtained from newInstance is not tracked here and has to be
// released by whoever asked for it.
MapHolder::~MapHolder() {
    for (auto& entry : generators) delete entry.second;
    generators.clear();
    ids.clear();
}

void MapHolder::init() {
    // A second pass would replace the stored pointers with new factories and leak the first set.
    if (built) return;
    using raro::DAC_LINEAR;
    using raro::DAC_LOGARITHMIC;
    using raro::ENCODING_DELTA;
    using raro::ENCODING_PLAIN;
    using raro::VantorPulse;
    using Pulse = Generator3<VantorPulse, raro::PULSE_DAC, unsigned char, raro::Encoding>;

    struct Row {
        const char* id;
        Generator* factory;
    };
    // Row order fixes the index of each id, from 0 for the first row to 22 for the last, so
    // inserting a row in the middle renumbers those after it. Ids must stay distinct, or a later
    // row would replace an earlier factory without deleting it.
    const Row rows[] = {
        {"com.Vantor.PWM", new FunctionGenerator0(&raro::createPWMSquare)},
        {"com.Vantor.Pulse", new Generator0<VantorPulse>()},
        {"com.Vantor.Pulse.LFSR", new FunctionGenerator0(&raro::createLFSR)},
        {"com.Vantor.Pulse.Selector.Single", new FunctionGenerator3(&raro::createPulseSelector, DAC_LINEAR, 1, 1)},
        {"com.Vantor.Pulse.Selector.Dual", new FunctionGenerator3(&raro::createPulseSelector, DAC_LINEAR, 1, 2)},
        {"com.Vantor.DAC.4Bit.Linear", new Pulse(DAC_LINEAR, 4, ENCODING_PLAIN)},
        {"com.Vantor.DAC.4Bit.Linear.Noise", new FunctionGenerator2(&raro::createPulseNoise, DAC_LINEAR, 4)},
        {"com.Vantor.DAC.4Bit.Linear.Resynch", new FunctionGenerator2(&raro::createResynchPulse, DAC_LINEAR, 4)},
        {"com.Vantor.DAC.4Bit.Linear.PWM", new FunctionGenerator2(&raro::createDACPWM, DAC_LINEAR, 4)},
        {"com.Vantor.DAC.4Bit.Logarithmic", new Pulse(DAC_LOGARITHMIC, 4, ENCODING_PLAIN)},
        {"com.Vantor.DAC.4Bit.Logarithmic.Resynch",
         new FunctionGenerator2(&raro::createResynchPulse, DAC_LOGARITHMIC, 4)},
        {"com.Vantor.DAC.5Bit.Linear", new Pulse(DAC_LINEAR, 5, ENCODING_PLAIN)},
        {"com.Vantor.DAC.5Bit.Linear.Noise", new FunctionGenerator2(&raro::createPulseNoise, DAC_LINEAR, 5)},
        {"com.Vantor.DAC.5Bit.Linear.Resynch", new FunctionGenerator2(&raro::createResynchPulse, DAC_LINEAR, 5)},
        {"com.Vantor.DAC.5Bit.Linear.Additive", new FunctionGenerator2(&raro::createAdditivePulse, DAC_LINEAR, 5)},
        {"com.Vantor.DAC.5Bit.Logarithmic", new Pulse(DAC_LOGARITHMIC, 5, ENCODING_PLAIN)},
        {"com.Vantor.DAC.5Bit.Logarithmic.Resynch",
         new FunctionGenerator2(&raro::createResynchPulse, DAC_LOGARITHMIC, 5)},
        {"com.Vantor.DAC.6Bit.Linear.DPCM", new Pulse(DAC_LINEAR, 6, ENCODING_DELTA)},
        {"com.Vantor.DAC.6Bit.Linear.Offset", new FunctionGenerator2(&raro::createDACOffset, DAC_LINEAR, 6)},
        {"com.Vantor.DAC.8Bit.Linear", new Pulse(DAC_LINEAR, 8, ENCODING_PLAIN)},
        {"com.Vantor.DAC.8Bit.Linear.LFSR", new FunctionGenerator2(&raro::createDACLFSR, DAC_LINEAR, 8)},
        {"com.Vantor.DAC.8Bit.Linear.Experiments",
         new FunctionGenerator2(&raro::createDACExperiments, DAC_LINEAR, 8)},
        {"com.Vantor.DAC.16Bit.BRR", new FunctionGenerator2(&raro::createDACBRR, DAC_LINEAR, 16)},
    };
    unsigned long index = 0;
    for (const Row& row : rows) {
        ids[index++] = row.id;
        generators[row.id] = row.factory;
    }
    built = 1;
}

void initFpass() {
    raro::BLITWorker::init();
    raro::VantorPulseBase::fill_dacs();
    // The seed is a constant, so the random sequence starts from the same point after each set-up.
    Psrand(kRandomSeed);
}

}  // namespace KELTPluginSDK
}  // namespace vantor
