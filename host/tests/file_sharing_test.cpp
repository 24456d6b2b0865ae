// Sharing of one file between opens: every pair of access and sharing modes
// in one process and across two, opens held together, a killed holder, racing
// opens, and two x9rec consoles adding to one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "runtime/x9runx.h"
#include "testing/temp_folder.h"

namespace {

// Access sits in the low two bits and sharing in the bits above them, as ruleOf masks them apart.
constexpr int32_t kRead = 0, kWrite = 1, kReadWrite = 2;
constexpr int32_t kDenyAll = 0x10, kDenyWrite = 0x20, kDenyRead = 0x30, kDenyNone = 0x40;

// Prints at least two hex digits, so failure messages read like "0x12".
std::string hex(int32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(mode));
    return text;
}

// An open as the sharing table describes it: what it does and what it lets
// the other opens do.
struct OpenRule {
    bool reads, writes, othersMayRead, othersMayWrite;
};

// Sharing 0 denies nothing, so an open without sharing bits acts as deny none. Example: kRead |
// kDenyWrite reads, does not write, lets others read and forbids others to write.
OpenRule ruleOf(int32_t mode) {
    int32_t access = mode & 3, sharing = mode & 0xF0;
    return {access != kWrite, access != kRead, sharing != kDenyAll && sharing != kDenyRead,
            sharing != kDenyAll && sharing != kDenyWrite};
}

// The table the runtime must follow: each open's access must be allowed by the other's sharing, in
// both directions. Example: kRead | kDenyWrite in place, then kWrite | kDenyNone: the newcomer
// writes but the open in place denies writing, so the answer is false.
bool mayOpenBeside(int32_t inPlace, int32_t next) {
    OpenRule held = ruleOf(inPlace), wanted = ruleOf(next);
    return (!wanted.reads || held.othersMayRead) && (!wanted.writes || held.othersMayWrite) &&
           (!held.reads || wanted.othersMayRead) && (!held.writes || wanted.othersMayWrite);
}

// Every access with every sharing, no sharing bits included.
std::vector<int32_t> allModes() {
    // Five sharings times three accesses make 15 modes, so 225 pairs in the table tests.
    std::vector<int32_t> modes;
    for (int32_t sharing : {0, kDenyAll, kDenyWrite, kDenyRead, kDenyNone})
        for (int32_t access : {kRead, kWrite, kReadWrite}) modes.push_back(sharing | access);
    return modes;
}

