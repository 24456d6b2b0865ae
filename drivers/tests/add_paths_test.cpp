// Add's short paths against its general paths: each plug-in is also built to
// take every Add the general way, and both builds append the same records to
// copies of the same file over a table of window states (fresh, after a
// scan, moved away from the end, after a rewrite, emptied), open modes
// (read-only, write-only, shared, every kind of deny), options (window
// sizes, no window at all, CLIP, Ctrl-Z as data, terminators of one to three
// bytes), OEM conversion and record shapes (blank, clipped, full, longer
// than the window). Every call must give the same answer and block state,
// make the same OS calls, and leave the same bytes in the file for another
// process to see.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "abi/drv_op.h"
#include "app/driver_call.h"
#include "runtime/host_control.h"
#include "testing/temp_folder.h"
#include "tests/driver_fixture.h"
#include "tests/two_builds.h"

namespace {

using x9host::CallResult;
using x9host::Declaration;
using x9host::DeclarationParams;
using x9host::Plugin;
using x9test::asciiPlugins;
using x9test::blockState;
using x9test::dosPlugins;
using x9test::PluginPair;

// What the appends follow: the window as an open leaves it, as a scan to the
// end leaves it (loaded, or a view of the read-ahead block), loaded at the
// start of the file, dirty at the start after a rewrite, or emptied with
// the file.
enum class Before { open, scan, readFirst, rewriteFirst, emptied };

struct Case {
    std::string name;
    const PluginPair* plugins;
    DeclarationParams params;
    int32_t recordLength = 0;
    int32_t mode = 0x12;
    std::vector<std::string> options;
    std::string bytes;
    Before before = Before::open;
    // An OS fault armed for each side's call of the middle appends (what a
    // call leaves unfired is taken back after it): the write-outs they make
    // fail or fall short.
    std::optional<x9host::FaultKind> fault;
};

// The i-th record of length L: blank; a short line and blanks; no blank at
// all; a blank run ending in a letter; control bytes (Ctrl-Z, CR, LF, TAB)
// and OEM letters inside, blanks behind.
std::string recordShape(int i, int32_t length) {
    const auto size = static_cast<std::size_t>(length);
    std::string record(size, ' ');
    switch (i % 5) {
        case 0:
            break;
        case 1:
            record.replace(0, std::min<std::size_t>(3, size), std::string("abc").substr(0, size));
            break;
        case 2:
            for (std::size_t k = 0; k < size; ++k) record[k] = static_cast<char>('A' + (k + i) % 26);
            break;
        case 3:
            record[size - 1] = 'z';
            break;
        default: {
            const std::string inside = "\x1Ax\r\ny\t\x84\x94";
            record.replace(0, std::min(inside.size(), size), inside.substr(0, size));
            break;
        }
    }
    return record;
}

class AddPaths : public ::testing::Test {
  protected:
    void compare(const Case& c) {
        SCOPED_TRACE(c.name);
        struct Side {
            const Plugin& plugin;
            std::string path;
            std::unique_ptr<Declaration> decl;
        };
        Side sides[] = {{c.plugins->fast, dir.file("fast"), nullptr},
                        {c.plugins->general, dir.file("general"), nullptr}};
        for (Side& side : sides) {
            x9test::writeFile(side.path, c.bytes);
            DeclarationParams params = c.params;
            params.fileName = side.path;
            side.decl = std::make_unique<Declaration>(params);
        }
        // Both sides take the call; the answer, the block, the OS calls it
        // made and the file's bytes as another process reads them must agree.
        bool faulty = false;
        auto both = [&](int32_t code, const std::vector<intptr_t>& args = {},
                        const std::vector<std::string>& strings = {}) {
            std::string states[2];
            int32_t error = 0;
            for (std::size_t i = 0; i < 2; ++i) {
                if (faulty) x9host::armFault(*c.fault, 1, 3);
                x9host::resetOsCallCounts();
                CallResult r =
                    x9host::callDriver(sides[i].plugin, *sides[i].decl, code, args, strings);
                const x9host::OsCallCounts calls = x9host::osCallCounts();
                if (faulty) x9host::disarmFaults();
                states[i] = blockState(*sides[i].decl, r, c.recordLength) +
                            " reads=" + std::to_string(calls.reads) +
                            " writes=" + std::to_string(calls.writes) +
                            " seeks=" + std::to_string(calls.seeks) +
                            " file=" + x9test::readFile(sides[i].path);
                error = r.err;
            }
            EXPECT_EQ(states[0], states[1]) << "code " << code;
            return error == 0;
        };
        auto setRecord = [&](const std::string& record) {
            for (Side& side : sides) side.decl->setRecord(record);
        };
        if (both(Open, {c.mode})) {
            for (const std::string& option : c.options) both(Send, {}, {option});
            switch (c.before) {
                case Before::open:
                    break;
                case Before::scan:
                    both(SetFirst);
                    for (std::size_t n = 0; n <= c.bytes.size() && both(Next);) ++n;
                    break;
                case Before::readFirst:
                    both(GetAt, {1});
                    break;
                case Before::rewriteFirst:
                    if (both(GetAt, {1})) both(Put);
                    break;
                case Before::emptied:
                    both(Empty);
                    break;
            }
            // Enough appends to fill the smallest window a few times over.
            for (int i = 0; i < 30 && !HasFailure(); ++i) {
                setRecord(recordShape(i, c.recordLength));
                faulty = c.fault && i >= 10 && i < 20;
                both(Add);
                faulty = false;
            }
            both(Close);
            // A closed file takes no record.
            both(Add);
        }
        for (Side& side : sides) {
            x9host::releaseDeclaration(side.plugin, *side.decl);
            side.decl.reset();
        }
        EXPECT_EQ(x9test::readFile(sides[0].path), x9test::readFile(sides[1].path));
    }

