// Reads through the binary plug-in while scans, writes, puts, cuts, option
// changes, locks and another process's appends take turns, in every open
// mode, each read checked against a byte-for-byte model of the file; and the
// OS traffic of scans and appends: larger reads only where no other open may
// write, and no seek that would leave the position where it is.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "abi/drv_op.h"
#include "abi/host_imports.h"
#include "core/buffered_file.h"
#include "tests/driver_fixture.h"

namespace {

constexpr uint32_t kRecord = 100;
// Beyond two read-ahead blocks, and not a multiple of any window.
constexpr uint32_t kInitialRecords = 1500;
constexpr int kSteps = 4000;

using x9host::callDriver;

std::string recordText(uint32_t serial) {
    std::string text(kRecord, ' ');
    std::snprintf(text.data(), kRecord, "r%07u:", serial);
    // Every byte differs from its neighbours', so a read off by any number
    // of bytes shows.
    for (uint32_t i = 9; i < kRecord; ++i) text[i] = static_cast<char>('a' + (serial + i) % 26);
    return text;
}

struct ModeCase {
    int32_t mode;
    bool othersMayWrite;  // whether another process may open it for writing
};
const ModeCase kModes[] = {{0x12, false}, {0x22, false}, {0x32, true}, {0x42, true}, {0x02, true}};
// The default window, one record, three 512-byte units, and the largest
// window that still reads ahead.
const char* const kDriverStrings[] = {"", "/FILEBUFFERS=0", "/FILEBUFFERS=3", "/FILEBUFFERS=64"};
const char* const kWindowOptions[] = {"FILEBUFFERS=0", "FILEBUFFERS=1", "FILEBUFFERS=2",
                                      "FILEBUFFERS=3", "FILEBUFFERS=8", "FILEBUFFERS=64"};

// Another process appends records at the end of the file through its own
// open (write only, denying nothing); answers the OS result of its open.
int32_t appendFromAnotherProcess(const std::string& path, const std::string& bytes) {
    pid_t child = ::fork();
    if (child == 0) {
        int32_t handle = 0;
        int32_t error = __OsOpenFile(path.c_str(), &handle, 0x41);
        uint32_t done = 0;
        if (error == 0) error = __OsSeekFile(handle, 0, 2);
        if (error == 0)
            error = __OsWriteFile(handle, static_cast<uint32_t>(bytes.size()), bytes.data(), &done);
        if (error == 0 && done != bytes.size()) error = 99;
        if (handle != 0) __OsCloseFile(handle);
        ::_exit(error);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file as the driver must present it, and the size the driver keeps:
// taken at open and raised by appends, or asked of the OS before every step
// while the file is shared and uncached.
struct FileModel {
    std::string bytes;
    uint32_t driverSize = 0;
    bool caching = false;
    bool shared = false;
    bool othersMayWrite = false;

    uint32_t size() {
        if (shared && !caching) driverSize = static_cast<uint32_t>(bytes.size());
        return driverSize;
    }
    // Where others may write, an append goes to the end the file has.
    uint32_t appendAt() {
        if (othersMayWrite) driverSize = static_cast<uint32_t>(bytes.size());
        return size();
    }
    void write(uint32_t offset, const std::string& record) {
        if (bytes.size() < offset + record.size()) bytes.resize(offset + record.size(), '\0');
        bytes.replace(offset, record.size(), record);
    }
};

intptr_t arg(uint32_t position) {
    return static_cast<intptr_t>(position);
}

class ReadAheadTable : public x9test::DriverTest {
  protected:
    void openCase(const ModeCase& mode, const char* driverString) {
        path = dir.file("table.dat");
        model = {};
        for (uint32_t i = 0; i < kInitialRecords; ++i) model.bytes += recordText(i);
        x9test::writeFile(path, model.bytes);
        nextPosition = current = 0;
        decl = std::make_unique<x9host::Declaration>(
            x9host::textFieldParams(path, kRecord, driverString));
        ASSERT_EQ(call(Open, {mode.mode}).err, 0);
        int32_t sharing = mode.mode & 0xF0;
        model.caching = sharing == 0x10 || sharing == 0x20 || sharing == 0x30;
        model.shared = sharing == 0x40;
        model.othersMayWrite = mode.othersMayWrite;
        model.driverSize = static_cast<uint32_t>(model.bytes.size());
    }

    void closeCase() {
        ASSERT_EQ(call(Close).err, 0);
        EXPECT_EQ(x9test::readFile(path), model.bytes);
        x9host::releaseDeclaration(x9test::dosPlugin(), *decl);
        decl.reset();
    }

    x9host::CallResult call(int32_t code, const std::vector<intptr_t>& args = {},
                            const std::vector<std::string>& strings = {}) {
        return callDriver(x9test::dosPlugin(), *decl, code, args, strings);
    }

    // A successful read must have brought the model's record at the
    // position the driver reports for it.
    void checkRead(const char* what, uint32_t position, const x9host::CallResult& result) {
        ASSERT_EQ(result.err, 0) << what << " at " << position;
        ASSERT_EQ(call(Pointer).ret, static_cast<int32_t>(position)) << what;
        ASSERT_EQ(decl->recordText(), model.bytes.substr(position - 1, kRecord))
            << what << " at " << position << " of " << model.bytes.size();
    }

    // Of the records 0 to `records`: anywhere, or mostly just ahead of the scan.
    uint32_t randomPosition(uint32_t records) {
        uint32_t record = static_cast<uint32_t>(rng() % (records + 1));
        if (nextPosition != 0 && rng() % 4 != 0)
            record = std::min<uint32_t>(records, (nextPosition - 1) / kRecord + rng() % 700);
        return record * kRecord + 1;
    }

    void next() {
        if (nextPosition == 0) {
            uint32_t records = model.size() / kRecord;
            nextPosition = rng() % 3 == 0
                               ? (records - std::min<uint32_t>(records, rng() % 100)) * kRecord + 1
                               : randomPosition(records);
            call(SetAt, {arg(nextPosition)});
        }
        bool beyond = nextPosition - 1 >= model.size();
        x9host::CallResult result = call(Next);
        if (beyond) {
            ASSERT_EQ(result.err, kErrEndOfFile) << "Next at " << nextPosition;
            nextPosition = 0;  // Next moves it by whatever was current
            return;
        }
        checkRead("Next", nextPosition, result);
        current = nextPosition - 1;
        nextPosition += kRecord;
    }

    void getAt() {
        uint32_t position = randomPosition(model.size() / kRecord);
        x9host::CallResult result = call(GetAt, {arg(position)});
        if (position - 1 >= model.size()) {
            ASSERT_EQ(result.err, kErrEndOfFile) << "GetAt " << position;
            return;
        }
        checkRead("GetAt", position, result);
        current = position - 1;
    }

    void writeRecord(int32_t code, uint32_t offset, const std::vector<intptr_t>& args) {
        std::string record = recordText(serial++);
        decl->setRecord(record);
        ASSERT_EQ(call(code, args).err, 0) << "write at " << offset;
        model.write(offset, record);
        current = offset;
    }

    void put() {
        if (current >= model.size()) return;
        writeRecord(Put, current, {});
    }

    void putAt() {
        uint32_t records = model.size() / kRecord;
        if (records == 0) return;
        uint32_t position = randomPosition(records - 1);
        writeRecord(PutAt, position - 1, {arg(position)});
    }

    // A run of appends, which the scans then read from where the file ended.
    void add() {
        for (uint32_t n = 1 + rng() % 12; n > 0 && !HasFatalFailure(); --n) {
            uint32_t at = model.appendAt();
            writeRecord(Add, at, {});
            model.driverSize = at + kRecord;
        }
    }

    void cut() {
        uint32_t records = model.size() / kRecord;
        uint32_t keep = records - std::min<uint32_t>(records, rng() % 4);
        ASSERT_EQ(call(PutAtLength, {arg(keep * kRecord + 1), 0}).err, 0);
        model.bytes.resize(std::min<std::size_t>(model.bytes.size(), keep * kRecord));
        model.driverSize = std::min(model.driverSize, keep * kRecord);
        current = keep * kRecord;
    }

    void changeOption() {
        if (rng() % 3 == 0) {
            model.caching = !model.caching;
            call(Send, {}, {model.caching ? "QUICKSCAN=ON" : "QUICKSCAN=OFF"});
        } else {
            call(Send, {}, {kWindowOptions[rng() % std::size(kWindowOptions)]});
        }
    }

    void lockAndUnlock() {
        ASSERT_EQ(call(Lock).err, 0);
        ASSERT_EQ(call(Unlock).err, 0);
    }

    // Written out first, so that both opens agree on where the end is.
    void appendElsewhere(const ModeCase& mode) {
        if (mode.othersMayWrite) {
            ASSERT_EQ(call(Flush).err, 0);
        }
        std::string bytes;
        for (uint32_t n = 1 + rng() % 30; n > 0; --n) bytes += recordText(serial++);
        int32_t answer = appendFromAnotherProcess(path, bytes);
        if (!mode.othersMayWrite) {
            ASSERT_NE(answer, 0) << "another process could write a file this open denies it";
            return;
        }
        ASSERT_EQ(answer, 0);
        model.bytes += bytes;
    }

    // Scans run long, so that they cross windows and read-ahead blocks, and
    // most of what comes between their reads stays near them, where a block
    // read ahead could hold stale bytes.
    void step(const ModeCase& mode) {
        int roll = static_cast<int>(rng() % 1000);
        if (roll < 50) return getAt();
        if (roll < 90) return put();
        if (roll < 150) return putAt();
        if (roll < 200) return add();
        if (roll < 205) return cut();
        if (roll < 215) return changeOption();
        if (roll < 217) {
            ASSERT_EQ(call(Flush).err, 0);
            return;
        }
        if (roll < 224) return lockAndUnlock();
        if (roll < 227) return appendElsewhere(mode);
        if (roll < 230) {
            nextPosition = 0;  // the scan goes on somewhere else
            return;
        }
        next();
    }

    std::string path;
    FileModel model;
    std::unique_ptr<x9host::Declaration> decl;
    std::mt19937 rng{26};
    uint32_t nextPosition = 0;
    uint32_t current = 0;
    uint32_t serial = kInitialRecords;
};

TEST_F(ReadAheadTable, EveryReadSeesTheFileAsWrittenInEveryModeAndWindow) {
    for (const ModeCase& mode : kModes) {
        for (const char* driverString : kDriverStrings) {
            SCOPED_TRACE("mode 0x" + (std::stringstream() << std::hex << mode.mode).str() +
                         " driver string \"" + driverString + "\"");
            openCase(mode, driverString);
            for (int i = 0; i < kSteps && !HasFatalFailure(); ++i) step(mode);
            ASSERT_FALSE(HasFatalFailure());
            closeCase();
        }
    }
}

// Two files with the same bytes, one open denying all (it reads ahead), one
// denying read (it cannot), take the same steps; their windows must agree
// after each: start, fill, cursor, bytes, the Ctrl-Z after a short load, and
// every answer, whether the window views the block or holds a copy. Writes larger than the window
// go straight to the file.
TEST_F(ReadAheadTable, TheWindowIsTheSameAsWithoutReadAhead) {
    std::string initial;
    for (uint32_t i = 0; i < 2000; ++i) initial += recordText(i);
    const std::string aheadPath = dir.file("ahead.dat");
    const std::string plainPath = dir.file("plain.dat");
    x9test::writeFile(aheadPath, initial);
    x9test::writeFile(plainPath, initial);
    BufferedFile ahead, plain;
    ASSERT_EQ(ahead.open(aheadPath.c_str(), 0x12), 0);
    ASSERT_EQ(plain.open(plainPath.c_str(), 0x32), 0);
    for (BufferedFile* file : {&ahead, &plain})
        ASSERT_NE(file->setBuffer(0, nullptr, 1000), nullptr);
    uint32_t at = 0;
    std::string chunk(1500, 'w');
    x9host::resetOsCallCounts();
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        uint32_t roll = rng() % 100;
        uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(plainPath));
        std::string a(1000, '\0'), b(1000, '\0');
        int32_t answers[2] = {};
        if (roll < 80) {
            at += rng() % 400;  // mostly onwards, now and then past the end
            if (at > size + 1000) at = rng() % (size + 1);
            uint32_t count = 1 + rng() % 300;
            const uint8_t* fromAhead = ahead.fetch(at, count);
            const uint8_t* fromPlain = plain.fetch(at, count);
            ASSERT_EQ(fromAhead == nullptr, fromPlain == nullptr);
        } else if (roll < 88) {
            std::string bytes = recordText(rng() % 100000).substr(0, 1 + rng() % 90);
            uint32_t where = rng() % (size + 1);
            answers[0] = ahead.seek(where) == 0 ? ahead.write(bytes.data(), bytes.size()) : -2;
            answers[1] = plain.seek(where) == 0 ? plain.write(bytes.data(), bytes.size()) : -2;
        } else if (roll < 90) {
            chunk.assign(1500, static_cast<char>('A' + rng() % 26));
            uint32_t where = rng() % (size + 1);
            answers[0] = ahead.seek(where) == 0 ? ahead.write(chunk.data(), 1500) : -2;
            answers[1] = plain.seek(where) == 0 ? plain.write(chunk.data(), 1500) : -2;
        } else if (roll < 93) {
            answers[0] = ahead.flush();
            answers[1] = plain.flush();
        } else if (roll < 94) {
            uint32_t where = size - std::min<uint32_t>(size, rng() % 3000);
            answers[0] = ahead.truncate(where);
            answers[1] = plain.truncate(where);
        } else if (roll < 96) {
            uint32_t capacity = 100 + rng() % 2000;
            ahead.setBuffer(2, nullptr, capacity);
            plain.setBuffer(2, nullptr, capacity);
        } else if (roll < 97) {
            at = rng() % (size + 1);  // a scan from elsewhere
        } else {
            at -= std::min<uint32_t>(at, rng() % 3000);  // and back a little
            int32_t n = std::min<int32_t>(ahead.capacity(), 1 + rng() % 500);
            answers[0] = ahead.seek(at) == 0 ? ahead.read(a.data(), n) : -2;
            answers[1] = plain.seek(at) == 0 ? plain.read(b.data(), n) : -2;
            ASSERT_EQ(a, b);
        }
        ASSERT_EQ(answers[0], answers[1]);
        ASSERT_EQ(ahead.windowStart(), plain.windowStart());
        ASSERT_EQ(ahead.windowFill(), plain.windowFill());
        ASSERT_EQ(ahead.windowCursor(), plain.windowCursor());
        ASSERT_EQ(ahead.unloaded(), plain.unloaded());
        ASSERT_EQ(ahead.dirty(), plain.dirty());
        ASSERT_EQ(ahead.capacity(), plain.capacity());
        // The window's bytes, and the Ctrl-Z behind a short load while the
        // window is as loaded. Bytes of the buffer past the window are no
        // one's: a window that viewed the read-ahead block left them as
        // they were.
        const bool asLoaded = !ahead.unloaded() && !ahead.dirty() && ahead.windowFill() > 0;
        uint32_t shown = std::min(ahead.capacity(), ahead.windowFill() + (asLoaded ? 1 : 0));
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(ahead.data()), shown),
                  std::string(reinterpret_cast<const char*>(plain.data()), shown));
    }
    ASSERT_EQ(ahead.flush(), 0);
    ASSERT_EQ(plain.flush(), 0);
    EXPECT_EQ(x9test::readFile(aheadPath), x9test::readFile(plainPath));
}