std::size_t openDescriptors() {
    // Used only to compare two counts taken the same way, so a descriptor left behind by the opens
    // shows up as a difference.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Retries interrupted reads. Answers false when the other end closes or fails before size bytes
// have arrived.
bool readAll(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Another process that opens the file and closes its opens on request, so a
// test can hold opens outside its own process.
class Peer {
  public:
    // Requests and answers travel as one int32 each over two pipes. Each side closes the ends it
    // does not use, so the peer sees end of file once the test closes its request pipe.
    explicit Peer(const std::string& file) {
        int requests[2], answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            // serve never returns, so the child never runs the test code after the constructor.
            serve(file, requests[0], answers[1]);
        }
        ::close(requests[0]);
        ::close(answers[1]);
        toPeer_ = requests[1];
        fromPeer_ = answers[0];
    }
    // Closing the request pipe ends the peer's loop, and waitpid then reaps the peer. After kill,
    // pid_ is 0 and nothing is waited for.
    ~Peer() {
        ::close(toPeer_);
        ::close(fromPeer_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The peer's __OsOpenFile answer; -1 when the peer is gone.
    int32_t open(int32_t mode) { return ask(mode); }
    void closeAll() { ask(kCloseAll); }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    // -1 is never an open mode, because every mode the tests use is non-negative.
    static constexpr int32_t kCloseAll = -1;

    // Keeps its handles until kCloseAll or exit, and answers each request with the runtime's error
    // code, which is 0 for a success and for a close. _exit leaves without running the test
    // process's exit handlers.
    [[noreturn]] static void serve(const std::string& file, int requests, int answers) {
        std::vector<int32_t> handles;
        int32_t request = 0;
        while (readAll(requests, &request, sizeof request)) {
            int32_t answer = 0;
            if (request == kCloseAll) {
                for (int32_t handle : handles) __OsCloseFile(handle);
                handles.clear();
            } else {
                int32_t handle = 0;
                answer = __OsOpenFile(file.c_str(), &handle, request);
                if (answer == 0) handles.push_back(handle);
            }
            if (::write(answers, &answer, sizeof answer) != sizeof answer) break;
        }
        ::_exit(0);
    }

    // Answers -1 when the peer cannot be written to or closes before answering.
    int32_t ask(int32_t request) {
        int32_t answer = -1;
        if (::write(toPeer_, &request, sizeof request) != sizeof request) return -1;
        return readAll(fromPeer_, &answer, sizeof answer) ? answer : -1;
    }

    pid_t pid_ = 0;
    int toPeer_ = -1, fromPeer_ = -1;
};

class FileSharing : public ::testing::Test {
  protected:
    // Every test starts from a ten-byte file, which the create test relies on.
    FileSharing() { std::ofstream(file) << "0123456789"; }
    // Closes handles still held when a test stops early, so no sharing outlives its test.
    ~FileSharing() override {
        for (int32_t handle : held_) __OsCloseFile(handle);
    }

    // Opens the file and keeps the handle until closeAll; answers the error.
    int32_t open(int32_t mode) {
        int32_t handle = -1;
        int32_t error = __OsOpenFile(file.c_str(), &handle, mode);
        if (error == 0) {
            held_.push_back(handle);
        } else {
            EXPECT_EQ(handle, 0) << "a refused open hands out no handle";
        }
        return error;
    }
    // Opens each mode in turn, keeping what opens, and expects each answer.
    void expectOpens(std::initializer_list<std::pair<int32_t, int32_t>> modesAndErrors) {
        for (const auto& [mode, error] : modesAndErrors)
            EXPECT_EQ(open(mode), error) << "mode " << hex(mode);
    }
    void closeAll() {
        for (int32_t handle : held_) EXPECT_EQ(__OsCloseFile(handle), 0);
        held_.clear();
    }
    // With every open closed, an open that denies all and does all gets in
    // only when nothing of the earlier opens is left.
    void expectNothingLeft(const std::string& where) {
        EXPECT_EQ(open(kReadWrite | kDenyAll), 0) << where;
        closeAll();
    }

    // Declared before file, whose initializer uses it. Members are built in declaration order, so
    // swapping these two lines would use a folder not yet built.
    const x9testing::TempFolder folder_{"x9share"};
    const std::string file = folder_.file("f.bin");

  private:
    std::vector<int32_t> held_;
};

TEST_F(FileSharing, SpotChecksOfTheRule) {
    struct Case {
        int32_t first, second;
        bool allowed;
        const char* why;
    };
    const Case cases[] = {
        {kReadWrite | kDenyAll, kReadWrite | kDenyAll, false, "the lost-records case"},
        {kRead | kDenyWrite, kRead | kDenyWrite, true, "two readers who both deny writing"},
        {kRead | kDenyWrite, kWrite | kDenyNone, false, "a writer beside one denying write"},
        {kRead | kDenyNone, kRead | kDenyWrite, true, "denying write beside a reader"},
        {kReadWrite | kDenyNone, kRead | kDenyWrite, false, "denying write beside a writer"},
        {kWrite | kDenyRead, kWrite | kDenyRead, true, "two writers who both deny reading"},
        {kWrite | kDenyNone, kRead | kDenyNone, true, "a reader beside a writer"},
        {kReadWrite, kReadWrite | kDenyNone, true, "no sharing bits is deny none"},
        {kRead, kRead | kDenyAll, false, "deny all beside an open without sharing bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The model is checked before the runtime, so a wrong case is told apart from a wrong
        // runtime.
        ASSERT_EQ(mayOpenBeside(c.first, c.second), c.allowed);
        ASSERT_EQ(open(c.first), 0);
        EXPECT_EQ(open(c.second), c.allowed ? 0 : kErrLockViolation);
        // Closing between cases keeps one case's opens from refusing the next case.
        closeAll();
    }
}

TEST_F(FileSharing, TableHoldsBetweenOpensOfOneProcess) {
    // Taken once before the loop. A kept read-only descriptor that survived its close would raise
    // the count after closeAll.
    std::size_t descriptors = openDescriptors();
    for (int32_t first : allModes()) {
        for (int32_t second : allModes()) {
            std::string pair = hex(first) + " then " + hex(second);
            ASSERT_EQ(open(first), 0) << pair;
            EXPECT_EQ(open(second), mayOpenBeside(first, second) ? 0 : kErrLockViolation) << pair;
            closeAll();
            EXPECT_EQ(openDescriptors(), descriptors) << pair;
            // Also shows that a refused second open left no markers behind.
            expectNothingLeft(pair);
        }
    }
}

TEST_F(FileSharing, TableHoldsBetweenProcesses) {
    Peer peer(file);
    for (int32_t first : allModes()) {
        for (int32_t second : allModes()) {
            std::string pair = hex(first) + " in the other process, then " + hex(second);
            // The peer holds the first open, so the rule must also hold across the process
            // boundary.
            ASSERT_EQ(peer.open(first), 0) << pair;
            EXPECT_EQ(open(second), mayOpenBeside(first, second) ? 0 : kErrLockViolation) << pair;
            closeAll();
            peer.closeAll();
            expectNothingLeft(pair);
        }
    }
}

TEST_F(FileSharing, EveryOpenInPlaceHasItsSay) {
    Peer peer(file);
    ASSERT_EQ(open(kRead | kDenyWrite), 0);
    ASSERT_EQ(peer.open(kRead | kDenyNone), 0);
    // Refused because of the test's own open, even though the peer's earlier open would allow it.
    EXPECT_EQ(peer.open(kWrite | kDenyNone), kErrLockViolation) << "the first open denies write";
    EXPECT_EQ(open(kRead | kDenyRead), kErrLockViolation) << "both opens read";
    closeAll();
    // The peer's refused write open holds nothing, so only its reader remains.
    EXPECT_EQ(peer.open(kWrite | kDenyNone), 0) << "only a reader that denies nothing is left";
    // The peer now both reads and writes, so an open denying all is refused.
    EXPECT_EQ(open(kRead | kDenyAll), kErrLockViolation);
    peer.closeAll();
    expectNothingLeft("after the peer closed");
}

TEST_F(FileSharing, CreateCutsNoFileThatAnotherOpenDeniesWriting) {
    ASSERT_EQ(open(kRead | kDenyWrite), 0);
    int32_t handle = -1;
    // Creating truncates and writes, which the deny-write open forbids. The size check shows the
    // file was not cut before the refusal.
    EXPECT_EQ(__OsCreateFile(file.c_str(), &handle, 0), kErrLockViolation);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(std::filesystem::file_size(file), 10u);
    closeAll();
    ASSERT_EQ(open(kRead | kDenyNone), 0);
    ASSERT_EQ(__OsCreateFile(file.c_str(), &handle, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(open(kRead | kDenyWrite), kErrLockViolation) << "the created handle writes";
    EXPECT_EQ(__OsCloseFile(handle), 0);
    closeAll();
    expectNothingLeft("after create");
}

TEST_F(FileSharing, AFileTheUserMayOnlyReadOpensForReading) {
    ::chmod(file.c_str(), 0444);
    // With read permission only, every open here reads. A second reader gets in beside deny write,
    // but deny read is refused because the opens in place read.
    expectOpens(
        {{kRead | kDenyWrite, 0}, {kRead | kDenyNone, 0}, {kRead | kDenyRead, kErrLockViolation}});
    closeAll();
    // Deny all gets in alone, and any reader beside it is refused.
    expectOpens({{kRead | kDenyAll, 0}, {kRead | kDenyNone, kErrLockViolation}});
}

TEST_F(FileSharing, AFileTheUserMayOnlyWriteStillRefusesWhatItMust) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    ::chmod(file.c_str(), 0222);
    // No read-only description can be opened for this file, so the markers sit on the handle
    // itself. The answers must still follow the table.
    expectOpens({{kWrite | kDenyAll, 0}, {kWrite | kDenyNone, kErrLockViolation}});
    closeAll();
    // The first open writes, so a second open that denies writing is refused.
    expectOpens({{kWrite | kDenyNone, 0}, {kWrite | kDenyWrite, kErrLockViolation}});
}

// A write-only handle reads the very file it has open (the plug-ins look at
// a file's last bytes so), at its position, even after another file was
// renamed over the name, and the read takes no share: an open that denies
// reading still gets in beside it, from another process too.
TEST_F(FileSharing, AWriteOnlyHandleReadsItsOwnFileWithoutAShare) {
    for (int32_t mode : {kWrite | kDenyRead, kWrite | kDenyWrite, kWrite | kDenyNone}) {
        SCOPED_TRACE(hex(mode));
        // Rewritten each round, because the previous round renamed another file over the name.
        std::ofstream(file) << "0123456789";
        int32_t handle = 0;
        ASSERT_EQ(__OsOpenFile(file.c_str(), &handle, mode), 0);
        const std::string other = folder_.file("other.bin");
        std::ofstream(other) << "abcdefghij";
        // The name now points at other.bin's bytes, while the handle still has the old file open.
        ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
        char bytes[4] = {};
        uint32_t done = 0;
        uint32_t position = 0;
        EXPECT_EQ(__OsSeekFile(handle, 4, 0), 0);
        EXPECT_EQ(__OsReadFile(handle, 3, bytes, &done), 0);
        // Bytes 4 to 6 of the old contents, not "efg" from the file now under the name.
        EXPECT_EQ(std::string(bytes, done), "456");
        EXPECT_EQ(__OsGetFilePos(handle, &position), 0);
        // Position 7 is the 4 seeked plus the 3 read.
        EXPECT_EQ(position, 7u);
        // Asks for 4 bytes at position 7 of a ten-byte file and gets 3.
        EXPECT_EQ(__OsReadFile(handle, 4, bytes, &done), 0);
        EXPECT_EQ(std::string(bytes, done), "789") << "the end of its own file";
        // Skipped for deny write, since the peer's open writes.
        if ((mode & 0x70) != kDenyWrite) {
            Peer peer(file);
            EXPECT_EQ(peer.open(kWrite | kDenyRead), 0);
        }
        EXPECT_EQ(__OsCloseFile(handle), 0);
    }
}

// Root reads every file: the open is made by a child that has become the
// unprivileged user nobody.
TEST_F(FileSharing, AWriteOnlyHandleOfAFileTheUserMayNotReadReadsNothing) {
    ::chmod(file.c_str(), 0222);
    ::chmod(folder_.path().c_str(), 0777);
    // The folder was opened to all so the unprivileged child can reach the file. The child's exit
    // code names the step that failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only root switches user; any other user already cannot read a 0222 file.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        int32_t handle = 0;
        if (__OsOpenFile(file.c_str(), &handle, kWrite | kDenyNone) != 0) std::_Exit(3);
        char byte = 0;
        uint32_t done = 0;
        // The read must fail with access denied and read nothing.
        const bool refused = __OsReadFile(handle, 1, &byte, &done) == kErrAccessDenied && done == 0;
        std::_Exit(__OsCloseFile(handle) == 0 && refused ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ::chmod(folder_.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user nobody, 3: the open failed, 1: the read";
}

TEST_F(FileSharing, AKilledProcessLeavesNoSharingBehind) {
    Peer peer(file);
    ASSERT_EQ(peer.open(kReadWrite | kDenyAll), 0);
    // The peer's own second open is refused as well, because opens in one process count apart.
    ASSERT_EQ(peer.open(kWrite | kDenyNone), kErrLockViolation);
    // Refused from the test process too, since the peer denies all.
    ASSERT_EQ(open(kRead | kDenyNone), kErrLockViolation);
    peer.kill();
    // The OS dropped the dead process's markers, so an open that denies all gets in.
    expectNothingLeft("after the holder was killed");
}

// Two processes open with deny all as fast as they can; a shared counter of
// the processes inside must never pass one.
TEST_F(FileSharing, RacingExclusiveOpensNeverBothGetIn) {
    // Placed in shared anonymous memory mapped before the fork, so both processes count on the
    // same atomics. The static_assert demands lock-free atomics for that.
    struct Shared {
        std::atomic<int> ready{0}, inside{0}, overlaps{0}, strayAnswers{0}, entries{0};
    };
    static_assert(std::atomic<int>::is_always_lock_free);
    void* memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared;
    auto race = [&] {
        // Both start together, or one could be done before the other forks.
        for (++shared->ready; shared->ready.load() < 2;) ::sched_yield();
        for (int round = 0; round < 2000; ++round) {
            int32_t handle = 0;
            int32_t error = __OsOpenFile(file.c_str(), &handle, kReadWrite | kDenyAll);
            if (error != 0) {
                // Refusals are expected; any other error counts as stray.
                if (error != kErrLockViolation) ++shared->strayAnswers;
                continue;
            }
            // Counted on entry and checked again after the read, so an overlap at any point while
            // holding the file is seen.
            if (++shared->inside != 1) ++shared->overlaps;
            ++shared->entries;
            // Some work while inside, as a holder would do, widens the
            // window in which a second holder would show.
            char data[10];
            uint32_t done = 0;
            __OsReadFile(handle, sizeof data, data, &done);
            if (shared->inside.load() != 1) ++shared->overlaps;
            --shared->inside;
            __OsCloseFile(handle);
        }
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        race();
        ::_exit(0);
    }
    race();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->strayAnswers.load(), 0);
    // Both opens may be refused in a round, so this checks that the race let some open in at all.
    EXPECT_GT(shared->entries.load(), 0);
    ::munmap(memory, sizeof(Shared));
}

#if !defined(__i386__)
// The 32-bit build may run under an emulator, which cannot start another
// 32-bit program.

// An x9rec console fed line by line through a pipe.
class ConsoleProcess {
  public:
    ConsoleProcess() {
        int input[2], output[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the console. The copies dup2 makes on 0
        // and 1 are not close-on-exec, so only those survive the exec.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        // If exec fails, the child exits with 127 and run then gets no answers.
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execl(X9REC_PATH, X9REC_PATH, "DOS", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toConsole_ = input[1];
        fromConsole_ = output[0];
    }
    ~ConsoleProcess() { finish(); }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // Sends script lines that print nothing.
    void send(const std::string& line) {
        std::string text = line + "\n";
        if (::write(toConsole_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "the console is gone";
    }
    // Sends one operation and answers its result line (empty when none comes
    // within the safety deadline).
    std::string run(const std::string& line) {
        send(line);
        std::string answer;
        char c = 0;
        pollfd ready{fromConsole_, POLLIN, 0};
        while (::poll(&ready, 1, 20000) == 1 && ::read(fromConsole_, &c, 1) == 1 && c != '\n')
            answer += c;
        return answer;
    }
    // Closing its input gives the console end of file, so it ends and can be reaped. The
    // destructor's later call finds pid_ at 0 and does nothing.
    void finish() {
        if (pid_ <= 0) return;
        ::close(toConsole_);
        ::close(fromConsole_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    int toConsole_ = -1, fromConsole_ = -1;
};

TEST_F(FileSharing, SecondConsoleCannotOpenAFileTheFirstDeniesToAll) {
    // Truncated so the final content check sees only the records added here.
    std::ofstream(file, std::ios::trunc) << "";
    // fields=18:6 parses as one field of type 18 and six bytes, so each record is six bytes.
    const std::string declare = "decl file=" + file + " fields=18:6";
    ConsoleProcess first;
    first.send(declare);
    // 0x12 is kReadWrite | kDenyAll, held by the first console for the rest of the test.
    ASSERT_EQ(first.run("open 0x12"), "open ret=0 err=0");

    std::filesystem::path script = folder_.path() / "second.x9";
    std::ofstream(script) << declare << "\nopen 0x12\nrec second\nadd\nrec again\nadd\nclose\n";
    std::filesystem::path printed = folder_.path() / "second.out";
    std::string command =
        std::string(X9REC_PATH) + " DOS " + script.string() + " > " + printed.string() + " 2>&1";
    // The script runs to its end and exits 0 even though its open was refused. Only its first
    // printed line, the open's, is compared.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::stringstream second;
    second << std::ifstream(printed).rdbuf();
    EXPECT_EQ(second.str().substr(0, second.str().find('\n')),
              "open ret=0 err=32 (locked elsewhere)");

    first.send("rec first");
    EXPECT_EQ(first.run("add"), "add ret=0 err=0");
    first.send("rec more");
    EXPECT_EQ(first.run("add"), "add ret=0 err=0");
    EXPECT_EQ(first.run("close"), "close ret=0 err=0");
    first.finish();
    std::stringstream content;
    content << std::ifstream(file, std::ios::binary).rdbuf();
    // Two six-byte records, blank-padded, from the first console only; none of the second
    // console's adds reached the file.
    EXPECT_EQ(content.str(), "first more  ");
}
#endif

}  // namespace
