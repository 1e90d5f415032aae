// trackport: one tracker module, DW Amiga replayer module or IFF 8SVX sound
// into two sfz instruments and their sample files.
//   trackport input.mod [outputpath [output_result_file]]
// Exit code 0 on success, -1 otherwise; messages go to standard output.
#include <fstream>
#include <iostream>
#include <locale>
#include <string>

#include "MODConverter.h"
#include "VTC/FileTools.h"
#include "VTC/StringTools.h"

namespace {
constexpr double kVersion = 1.6;
const char* const kBannerStars = "**************************************************************";
}  // namespace

void DisplayHelp() {
    std::cout << "\n"
              << kBannerStars << "\n"
              << "*          TRACKPORT " << kVersion << " *\n"
              << kBannerStars << "\n"
              << "*                                                            *\n"
              << "* Type : trackport input.mod outputpath output_result_file     *\n"
              << "*                                                            *\n"
              << kBannerStars << "\n"
              << "\n";
    std::cout.flush();
}

int main(int argc, char** argv) {
    std::cout.imbue(std::locale::classic());
    if (argc <= 1) {
        std::cout << "No input file!" << std::endl;
        DisplayHelp();
        return -1;
    }
    const std::string first = argv[1];
    if (first.size() == 2) {
        if (first == "/?") DisplayHelp();
        return 0;
    }
    const std::string input = first;
    std::string outPath = getPathFromFile(input);
    if (argc >= 3) outPath = argv[2];
    std::string resultPath;
    if (argc == 4) resultPath = argv[3];

    if (!fileExists(input, true)) {
        std::cout << "file not found!" << std::endl;
        return -1;
    }
    std::cout << "TRACKPORT converter version:" << kVersion << std::endl;
    std::cout << "in     :" << input << std::endl;
    std::cout << "outpath:" << outPath << std::endl;
    std::cout << "resultinfo:" << resultPath << std::endl;

    std::string extension;
    lowercase(getFileExtension(input), extension);

    std::string converted;
    bool sfzFailed = false;
    {
        trackport::MODConverter converter(VNGSConv(input), VNGSConv(outPath));
        converted = converter.process();
        sfzFailed = converter.sfzFailed();
    }
    if (converted.empty()) {
        std::cout << "Unsupported extension:" << extension << std::endl;
        return -1;
    }
    // An instrument that could not be written is no result to hand on.
    if (sfzFailed) return -1;
    if (!resultPath.empty()) {
        std::ofstream result(resultPath, std::ios::out | std::ios::trunc | std::ios::binary);
        if (result.is_open()) result << converted;
    }
    return 0;
}