class OsTraffic : public x9test::DriverTest {
  protected:
    // A scan of the whole file from SetFirst; answers the records read.
    uint32_t scan(x9host::Declaration& decl) {
        callDriver(x9test::dosPlugin(), decl, SetFirst);
        uint32_t records = 0;
        while (callDriver(x9test::dosPlugin(), decl, Next).err == 0) ++records;
        return records;
    }

    std::string makeFile(uint32_t records) {
        std::string path = dir.file("traffic.dat");
        std::string bytes;
        for (uint32_t i = 0; i < records; ++i) bytes += recordText(i);
        x9test::writeFile(path, bytes);
        return path;
    }
};

// Deny all and deny write read a block at a time; deny read, deny none and
// no sharing bits let others write, so they read no more than their window
// holds, with or without caching.
TEST_F(OsTraffic, OnlyOpensThatKeepWritersOutReadAhead) {
    const uint32_t kRecords = 3000;  // 300,000 bytes
    const std::string path = makeFile(kRecords);
    struct Case {
        int32_t mode;
        const char* driverString;
        bool readsAhead;
    };
    const Case cases[] = {
        {0x12, "", true},
        {0x22, "/FILEBUFFERS=3", true},
        {0x32, "", false},
        {0x42, "", false},
        {0x42, "/QUICKSCAN=ON", false},
        {0x02, "/QUICKSCAN=ON/FILEBUFFERS=2", false},
        {0x12, "/QUICKSCAN=OFF", false},
        {0x12, "/FILEBUFFERS=128", false},  // a window as large as the block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.driverString);
        x9host::Declaration decl(x9host::textFieldParams(path, kRecord, c.driverString));
        ASSERT_EQ(callDriver(x9test::dosPlugin(), decl, Open, {c.mode}).err, 0);
        const uint32_t window = decl.block()->bufferSize;
        x9host::resetOsCallCounts();
        EXPECT_EQ(scan(decl), kRecords);
        x9host::OsCallCounts counts = x9host::osCallCounts();
        if (c.readsAhead) {
            EXPECT_EQ(counts.largestRead, BufferedFile::kReadAheadBytes);
            EXPECT_LE(counts.reads, kRecords * kRecord / (BufferedFile::kReadAheadBytes / 2) + 2);
            EXPECT_LE(counts.seeks, 2u);
        } else {
            EXPECT_LE(counts.largestRead, window);
        }
        x9host::releaseDeclaration(x9test::dosPlugin(), decl);
    }
}

