#pragma once
// The product block every front end carries: 256 constant bytes naming the
// product and its maker, its four-character codes, its audio and MIDI
// capabilities and its multi-output form. Nothing writes it at run time.
// Each front end defines its own `conf` from makeProductConf(); only the VST
// front end's copy has multiSelected set.
#include <cstddef>
#include <cstdint>

struct ProductConf {
    uint32_t startMarker;        // 0:   0x12345678
    uint32_t reserved0;          // 4
    uint32_t productCode;        // 8:   'VNTO'
    int32_t numAudioIns;         // 12:  stereo form
    int32_t numAudioOuts;        // 16
    int32_t receivesMIDI;        // 20
    int32_t sendsMIDI;           // 24
    int32_t numPrograms;         // 28
    int32_t reserved1;           // 32
    int32_t numParameters;       // 36
    int32_t isEffect;            // 40:  0 = instrument
    uint8_t reserved2[20];       // 44
    char vendorName[64];         // 64
    char productName[64];        // 128
    uint8_t multiAvailable;      // 192
    uint8_t multiSelected;       // 193
    uint8_t reserved3[2];        // 194
    int32_t multiNumAudioIns;    // 196
    int32_t multiNumAudioOuts;   // 200
    int32_t reserved4;           // 204: 1
    uint32_t multiProductCode;   // 208: 'VNMO'
    uint8_t reserved5[40];       // 212
    uint32_t endMarker;          // 252: 0x87654321

    // The multi-output form is in effect only when both flags are set.
    constexpr bool isMulti() const { return multiAvailable != 0 && multiSelected != 0; }
};

static_assert(sizeof(ProductConf) == 256);
static_assert(offsetof(ProductConf, productCode) == 8);
static_assert(offsetof(ProductConf, numAudioIns) == 12);
static_assert(offsetof(ProductConf, numParameters) == 36);
static_assert(offsetof(ProductConf, isEffect) == 40);
static_assert(offsetof(ProductConf, vendorName) == 64);
static_assert(offsetof(ProductConf, productName) == 128);
static_assert(offsetof(ProductConf, multiAvailable) == 192);
static_assert(offsetof(ProductConf, multiSelected) == 193);
static_assert(offsetof(ProductConf, multiNumAudioIns) == 196);
static_assert(offsetof(ProductConf, multiNumAudioOuts) == 200);
static_assert(offsetof(ProductConf, multiProductCode) == 208);
static_assert(offsetof(ProductConf, endMarker) == 252);

constexpr uint32_t kProductConfStartMarker = 0x12345678;
constexpr uint32_t kProductConfEndMarker = 0x87654321;
constexpr uint32_t kProductCodeVNTO = 0x564E544F;  // 'VNTO'
constexpr uint32_t kProductCodeVNMO = 0x564E4D4F;  // 'VNMO'

// The block as every front end carries it; multiSelected is 1 only in the VST front end's.
constexpr ProductConf makeProductConf(bool multiSelected) {
    ProductConf c{};
    c.startMarker = kProductConfStartMarker;
    c.productCode = kProductCodeVNTO;
    c.numAudioIns = 0;
    c.numAudioOuts = 2;
    c.receivesMIDI = 1;
    c.sendsMIDI = 1;
    c.numPrograms = 0;
    c.numParameters = 128;
    c.isEffect = 0;
    const char vendor[] = "Vantor Sound Design, Inc";
    for (size_t i = 0; i < sizeof vendor; ++i) c.vendorName[i] = vendor[i];
    const char product[] = "blipforge";
    for (size_t i = 0; i < sizeof product; ++i) c.productName[i] = product[i];
    c.multiAvailable = 1;
    c.multiSelected = multiSelected ? 1 : 0;
    c.multiNumAudioIns = 0;
    c.multiNumAudioOuts = 32;
    c.reserved4 = 1;
    c.multiProductCode = kProductCodeVNMO;
    c.endMarker = kProductConfEndMarker;
    return c;
}

// Audio counts and code of the form in effect.
constexpr int32_t productAudioIns(const ProductConf& c) { return c.isMulti() ? c.multiNumAudioIns : c.numAudioIns; }
constexpr int32_t productAudioOuts(const ProductConf& c) { return c.isMulti() ? c.multiNumAudioOuts : c.numAudioOuts; }
constexpr uint32_t productUniqueCode(const ProductConf& c) { return c.isMulti() ? c.multiProductCode : c.productCode; }