    x9testing::TempFolder dir{std::filesystem::is_directory("/dev/shm") ? "/dev/shm/x9addpaths"
                                                                        : "x9addpaths"};
};

// Deny all, write, read and none; no sharing given; read-only; write-only.
constexpr std::array<int32_t, 7> kModes = {0x12, 0x22, 0x32, 0x42, 0x02, 0x10, 0x11};
constexpr std::array<Before, 5> kBefores = {Before::open, Before::scan, Before::readFirst,
                                            Before::rewriteFirst, Before::emptied};

std::string beforeName(Before before) {
    switch (before) {
        case Before::open:
            return "after open";
        case Before::scan:
            return "after a scan";
        case Before::readFirst:
            return "after reading the first record";
        case Before::rewriteFirst:
            return "after rewriting the first record";
        case Before::emptied:
            return "after emptying the file";
    }
    return "";
}

std::string modeName(int32_t mode) {
    std::ostringstream out;
    out << "mode 0x" << std::hex << mode;
    return out.str();
}

TEST_F(AddPaths, BinaryShortPathMatchesTheGeneralPath) {
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"empty", ""}, {"records", std::string(350, 'r')}};
    for (const auto& [contentName, bytes] : contents)
        for (int32_t length : {1, 7, 40, 100, 700})
            for (uint8_t attributes : {uint8_t{0}, kDeclOem})
                for (int32_t mode : kModes)
                    for (const char* buffers :
                         {"", "FILEBUFFERS=1", "FILEBUFFERS=4", "QUICKSCAN=OFF"})
                        for (Before before : kBefores) {
                            Case c;
                            c.name = contentName + " L=" + std::to_string(length) +
                                     (attributes ? " OEM " : " ") + modeName(mode) + " " +
                                     buffers + " " + beforeName(before);
                            c.plugins = &dosPlugins();
                            c.params.fields =
                                *x9host::parseFieldList("18:" + std::to_string(length));
                            c.params.attributes = attributes | kDeclCreateAllowed;
                            c.recordLength = length;
                            c.mode = mode;
                            if (*buffers) c.options.push_back(buffers);
                            c.bytes = bytes;
                            c.before = before;
                            compare(c);
                            if (HasFailure()) return;
                        }
}