// Appends at an exclusive open's defaults write each window out once, with
// no seek in between: each write starts where the last one ended.
TEST_F(OsTraffic, AppendsWriteEachWindowOnceWithoutSeeking) {
    const std::string path = dir.file("appends.dat");
    x9host::Declaration decl(x9host::textFieldParams(path, kRecord));
    ASSERT_EQ(callDriver(x9test::dosPlugin(), decl, Create).err, 0);
    ASSERT_EQ(callDriver(x9test::dosPlugin(), decl, Open, {0x12}).err, 0);
    const uint32_t kAppends = 1000;
    x9host::resetOsCallCounts();
    std::string expected;
    for (uint32_t i = 0; i < kAppends; ++i) {
        decl.setRecord(recordText(i));
        expected += recordText(i);
        ASSERT_EQ(callDriver(x9test::dosPlugin(), decl, Add).err, 0);
    }
    ASSERT_EQ(callDriver(x9test::dosPlugin(), decl, Flush).err, 0);
    x9host::OsCallCounts counts = x9host::osCallCounts();
    const uint32_t perWindow = decl.block()->bufferSize / kRecord;
    EXPECT_LE(counts.writes, kAppends / perWindow + 1);
    EXPECT_EQ(counts.seeks, 0u);
    EXPECT_EQ(x9test::readFile(path), expected);
    x9host::releaseDeclaration(x9test::dosPlugin(), decl);
}

}  // namespace
