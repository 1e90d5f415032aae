/*
 * Computes a compressed-size bound; PGzipFile just reports failure and PcalcMD5 returns fixed
 * text.
 */
#include "VTC/Compress.h"

unsigned long PcompressBound(unsigned long n) { return n + (n >> 12) + (n >> 14) + 11; }

bool PGzipFile(const std::string&, const std::string&) { return false; }

std::string PcalcMD5(const std::string&) { return "DUMMYMD5"; }