TEST_F(AddPaths, TextShortPathMatchesTheGeneralPath) {
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"empty", ""},
        {"lines", "first line\r\nsecond\r\n"},
        {"a last line without terminator", "first\r\nlast"},
        {"a trailing Ctrl-Z", "first\r\n\x1A"},
        {"only a Ctrl-Z", "\x1A"},
    };
    const std::vector<std::string> optionSets[] = {
        {},
        {"FILEBUFFERS=1"},
        {"FILEBUFFERS=4"},
        {"QUICKSCAN=OFF"},
        {"CLIP=OFF"},
        {"CTRLZISEOF=OFF"},
        {"ENDOFRECORD=1,10", "FILEBUFFERS=1"},
        {"ENDOFRECORD=3,13,10,10"},
    };
    for (const auto& [contentName, bytes] : contents)
        for (int32_t length : {1, 6, 60, 200, 600})
            for (uint8_t attributes : {uint8_t{0}, kDeclOem})
                for (int32_t mode : kModes)
                    for (const auto& options : optionSets)
                        for (Before before : kBefores) {
                            Case c;
                            std::string optionText;
                            for (const std::string& option : options) optionText += option + " ";
                            c.name = contentName + " L=" + std::to_string(length) +
                                     (attributes ? " OEM " : " ") + modeName(mode) + " " +
                                     optionText + beforeName(before);
                            c.plugins = &asciiPlugins();
                            c.params = x9host::textFieldParams("", length, "",
                                                               attributes | kDeclCreateAllowed);
                            c.recordLength = length;
                            c.mode = mode;
                            c.options = options;
                            c.bytes = bytes;
                            c.before = before;
                            compare(c);
                            if (HasFailure()) return;
                        }
}

// The same where the write-outs of the middle appends fail or fall short:
// the window stays as acknowledged, and the appends after it go on from
// where the last complete one ended, alike on both paths.
TEST_F(AddPaths, BothPathsMeetFailingWriteOutsAlike) {
    const uint64_t firedBefore = x9host::faultsFired();
    for (const auto fault : {x9host::FaultKind::write, x9host::FaultKind::shortWrite})
        for (const bool text : {false, true})
            for (int32_t length : {7, 100, 600})
                for (int32_t mode : {0x12, 0x42})
                    for (const char* buffers : {"", "FILEBUFFERS=1", "QUICKSCAN=OFF"})
                        for (Before before : {Before::open, Before::scan}) {
                            Case c;
                            c.name = std::string(text ? "text" : "binary") +
                                     (fault == x9host::FaultKind::write ? " failing" : " short") +
                                     " L=" + std::to_string(length) + " " + modeName(mode) +
                                     " " + buffers + " " + beforeName(before);
                            c.plugins = text ? &asciiPlugins() : &dosPlugins();
                            if (text) {
                                c.params = x9host::textFieldParams("", length);
                            } else {
                                c.params.fields =
                                    *x9host::parseFieldList("18:" + std::to_string(length));
                                c.params.attributes = kDeclCreateAllowed;
                            }
                            c.recordLength = length;
                            c.mode = mode;
                            if (*buffers) c.options.push_back(buffers);
                            c.bytes = text ? "first\r\n" : std::string(70, 'r');
                            c.before = before;
                            c.fault = fault;
                            compare(c);
                            if (HasFailure()) return;
                        }
    // The middle appends made write-outs for the faults to fail.
    EXPECT_GT(x9host::faultsFired(), firedBefore);
}

// Records and lines of every length around the sizes the appends copy in
// 32-byte blocks: each byte of three appends lands in its place, and none
// beside it.
TEST_F(AddPaths, EveryRecordLengthAroundTheBlockSizesLandsWhole) {
    const std::string path = dir.file("lengths");
    for (int32_t length = 1; length <= 140; ++length) {
        SCOPED_TRACE("L=" + std::to_string(length));
        auto record = [&](int n) {
            std::string bytes(static_cast<std::size_t>(length), ' ');
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(n)) % 26);
            return bytes;
        };
        for (const bool text : {false, true}) {
            x9test::writeFile(path, "");
            DeclarationParams params;
            if (text) {
                params = x9host::textFieldParams(path, length);
            } else {
                params.fileName = path;
                params.fields = *x9host::parseFieldList("18:" + std::to_string(length));
                params.attributes = kDeclCreateAllowed;
            }
            const Plugin& plugin = text ? asciiPlugins().fast : dosPlugins().fast;
            Declaration decl(params);
            ASSERT_EQ(x9host::callDriver(plugin, decl, Open, {0x12}).err, 0);
            std::string expected;
            for (int n = 0; n < 3; ++n) {
                decl.setRecord(record(n));
                EXPECT_EQ(x9host::callDriver(plugin, decl, Add).err, 0);
                expected += record(n) + (text ? "\r\n" : "");
            }
            EXPECT_EQ(x9host::callDriver(plugin, decl, Close).err, 0);
            x9host::releaseDeclaration(plugin, decl);
            EXPECT_EQ(x9test::readFile(path), expected) << (text ? "text" : "binary");
        }
    }
}

}  // namespace
