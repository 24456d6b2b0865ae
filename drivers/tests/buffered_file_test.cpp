// BufferedFile's window rules on real files through the stand-in's OS
// services, including OS faults injected through the host.
#include "core/buffered_file.h"

#include "tests/driver_fixture.h"

namespace {

using x9test::DriverTest;

class Window : public DriverTest {
  protected:
    // A 40-byte file opened read-write with a 16-byte cache window.
    void SetUp() override {
        DriverTest::SetUp();
        path = dir.file("w.bin");
        x9test::writeFile(path, "0123456789abcdefghijklmnopqrstuvwxyzABCD");
        ASSERT_EQ(file.open(path.c_str(), 0x12), 0);
        ASSERT_NE(file.setBuffer(0, nullptr, 16), nullptr);
        ASSERT_TRUE(file.caching());
    }
    std::string readAt(uint32_t offset, uint32_t count) {
        std::string out(count, '\0');
        EXPECT_EQ(file.seek(offset), 0);
        int32_t got = file.read(out.data(), count);
        out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return out;
    }
    // The next `count` OS writes take only `bytes` each.
    static void shortenWrites(int32_t count, uint32_t bytes) {
        x9host::OsFaults faults;
        faults.shortWrites = count;
        faults.shortWriteBytes = bytes;
        x9host::setOsFaults(faults);
    }
    std::string path;
    BufferedFile file;
};

TEST_F(Window, ShortLoadMarksTheEndWithCtrlZ) {
    EXPECT_EQ(readAt(0, 4), "0123");
    EXPECT_EQ(file.windowFill(), 16u);  // a full load stores nothing extra
    EXPECT_EQ(readAt(32, 4), "wxyz");
    EXPECT_EQ(file.windowFill(), 8u);
    EXPECT_EQ(file.data()[8], 26);
}

TEST_F(Window, ReadsInsideTheWindowCostNoLoad) {
    readAt(0, 4);
    x9host::OsFaults faults;
    faults.failingReads = -1;
    x9host::setOsFaults(faults);
    EXPECT_EQ(readAt(10, 6), "abcdef");
    EXPECT_EQ(readAt(14, 4), "");  // needs a load, which fails
}

TEST_F(Window, ReadLargerThanTheWindowFails) {
    std::string out(17, '\0');
    EXPECT_EQ(file.read(out.data(), 17), -1);
}

TEST_F(Window, FlushEmptiesTheWindowEvenWhenClean) {
    readAt(0, 4);
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(file.windowFill(), 0u);
    EXPECT_EQ(readAt(4, 2), "45");
}

TEST_F(Window, SeekToTheEndOfTheLoadedDataStaysInside) {
    readAt(32, 2);  // loads 8 bytes at 32
    EXPECT_EQ(file.seek(40), 0);
    EXPECT_FALSE(file.unloaded());
    EXPECT_EQ(file.windowStart(), 32u);
    EXPECT_EQ(file.windowCursor(), 8u);
    EXPECT_EQ(file.write("EF", 2), 2);
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path), "0123456789abcdefghijklmnopqrstuvwxyzABCDEF");
}

TEST_F(Window, WritesGatherUntilTheWindowIsFull) {
    ASSERT_EQ(file.seek(40), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file.write("xyz", 3), 3);
    EXPECT_EQ(x9test::readFile(path).size(), 40u);  // nothing written yet
    EXPECT_EQ(file.write("!!", 2), 2);              // 17 bytes do not fit: flush first
    EXPECT_EQ(x9test::readFile(path).size(), 55u);
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "xyzxyzxyzxyzxyz!!");
}

TEST_F(Window, WriteLargerThanTheWindowGoesStraightToTheFile) {
    ASSERT_EQ(file.seek(38), 0);
    EXPECT_EQ(file.write("CD", 2), 2);
    std::string big(20, '#');
    EXPECT_EQ(file.write(big.data(), 20), 20);
    EXPECT_EQ(file.write("+", 1), 1);
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(36), "ABCD" + big + "+");
}

TEST_F(Window, TruncateKeepsChangesBeforeTheCut) {
    ASSERT_EQ(file.seek(4), 0);
    EXPECT_EQ(file.write("XY", 2), 2);  // before the cut: kept
    EXPECT_EQ(file.seek(8), 0);
    EXPECT_EQ(file.write("ZZZZ", 4), 4);  // across the cut: cut with it
    EXPECT_EQ(file.truncate(10), 0);
    EXPECT_EQ(x9test::readFile(path), "0123XY67ZZ");
    EXPECT_FALSE(file.dirty());
    EXPECT_EQ(file.length(), 10);
}

TEST_F(Window, GrowingTheBufferKeepsTheWindow) {
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("new", 3), 3);
    file.setBuffer(2, nullptr, 64);
    EXPECT_EQ(file.capacity(), 64u);
    EXPECT_TRUE(file.dirty());
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "new");
}

