// The window as a view of the read-ahead block: a window the block holds
// whole is served from the block in place, and must be in every way the
// window a copy would have made - bytes, fields, answers, OS writes - when it
// moves across the block's end, when it is written into, when a Send puts it
// into a new buffer, and when another process wants the file meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "abi/drv_op.h"
#include "abi/host_imports.h"
#include "core/buffered_file.h"
#include "tests/driver_fixture.h"

namespace {

constexpr uint32_t kRecord = 100;

// Every byte differs from its neighbours', so a window off by any number of
// bytes shows.
std::string fileBytes(uint32_t size) {
    std::string bytes(size, ' ');
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// Three blocks and a bit: windows cross every block end.
constexpr uint32_t kFileSize = 3 * BufferedFile::kReadAheadBytes + 777;

std::string windowOf(const BufferedFile& file) {
    return {reinterpret_cast<const char*>(file.data()), file.windowFill()};
}

// One file opened denying all (it reads ahead, and its window views the
// block), one denying read (it never reads ahead), over the same bytes.
class WindowView : public x9test::DriverTest {
  protected:
    void openPair(uint32_t capacity) {
        initial = fileBytes(kFileSize);
        aheadPath = dir.file("ahead.dat");
        plainPath = dir.file("plain.dat");
        x9test::writeFile(aheadPath, initial);
        x9test::writeFile(plainPath, initial);
        ASSERT_EQ(ahead.open(aheadPath.c_str(), 0x12), 0);
        ASSERT_EQ(plain.open(plainPath.c_str(), 0x32), 0);
        for (BufferedFile* file : {&ahead, &plain})
            ASSERT_NE(file->setBuffer(0, nullptr, capacity), nullptr);
    }

    // Both windows in the same state, with the file's bytes where loaded.
    void expectSame(const std::string& where) {
        ASSERT_EQ(ahead.windowStart(), plain.windowStart()) << where;
        ASSERT_EQ(ahead.windowFill(), plain.windowFill()) << where;
        ASSERT_EQ(ahead.windowCursor(), plain.windowCursor()) << where;
        ASSERT_EQ(ahead.dirty(), plain.dirty()) << where;
        ASSERT_EQ(ahead.unloaded(), plain.unloaded()) << where;
        ASSERT_EQ(windowOf(ahead), windowOf(plain)) << where;
        ASSERT_FALSE(plain.viewsBlock()) << where;
    }

    // Record reads from offset until the reading file's window views the
    // block; both files read the same. False when no view came.
    bool scanToAView(uint32_t& offset) {
        for (; offset + kRecord <= kFileSize; offset += kRecord) {
            const uint8_t* a = ahead.fetch(offset, kRecord);
            const uint8_t* p = plain.fetch(offset, kRecord);
            if (!a || !p) return false;
            EXPECT_EQ(std::memcmp(a, p, kRecord), 0) << "at " << offset;
            if (ahead.viewsBlock()) return true;
        }
        return false;
    }

    BufferedFile ahead, plain;
    std::string initial, aheadPath, plainPath;
};

// A sequential scan in strides that do not divide the block: windows load
// as views inside a block and as reads or copies where they cross its end.
TEST_F(WindowView, AScanAcrossBlockEndsSeesWhatACopyWouldSee) {
    for (uint32_t capacity : {100u, 1000u, 1024u, 1536u, 32768u}) {
        SCOPED_TRACE("window of " + std::to_string(capacity));
        openPair(capacity);
        int views = 0, copies = 0;
        for (uint32_t at = 0; at < kFileSize; at += 37) {
            const uint32_t count = std::min<uint32_t>(kRecord, kFileSize - at);
            const uint8_t* a = ahead.fetch(at, std::min(count, capacity));
            const uint8_t* p = plain.fetch(at, std::min(count, capacity));
            ASSERT_EQ(a == nullptr, p == nullptr) << at;
            expectSame("at " + std::to_string(at));
            ASSERT_EQ(std::memcmp(a, initial.data() + at, std::min(count, capacity)), 0) << at;
            (ahead.viewsBlock() ? views : copies) += 1;
        }
        EXPECT_GT(views, 0);
        EXPECT_GT(copies, 0);
        ASSERT_EQ(ahead.close(), 0);
        ASSERT_EQ(plain.close(), 0);
    }
}

// What makes a viewed window the buffer's: a write into it, a write
// that starts the next window, a larger or smaller buffer, caching switched
// off. Afterwards both files go on alike, and end with the same bytes.
TEST_F(WindowView, AChangedViewBecomesTheBuffersCopy) {
    enum class Change { writeInside, writeAtTheEnd, largerBuffer, smallerBuffer, cachingOff };
    const std::pair<Change, const char*> changes[] = {
        {Change::writeInside, "a write inside the window"},
        {Change::writeAtTheEnd, "a write behind the window's end"},
        {Change::largerBuffer, "a larger buffer"},
        {Change::smallerBuffer, "a smaller buffer"},
        {Change::cachingOff, "caching switched off"},
    };
    for (const auto& [change, name] : changes) {
        SCOPED_TRACE(name);
        openPair(1024);
        uint32_t offset = 5 * kRecord;
        ASSERT_TRUE(scanToAView(offset));
        const std::string written(40, '#');
        for (BufferedFile* file : {&ahead, &plain}) {
            switch (change) {
                case Change::writeInside:
                    ASSERT_EQ(file->seek(file->windowStart() + 300), 0);
                    ASSERT_EQ(file->write(written.data(), 40), 40);
                    break;
                case Change::writeAtTheEnd:
                    ASSERT_EQ(file->seek(file->windowStart() + file->windowFill()), 0);
                    ASSERT_EQ(file->write(written.data(), 40), 40);
                    break;
                case Change::largerBuffer:
                    ASSERT_NE(file->setBuffer(2, nullptr, 3000), nullptr);
                    break;
                case Change::smallerBuffer:
                    ASSERT_NE(file->setBuffer(2, nullptr, 512), nullptr);
                    break;
                case Change::cachingOff:
                    ASSERT_NE(file->setBuffer(1, nullptr, 1024), nullptr);
                    break;
            }
        }
        ASSERT_FALSE(ahead.viewsBlock());
        expectSame("after the change");
        // On to the end and back over the changed bytes: the block saw the
        // write when the window went out.
        for (uint32_t at = offset; at + kRecord <= kFileSize; at += kRecord) {
            std::string a(kRecord, '\0'), p(kRecord, '\0');
            ASSERT_EQ(ahead.seek(at), 0);
            ASSERT_EQ(plain.seek(at), 0);
            ASSERT_EQ(ahead.read(a.data(), kRecord), plain.read(p.data(), kRecord)) << at;
            ASSERT_EQ(a, p) << at;
        }
        for (uint32_t at = offset - 2 * kRecord; at < offset + 12 * kRecord; at += kRecord) {
            std::string a(kRecord, '\0'), p(kRecord, '\0');
            ASSERT_EQ(ahead.seek(at), 0);
            ASSERT_EQ(plain.seek(at), 0);
            ASSERT_EQ(ahead.read(a.data(), kRecord), plain.read(p.data(), kRecord)) << at;
            ASSERT_EQ(a, p) << "back at " << at;
        }
        ASSERT_EQ(ahead.close(), 0);
        ASSERT_EQ(plain.close(), 0);
        EXPECT_EQ(x9test::readFile(aheadPath), x9test::readFile(plainPath));
    }
}

// Through the plug-in: records read, a Put into the viewed window and a
// Send that moves the window into a new buffer, the file checked at Close.
class WindowViewDriver : public x9test::DriverTest {
  protected:
    void open(int32_t mode) {
        path = dir.file("driver.dat");
        model = fileBytes(kFileSize / kRecord * kRecord);
        x9test::writeFile(path, model);
        decl = std::make_unique<x9host::Declaration>(x9host::textFieldParams(path, kRecord, ""));
        ASSERT_EQ(call(Open, {mode}).err, 0);
        ASSERT_EQ(call(SetFirst).err, 0);
    }
    void close() {
        ASSERT_EQ(call(Close).err, 0);
        EXPECT_EQ(x9test::readFile(path), model);
        x9host::releaseDeclaration(x9test::dosPlugin(), *decl);
        decl.reset();
    }
    x9host::CallResult call(int32_t code, const std::vector<intptr_t>& args = {},
                            const std::vector<std::string>& strings = {}) {
        return x9host::callDriver(x9test::dosPlugin(), *decl, code, args, strings);
    }
    const BufferedFile& file() const { return *decl->block()->file; }
    // Next, checked against the model; answers the record's offset.
    uint32_t next() {
        const x9host::CallResult result = call(Next);
        const auto position = static_cast<uint32_t>(call(Pointer).ret);
        EXPECT_EQ(result.err, 0);
        EXPECT_EQ(decl->recordText(), model.substr(position - 1, kRecord)) << position;
        return position - 1;
    }
    // Nexts until the window views the block.
    void nextToAView() {
        for (int i = 0; i < 100 && !file().viewsBlock(); ++i) next();
        ASSERT_TRUE(file().viewsBlock());
    }
    void nextToTheEnd() {
        while (call(Next).err == 0) {
            const auto position = static_cast<uint32_t>(call(Pointer).ret);
            ASSERT_EQ(decl->recordText(), model.substr(position - 1, kRecord)) << position;
        }
    }

    std::string path, model;
    std::unique_ptr<x9host::Declaration> decl;
};

TEST_F(WindowViewDriver, APutIntoAViewedWindowIsWrittenAndReadBack) {
    open(0x12);
    nextToAView();
    const uint32_t offset = next();
    ASSERT_TRUE(file().viewsBlock());
    const std::string record(kRecord, '=');
    std::memcpy(decl->record(), record.data(), kRecord);
    ASSERT_EQ(call(Put).err, 0);
    model.replace(offset, kRecord, record);
    EXPECT_FALSE(file().viewsBlock());
    ASSERT_EQ(call(GetAt, {static_cast<intptr_t>(offset + 1)}).err, 0);
    EXPECT_EQ(decl->recordText(), record);
    nextToTheEnd();
    close();
}

// FILEBUFFERS gives the file a new buffer, which the block is in the
// driver's part of its control block: it must hold the window's bytes.
TEST_F(WindowViewDriver, ASendOfANewWindowSizeTakesTheViewedBytes) {
    for (const char* option : {"FILEBUFFERS=3", "FILEBUFFERS=1", "FILEBUFFERS=16"}) {
        SCOPED_TRACE(option);
        open(0x12);
        nextToAView();
        const uint32_t start = file().windowStart();
        const uint32_t fill = file().windowFill();
        ASSERT_EQ(call(Send, {}, {option}).err, 0);
        // Copies: the block's fields are packed, no reference may bind to them.
        const uint8_t* const buffer = decl->block()->buffer;
        const uint32_t bufferSize = decl->block()->bufferSize;
        EXPECT_FALSE(file().viewsBlock());
        EXPECT_EQ(file().data(), buffer);
        // A smaller window goes out and empties first; a larger one keeps
        // every byte.
        const bool larger = bufferSize > fill;
        EXPECT_EQ(file().windowFill(), larger ? fill : 0);
        if (larger) {
            EXPECT_EQ(file().windowStart(), start);
        }
        const uint32_t kept = file().windowFill();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), kept),
                  model.substr(file().windowStart(), kept));
        nextToTheEnd();
        close();
    }
}

