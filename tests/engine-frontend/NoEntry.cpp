// A shared object that is not an engine: it exports no keltOpcode.
extern "C" __attribute__((visibility("default"))) int notAnEngine() { return 42; }
