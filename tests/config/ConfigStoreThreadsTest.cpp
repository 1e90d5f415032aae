// Threads of one process that change one configuration id at the same time
// lose no change: each read-modify-write holds the id's lock for itself.
#include <string>
#include <thread>
#include <vector>

#include "PlistFixtures.h"
#include "VTC/Config.h"

namespace {

TEST(ConfigStoreThreads, ConcurrentWritersLoseNoWrite) {
    fixtures::PrefsHome home;
    const std::string id = "com.vantor.kelt";
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                const std::vector<std::string> path = {"Products", "p" + std::to_string(t), "k" + std::to_string(i)};
                if (!vantor::writeConfigStringValue(id, path, std::to_string(t * 1000 + i), vantor::CONFIG_LEVEL_USER))
                    ++failures[t];
                // Reads run beside the writes and never see half a file.
                std::string value;
                if (!vantor::readConfigStringValue(id, path, value, vantor::CONFIG_LEVEL_USER) ||
                    value != std::to_string(t * 1000 + i))
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    const std::string counts = home.python(
        "import plistlib\n"
        "d = plistlib.load(open(r'" + home.userFile(id) + "', 'rb'))['Products']\n"
        "print(sorted(len(v) for v in d.values()))\n");
    EXPECT_EQ(counts, "[25, 25, 25, 25]\n");
}

}  // namespace
