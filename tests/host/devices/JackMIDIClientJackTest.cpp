// The JACK MIDI client against a private JACK server: the server's end
// reaches the main loop as one ServerShutdown notification carrying JACK's
// reason, and the shutdown callback itself allocates nothing.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "JackServer.h"
#include "platform/JackMIDIClient.h"
#include "testhosts/AllocationCounter.h"

namespace platform {

// Reaches what only JACK calls, to run it where a test can watch it.
struct JackMIDIClientTestAccess {
    static void serverShutdown(JackMIDIClient& c, const char* reason) {
        JackMIDIClient::serverShutdown(JackServerFailed, reason, &c);
    }
    static bool shutdownSeen(const JackMIDIClient& c) { return c._shutdownSeen.load(); }
};

}  // namespace platform

using platform::JackMIDIClient;
using platform::JackMIDIClientTestAccess;

namespace {

void runMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// What the handler saw, and on which thread.
struct Seen {
    std::vector<JackMIDIClient::Notification> shutdowns;
    std::vector<std::thread::id> threads;
    JackMIDIClient::NotificationHandler handler() {
        return [this](const JackMIDIClient::Notification& n) {
            if (n.change != JackMIDIClient::Change::ServerShutdown) return;
            shutdowns.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

}  // namespace

TEST(JackMIDIClientShutdown, AStoppedServerIsReportedOnTheMainLoopWithJacksReason) {
    devtest::JackServer server;
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    JackMIDIClient client;
    Seen seen;
    ASSERT_TRUE(client.open(devtest::uniqueName("kelt-shutdown"), seen.handler()));

    server.stop();  // SIGTERM, and the server has exited
    ASSERT_TRUE(devtest::waitUntil([&] { return JackMIDIClientTestAccess::shutdownSeen(client); }, 60000))
        << "JACK never reported the server's end";
    EXPECT_TRUE(seen.shutdowns.empty()) << "reported before the main loop ran";

    ASSERT_TRUE(devtest::waitUntil(
        [&] {
            runMainLoop();
            return !seen.shutdowns.empty();
        },
        60000));
    runMainLoop();
    ASSERT_EQ(seen.shutdowns.size(), 1u);
    EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
    // jackd's own words, not the client's stand-in for a missing reason.
    const std::string& reason = seen.shutdowns[0].client;
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason, "no reason given");
    EXPECT_NE(reason.find("JACK"), std::string::npos) << reason;
    client.close();
}

TEST(JackMIDIClientShutdown, TheCallbackCopiesTheReasonWithoutAllocatingAndReportsOnce) {
    devtest::JackServer server;
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    const std::string longReason(600, 'x');
    struct Case {
        const char* label;
        const char* reason;
        std::string expected;
        bool loop;  // true: the main loop delivers it; false: a direct dispatchNotifications
    };
    const std::vector<Case> cases = {
        {"plain", "server went away", "server went away", true},
        {"plain, direct dispatch", "server went away", "server went away", false},
        {"null", nullptr, "no reason given", true},
        {"empty", "", "no reason given", false},
        {"too long: cut to the buffer", longReason.c_str(), std::string(255, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JackMIDIClient client;
        Seen seen;
        ASSERT_TRUE(client.open(devtest::uniqueName("kelt-shutdown"), seen.handler()));

        const bool counting = platform::allocationCounterAvailable();
        if (counting) kelt_alloc_counter_begin();
        JackMIDIClientTestAccess::serverShutdown(client, c.reason);
        JackMIDIClientTestAccess::serverShutdown(client, "a second report");
        const size_t allocations = counting ? kelt_alloc_counter_end() : 0;
        EXPECT_EQ(allocations, 0u) << "the shutdown callback allocated";
        EXPECT_TRUE(seen.shutdowns.empty()) << "reported inside the callback";

        if (c.loop)
            runMainLoop();
        else
            client.dispatchNotifications();
        ASSERT_EQ(seen.shutdowns.size(), 1u);
        EXPECT_EQ(seen.shutdowns[0].client, c.expected);
        runMainLoop();  // nothing left: the pipe is drained, no second report
        client.dispatchNotifications();
        EXPECT_EQ(seen.shutdowns.size(), 1u);
        client.close();
    }
}