// Another process's write open, tried while the window views the block.
int32_t openForWritingElsewhere(const std::string& path) {
    pid_t child = ::fork();
    if (child == 0) {
        int32_t handle = 0;
        int32_t error = __OsOpenFile(path.c_str(), &handle, 0x41);
        if (error == 0) {
            uint32_t done = 0;
            error = __OsWriteFile(handle, 5, "XXXXX", &done);
            __OsCloseFile(handle);
        }
        ::_exit(error);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A view exists only where no other open may write: there another
// process's write open is refused, so nothing can change under the view;
// where others may write, the window is never a view.
TEST_F(WindowViewDriver, NoOtherProcessChangesTheFileUnderAView) {
    for (int32_t mode : {0x12, 0x22}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        open(mode);
        nextToAView();
        EXPECT_NE(openForWritingElsewhere(path), 0);
        ASSERT_TRUE(file().viewsBlock());
        nextToTheEnd();
        close();
    }
    for (int32_t mode : {0x32, 0x42, 0x02}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        open(mode);
        for (int i = 0; i < 300; ++i) {
            next();
            ASSERT_FALSE(file().viewsBlock());
            if (i % 50 == 0) {
                ASSERT_EQ(openForWritingElsewhere(path), 0);
                model.replace(0, 5, "XXXXX");
            }
        }
        close();
    }
}

}  // namespace