TEST_F(Window, ShrinkingOrSwitchingCachingOffWritesTheWindowFirst) {
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("abc", 3), 3);
    file.setBuffer(2, nullptr, 8);
    EXPECT_EQ(x9test::readFile(path).substr(40), "abc");
    EXPECT_EQ(file.write("d", 1), 1);
    file.setBuffer(1, nullptr, 8);
    EXPECT_FALSE(file.caching());
    EXPECT_EQ(x9test::readFile(path).substr(40), "abcd");
}

TEST_F(Window, ShortWriteAtFlushIsError5AndTheWindowIsKept) {
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("0123456789", 10), 10);
    shortenWrites(1, 4);
    EXPECT_EQ(file.flush(), kErrAccessDenied);
    EXPECT_TRUE(file.dirty());
    EXPECT_EQ(file.windowFill(), 10u);
    // The next flush writes the whole window again: the file is whole.
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "0123456789");
}

// A write-out that fails leaves the window as acknowledged and the file as
// it was before: what the failed write put past the old end goes again, so
// the next append does not land behind half a window.
TEST_F(Window, AFailedWriteOutIsCutBackToTheOldEnd) {
    ASSERT_EQ(file.length(), 40);
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("0123456789", 10), 10);
    shortenWrites(1, 4);
    EXPECT_EQ(file.flush(), kErrAccessDenied);
    EXPECT_EQ(x9test::readFile(path).size(), 40u);
    EXPECT_TRUE(file.dirty());
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "0123456789");
}

// A record and its tail go to the OS as one write, or not at all: neither
// the window nor the file keeps a part of a refused one.
TEST_F(Window, ARecordAndItsTailAreOneWrite) {
    for (bool caching : {false, true}) {
        SCOPED_TRACE(caching ? "cached, larger than the window" : "uncached");
        file.setBuffer(caching ? 0 : 1, nullptr, 16);
        ASSERT_GE(file.length(), 0);
        const std::string before = x9test::readFile(path);
        const std::string line(caching ? 20 : 8, 'x');
        x9host::resetOsCallCounts();
        ASSERT_EQ(file.seek(static_cast<uint32_t>(before.size())), 0);
        EXPECT_EQ(file.write(line.data(), static_cast<uint32_t>(line.size()), "\r\n", 2),
                  static_cast<int32_t>(line.size() + 2));
        EXPECT_EQ(file.flush(), 0);
        EXPECT_EQ(x9host::osCallCounts().writes, 1u);
        EXPECT_EQ(x9test::readFile(path), before + line + "\r\n");
        shortenWrites(1, 5);
        ASSERT_EQ(file.seek(static_cast<uint32_t>(before.size() + line.size() + 2)), 0);
        EXPECT_EQ(file.write(line.data(), static_cast<uint32_t>(line.size()), "\r\n", 2), -1);
        EXPECT_EQ(file.flush(), 0) << "nothing of the refused record is left to write";
        EXPECT_EQ(x9test::readFile(path), before + line + "\r\n");
    }
}

// A record that needs a write-out to find room, refused when that fails,
// leaves the window as it was.
TEST_F(Window, ARefusedRecordLeavesTheWindowAsItWas) {
    ASSERT_EQ(file.length(), 40);
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("0123456789", 10), 10);
    shortenWrites(2, 0);  // the write-out and any second attempt
    EXPECT_EQ(file.write("abcde", 5, "\r\n", 2), -1);
    EXPECT_EQ(file.windowFill(), 10u);
    EXPECT_EQ(file.windowCursor(), 10u);
    x9host::clearOsFaults();
    EXPECT_EQ(file.flush(), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "0123456789");
}

TEST_F(Window, FailingSeekLeavesTheWindowAsItWas) {
    ASSERT_EQ(file.seek(40), 0);
    EXPECT_EQ(file.write("ab", 2), 2);
    x9host::OsFaults faults;
    faults.failingSeeks = 1;
    x9host::setOsFaults(faults);
    EXPECT_EQ(file.seek(0), kErrAccessDenied);
    EXPECT_EQ(file.windowStart(), 40u);
    EXPECT_TRUE(file.dirty());
    EXPECT_EQ(file.seek(0), 0);
    EXPECT_EQ(x9test::readFile(path).substr(40), "ab");
}

TEST(BufferedFileClosed, NoOsCallReachesAHandleThatIsNotOpen) {
    BufferedFile file;
    char byte = 0;
    EXPECT_EQ(file.seek(0), 6);
    EXPECT_EQ(file.read(&byte, 1), -1);
    EXPECT_EQ(file.write("x", 1), -1);
    EXPECT_EQ(file.lock(0, 1), 6);
    EXPECT_EQ(file.length(), 0);
}

TEST(BufferedFileOpen, MissingFileAndFolderAnswerTheirCodes) {
    x9test::ScratchFolder dir;
    BufferedFile file;
    EXPECT_EQ(file.open(dir.file("none.bin").c_str(), 2), kErrFileNotFound);
    EXPECT_EQ(file.handle(), 0);
    EXPECT_EQ(file.open(dir.file("none/x.bin").c_str(), 2), kErrPathNotFound);
    EXPECT_EQ(file.create(dir.file("made.bin").c_str()), 0);
    EXPECT_EQ(file.handle(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("made.bin")));
}

}  // namespace
