// Loads a bundle by path and calls its askQuestion export, like a plug-in
// host would. Prints "answer=0|1".
//
//   system_bundle_host BUNDLE TITLE TEXT
#include <dlfcn.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    void* bundle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!bundle) {
        std::cerr << "cannot load " << argv[1] << ": " << dlerror() << std::endl;
        return 2;
    }
    auto ask = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(bundle, "askQuestion"));
    if (!ask) return 3;
    std::cout << "answer=" << ask(argv[2], argv[3]) << std::endl;
    dlclose(bundle);
    return 0;
}
