// Both plug-ins driven from several host threads at once, each thread on its
// own declarations: text and binary records, options, properties, and then
// redirection switched on and off while the other threads forward their
// operations. Under ThreadSanitizer this checks the plug-ins' module-wide
// state (redirection table, module flag, field-table builds).
#include <barrier>
#include <thread>

#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;
using x9test::TextDriverTest;

// Four threads, and also the barrier's count in the test, so every thread must reach each
// arrive_and_wait in redirectedWork or the others block there.
constexpr int kThreads = 4;
// Each thread adds this many lines to its text file and this many records to its binary file; the
// Next count and the Records answer are checked against it.
constexpr int kLines = 150;

class BothPluginsTest : public TextDriverTest {
  protected:
    // The test registers remote drivers for both plug-ins, so they are cleared here before the
    // base fixture's own tear-down runs.
    void TearDown() override {
        x9host::clearRemoteDrivers();
        TextDriverTest::TearDown();
    }
};

// Counts failed checks rather than asserting, so a worker thread only returns a number and the
// test compares the per-thread totals after joining. Files are named by t, so no two threads share
// a file.
int localWork(const x9test::ScratchFolder& dir, int t) {
    int failures = 0;
    auto check = [&](bool ok) { failures += !ok; };
    const x9host::Plugin& text = x9test::asciiPlugin();
    const x9host::Plugin& binary = x9test::dosPlugin();
    std::string textPath = dir.file("t" + std::to_string(t) + ".txt");
    Declaration lines(x9test::textFieldParams(textPath, 24, "/TAB=2/FILEBUFFERS=1"));
    Declaration records(x9test::textFieldParams(dir.file("b" + std::to_string(t) + ".bin"), 8));
    check(x9host::callDriver(text, lines, Create).err == 0);
    check(x9host::callDriver(binary, records, Create).err == 0);
    // Each file is created first and then opened with 0x12; the adds below need the open to have
    // succeeded.
    check(x9host::callDriver(text, lines, Open, {0x12}).err == 0);
    check(x9host::callDriver(binary, records, Open, {0x12}).err == 0);
    for (int i = 0; i < kLines; ++i) {
        lines.setRecord("line " + std::to_string(t) + "." + std::to_string(i));
        check(x9host::callDriver(text, lines, Add).err == 0);
        records.setRecord(std::to_string(i));
        check(x9host::callDriver(binary, records, Add).err == 0);
    }
    // The text plug-in must answer "\r\n" for ENDOFRECORD, whatever the other threads are doing at
    // the same moment.
    check(x9host::callDriver(text, lines, Send, {}, {"ENDOFRECORD"}).str == "\r\n");
    check(x9host::callDriver(text, lines, GetProperty, {0}, {"29453"}).str == "ASCII");
    check(x9host::callDriver(binary, records, GetProperty, {1}, {"31929"}).str == "8");
    x9host::callDriver(text, lines, SetFirst);
    int read = 0;
    // Every line read back must carry this thread's own prefix, so a line from another thread's
    // file would count as a failure.
    while (x9host::callDriver(text, lines, Next).err == 0) {
        check(lines.recordText().starts_with("line " + std::to_string(t) + "."));
        ++read;
    }
    check(read == kLines);
    // The binary file's record count must equal the number of adds, 150.
    check(x9host::callDriver(binary, records, Records).ret == kLines);
    check(x9host::callDriver(text, lines, Close).err == 0);
    check(x9host::callDriver(binary, records, Close).err == 0);
    x9host::releaseDeclaration(text, lines);
    x9host::releaseDeclaration(binary, records);
    return failures;
}

// For each plug-in in turn, one declaration made with kDeclCreateAllowed and kDeclPerThread is
// pointed at far:/shared and back 20 times. All threads do this at once, so the switching overlaps
// with the others' forwarded operations.
int redirectedWork(const x9test::ScratchFolder& dir, int t, std::barrier<>& sync) {
    int failures = 0;
    auto check = [&](bool ok) { failures += !ok; };
    for (const x9host::Plugin* plugin : {&x9test::asciiPlugin(), &x9test::dosPlugin()}) {
        Declaration decl(x9test::textFieldParams(dir.file("r" + std::to_string(t)), 8, "",
                                                 kDeclCreateAllowed | kDeclPerThread));
        auto redirect = [&](const std::string& target) {
            return x9host::callDriver(*plugin, decl, SetProperty, {0}, {target, "29510"}).err;
        };
        // No thread starts redirecting until all four have arrived, so the rounds of every thread
        // run together. This is reached once per plug-in, twice in all.
        sync.arrive_and_wait();
        for (int round = 0; round < 20; ++round) {
            // While redirected, SetFirst, Next and the property read must all reach the registered
            // remote driver and succeed.
            check(redirect("far:/shared") == 0);
            check(x9host::callDriver(*plugin, decl, SetFirst).err == 0);
            check(x9host::callDriver(*plugin, decl, Next).err == 0);
            check(x9host::callDriver(*plugin, decl, GetProperty, {0}, {"29510"}).str ==
                  "far:/shared");
            // An empty target switches the redirection off again before the next round.
            check(redirect("") == 0);
        }
        x9host::releaseDeclaration(*plugin, decl);
    }
    return failures;
}

TEST_F(BothPluginsTest, ThreadsWorkOnTheirOwnDeclarations) {
    // Both driver names are pointed at far:/shared before any thread starts; each callback answers
    // 0 to every call, so the redirected operations succeed.
    x9host::clearRemoteDrivers();
    for (const char* driver : {"ASCII", "DOS"})
        x9host::registerRemoteDriver(driver, "far:/shared",
                                     [](const x9host::RemoteCall&) { return 0; });
    std::vector<int> failures(kThreads, 0);
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            failures[t] += localWork(dir, t);
            failures[t] += redirectedWork(dir, t, sync);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // After all threads have joined, no remote file opened during the redirect rounds may still be
    // alive.
    EXPECT_EQ(x9host::remoteFilesAlive(), 0);
}

}  // namespace
