#pragma once
// FlushDenormals: while one lives, the calling thread's floating point
// unit flushes denormal results to zero and reads denormal operands as
// zero (SSE's FTZ and DAZ bits); its destructor puts the previous mode back.
//
// The filter loop of the SID filter holds one for the block: after loud
// input and then silence its state decays into the denormal range, where
// an operation can cost many times a normal one on some processors, and
// would stay there (a limit cycle around +-1.4e-45) for as long as the
// silence lasts. Flushed, the state becomes 0 or stays a tiny normal value,
// and a silent tail costs what a quiet one does. Results in the normal
// range are computed exactly as without it.
//
// Audio thread: no allocation, no system call; the mode is per thread and
// restored before the caller's code (or the host's) runs on.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vantor {

class FlushDenormals {
public:
#if defined(__SSE__) || defined(__x86_64__)
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    // The control bits go back; the status flags raised meanwhile stay.
    ~FlushDenormals() { _mm_setcsr((saved_ & ~kStatusFlags) | (_mm_getcsr() & kStatusFlags)); }
#else
    FlushDenormals() = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned int kFlushToZero = 0x8000;
    static constexpr unsigned int kDenormalsAreZero = 0x0040;
    static constexpr unsigned int kStatusFlags = 0x003F;
    unsigned int saved_;
#endif
};

}  // namespace vantor
