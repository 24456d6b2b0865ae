// Several host threads calling one plug-in at once, each on its own file, as
// the host does for an application's threads. Run under ThreadSanitizer it
// shows that the plug-in's module-wide state is safe.
#include <thread>

#include "abi/drv_op.h"
#include "tests/driver_fixture.h"

namespace {

using x9host::callDriver;
using x9test::dosPlugin;
using x9test::DriverTest;

// Four threads each create, fill, scan and close their own binary file through the same plug-in,
// and each counts its own failures.
TEST_F(DriverTest, ThreadsWorkOnTheirOwnFilesAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, so each thread keeps its own index and touches only failures[t].
        threads.emplace_back([&, t] {
            x9host::DeclarationParams params;
            params.fileName = dir.file("t" + std::to_string(t) + ".bin");
            params.fields = *x9host::parseFieldList("18:8");
            // kDeclCreateAllowed lets the Create below make the file.
            params.attributes = kDeclCreateAllowed;
            params.driverString = "/FILEBUFFERS=1/ALLOWDETAILS";
            x9host::Declaration decl(params);
            auto expectOk = [&](const x9host::CallResult& r) { failures[t] += r.err != 0; };
            expectOk(callDriver(dosPlugin(), decl, Create));
            expectOk(callDriver(dosPlugin(), decl, Open, {0x12}));
            for (int i = 0; i < kRecords; ++i) {
                decl.setRecord(std::to_string(t) + ":" + std::to_string(i));
                expectOk(callDriver(dosPlugin(), decl, Add));
            }
            // Sent after the adds and before the scan; it must answer 0 in every thread.
            expectOk(callDriver(dosPlugin(), decl, Send, {}, {"QUICKSCAN=OFF"}));
            callDriver(dosPlugin(), decl, SetFirst);
            int read = 0;
            while (callDriver(dosPlugin(), decl, Next).err == 0) ++read;
            // Every one of the 200 records must come back once through Next.
            failures[t] += read != kRecords;
            // The name the driver reports must be this thread's own path, not one set by another
            // thread.
            failures[t] += callDriver(dosPlugin(), decl, Name).str != params.fileName;
            expectOk(callDriver(dosPlugin(), decl, Close));
            x9host::releaseDeclaration(dosPlugin(), decl);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
