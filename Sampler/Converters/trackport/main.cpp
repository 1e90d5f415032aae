// trackport: one tracker module, DW Amiga replayer module or IFF 8SVX sound
// into two sfz instruments and their sample files.
//   trackport input.mod [outputpath [output_result_file]]
//   trackport /? | -h | --help
// Exit code 0 on success, -1 otherwise (also when any sfz, sample or result
// file was not written in full, and for an empty output or result path);
// every message goes to standard output.
//
// A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT removes the
// temporaries of the files it was writing at once; every file already in
// place stays whole. Temporaries left in the output folders by a run that
// was killed outright are removed by the next run that writes there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <locale>
#include <string>

#include "MODConverter.h"
#include "VTC/FileTools.h"
#include "VTC/StringTools.h"
#include "platform/FileIO.h"
#include "platform/Temporaries.h"

namespace {
constexpr double kVersion = 1.6;
const char* const kBannerStars = "**************************************************************";

bool isHelp(const std::string& argument) { return argument == "/?" || argument == "-h" || argument == "--help"; }

// Whether `path` names the file with this device and inode.
bool namesFile(const std::string& path, dev_t device, ino_t inode) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Writes the result file: the path of the converted instrument, no line
// end. It replaces an older result only once written in full, and never a
// file this conversion wrote.
bool writeResult(const std::string& resultPath, const std::string& converted) {
    if (trackport::OutputFile::writtenByThisRun(resultPath)) {
        std::cout << "error writing result file " << resultPath
                  << ": it is a file this conversion wrote; it is left alone" << std::endl;
        return false;
    }
    trackport::OutputFile result;
    if (result.create(AT_FDCWD, resultPath) && result.write(converted.data(), converted.size()) &&
        result.finish())
        return true;
    std::cout << "error writing result file " << resultPath << ": " << result.error() << std::endl;
    return false;
}

// Removes the temporaries that killed runs left in the converter's own
// folders (any name) and beside the result file (its name only). A link
// in place of an output folder is not looked into.
void removeStaleTemporaries(const std::string& outputFolder, const std::string& resultPath) {
    auto isFolder = [](const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    auto any = [](const std::string&) { return true; };
    if (isFolder(outputFolder)) {
        platform::removeStaleTemporaries(outputFolder, any);
        if (isFolder(outputFolder + "/samples")) platform::removeStaleTemporaries(outputFolder + "/samples", any);
    }
    if (!resultPath.empty()) {
        const std::string name = platform::temporaryStem(getFileFromPath(resultPath));
        platform::removeStaleTemporaries(getPathFromFile(resultPath),
                                         [&](const std::string& target) { return target == name; });
    }
}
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
    // Writes beyond a file size limit fail (and are reported) rather than
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    platform::removeTemporariesOnTermination();
    const std::string first = argv[1];
    if (isHelp(first)) {
        DisplayHelp();
        return 0;
    }
    const std::string input = first;
    std::string outPath = getPathFromFile(input);
    if (argc >= 3) outPath = argv[2];
    std::string resultPath;
    if (argc == 4) resultPath = argv[3];
    // An empty path is a missing one: "" + "/" + the folder name would put
    // the output at the root of the file system.
    if (argc >= 3 && outPath.empty()) {
        std::cout << "Empty output path!" << std::endl;
        DisplayHelp();
        return -1;
    }
    if (argc == 4 && resultPath.empty()) {
        std::cout << "Empty result file path!" << std::endl;
        DisplayHelp();
        return -1;
    }

    if (!fileExists(input, true)) {
        std::cout << "file not found!" << std::endl;
        return -1;
    }
    std::cout << "TRACKPORT converter version:" << kVersion << std::endl;
    std::cout << "in     :" << input << std::endl;
    std::cout << "outpath:" << outPath << std::endl;
    std::cout << "resultinfo:" << resultPath << std::endl;

    // A FIFO, a device or a folder is refused before any folder is made, and
    // so is a result file that is the module itself.
    {
        uint64_t size = 0;
        std::string reason;
        const int fd = trackport::openRegularInput(input, size, reason);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) {
            // No file this run writes may take the module's place.
            trackport::OutputFile::keepUntouched(st.st_dev, st.st_ino);
            if (!resultPath.empty() && namesFile(resultPath, st.st_dev, st.st_ino))
                reason = "the result file " + resultPath + " is the module itself; it is left alone";
        }
        if (fd >= 0) close(fd);
        if (!reason.empty()) {
            std::cout << "not converted: " << input << ": " << reason << std::endl;
            return -1;
        }
    }

    std::string extension;
    lowercase(getFileExtension(input), extension);

    std::string converted;
    std::string refusal;
    bool writeFailed = false;
    {
        trackport::MODConverter converter(VNGSConv(input), VNGSConv(outPath));
        removeStaleTemporaries(converter.outputFolder(), resultPath);
        converted = converter.process();
        refusal = converter.refusal();
        writeFailed = converter.writeFailed();
    }
    if (converted.empty()) {
        if (!refusal.empty()) std::cout << "not converted: " << input << ": " << refusal << std::endl;
        std::cout << "Unsupported extension:" << extension << std::endl;
        return -1;
    }
    // An instrument with a missing file is no result to hand on.
    if (writeFailed) {
        std::cout << "not converted in full: " << input << "; no result file written" << std::endl;
        return -1;
    }
    if (!resultPath.empty() && !writeResult(resultPath, converted)) return -1;
    return 0;
}
