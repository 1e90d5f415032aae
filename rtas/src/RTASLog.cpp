/*
 * Assembles each line in a local stream, then sends it to standard output as one string and
 * flushes, so none waits in a buffer.
 */
#include "RTASLog.h"

#include <pthread.h>

#include <iostream>
#include <sstream>

#include "VTC/System.h"

namespace rtasplug {

void logLine(char level, const void* address, const std::string& text) {
    std::ostringstream line;
    line << level << ':' << static_cast<unsigned long>(pthread_self()) << ':' << uS() << ':';
    if (address) line << address;
    line << text << '\n';
    std::cout << line.str() << std::flush;
}

}  // namespace rtasplug
