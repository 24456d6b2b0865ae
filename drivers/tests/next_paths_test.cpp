// Next's short paths against its general paths: each plug-in is built a
// second time to take every Next the general way, and both builds read the
// same files (the fuzz corpus, read as the text fuzz target reads it, and
// every corpus file as plain bytes) under the same settings. Every Next must
// give the same answer, record and block state on both, from the start of
// the file and from every byte position in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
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

// The settings part of a text fuzz input: record length, driver string and
// Send options (zero-terminated texts, lines within a text), then the file.
struct TextInput {
    int32_t recordLength = 1;
    std::string driverString;
    std::vector<std::string> options;
    std::string bytes;
};

TextInput parseTextInput(const std::string& data) {
    TextInput input;
    std::size_t at = 0;
    auto until = [&] {
        std::size_t end = std::min(data.find('\0', at), data.size());
        std::string text = data.substr(at, end - at);
        at = std::min(end + 1, data.size());
        return text;
    };
    input.recordLength = 1 + (data.empty() ? 0 : static_cast<uint8_t>(data[at++]) % 40);
    input.driverString = until();
    for (std::string text = until(); !text.empty(); text = until()) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) input.options.push_back(line);
    }
    input.bytes = data.substr(at);
    return input;
}

// The corpus holds none of the bytes the host converts from OEM: a file of
// them, so that the conversion is part of what is compared.
std::string oemSample() {
    std::string line = "\x84\x94\x81\x8E\x99\x9A\xE1 abc\r\n";
    return line + line + "\x84\x94";
}

std::vector<std::filesystem::path> corpusFiles(const std::string& folder = "") {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(X9_FUZZ_CORPUS) + "/" + folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// One file read through both builds, each on its own copy.
struct Case {
    std::string name;
    DeclarationParams params;
    int32_t mode = 0x12;
    std::vector<std::string> options;
    std::string bytes;
};

class NextPaths : public ::testing::Test {
  protected:
    // A corpus input asks for a cache of some 4 GB: blocks that large fail at
    // once, as they would on the host, instead of being filled with zeros.
    void SetUp() override {
        x9host::OsFaults faults;
        faults.failingAllocations = -1;
        faults.allocationFloor = std::size_t{1} << 26;
        x9host::setOsFaults(faults);
    }
    void TearDown() override { x9host::clearOsFaults(); }

    // Runs the case on both builds; answers how many Next calls compared.
    int compare(const PluginPair& plugins, const Case& c, int32_t recordLength) {
        SCOPED_TRACE(c.name);
        struct Side {
            const Plugin& plugin;
            std::unique_ptr<Declaration> decl;
        };
        Side sides[] = {{plugins.fast, nullptr}, {plugins.general, nullptr}};
        const auto& copies = copiesOf(c.bytes);
        for (std::size_t i = 0; i < 2; ++i) {
            DeclarationParams params = c.params;
            params.fileName = copies[i];
            sides[i].decl = std::make_unique<Declaration>(params);
        }
        // Both sides take every call; what each answered, with the block after it.
        auto both = [&](int32_t code, const std::vector<intptr_t>& args = {},
                        const std::vector<std::string>& strings = {}) {
            std::string states[2];
            int32_t error = 0;
            for (std::size_t i = 0; i < 2; ++i) {
                CallResult r =
                    x9host::callDriver(sides[i].plugin, *sides[i].decl, code, args, strings);
                states[i] = blockState(*sides[i].decl, r, recordLength);
                error = r.err;
            }
            EXPECT_EQ(states[0], states[1]) << "code " << code;
            return error == 0;
        };
        int nexts = 0;
        if (both(Open, {c.mode})) {
            for (const std::string& option : c.options) both(Send, {}, {option});
            const auto size = static_cast<intptr_t>(c.bytes.size());
            for (intptr_t from = 0; from <= size + 1 && !HasFailure(); ++from) {
                if (from == 0)
                    both(SetFirst);
                else
                    both(SetAt, {from});
                // From the start the whole file; from elsewhere two lines do.
                for (intptr_t n = 0; n < (from == 0 ? size + 2 : 2) && !HasFailure(); ++n) {
                    ++nexts;
                    if (!both(Next)) break;
                }
            }
        }
        for (Side& side : sides) x9host::releaseDeclaration(side.plugin, *side.decl);
        return nexts;
    }

    // Two copies of the bytes, written once for all the cases that read them.
    const std::array<std::string, 2>& copiesOf(const std::string& bytes) {
        auto [at, made] = copies.try_emplace(bytes);
        if (made) {
            for (std::size_t i = 0; i < 2; ++i) {
                at->second[i] = dir.file(std::to_string(copies.size()) + "-" + std::to_string(i));
                x9test::writeFile(at->second[i], bytes);
            }
        }
        return at->second;
    }

    // Close commits its file to disk, and the test closes a few thousand: in
    // memory, where there is such a folder, a commit costs nothing.
    x9testing::TempFolder dir{std::filesystem::is_directory("/dev/shm") ? "/dev/shm/x9nextpaths"
                                                                        : "x9nextpaths"};
    std::map<std::string, std::array<std::string, 2>> copies;
};

TEST_F(NextPaths, TextShortPathMatchesTheGeneralPathOverTheCorpus) {
    const auto inputs = corpusFiles("text_driver_fuzz");
    ASSERT_FALSE(inputs.empty());
    const auto files = corpusFiles();
    int nexts = 0;
    for (const auto& settingsFile : inputs) {
        const TextInput settings = parseTextInput(x9test::readFile(settingsFile));
        // The input's own file, then every corpus file under its settings.
        std::vector<std::pair<std::string, std::string>> contents = {
            {"its own file", settings.bytes}};
        for (const auto& file : files)
            contents.push_back({file.filename(), x9test::readFile(file)});
        contents.push_back({"OEM sample", oemSample()});
        for (const auto& [contentName, bytes] : contents) {
            for (int32_t mode : {0x12, 0x42}) {
                for (const char* buffers : {"", "FILEBUFFERS=1"}) {
                    Case c;
                    c.name = settingsFile.filename().string() + " over " + contentName + " mode " +
                             std::to_string(mode) + " " + buffers;
                    c.params =
                        x9host::textFieldParams("", settings.recordLength, settings.driverString,
                                                kDeclCreateAllowed | kDeclOem);
                    c.mode = mode;
                    c.options = settings.options;
                    if (*buffers) c.options.push_back(buffers);
                    c.bytes = bytes;
                    nexts += compare(asciiPlugins(), c, settings.recordLength);
                    if (HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(nexts, 10000);
}

// Lines of the shapes the text driver's wide scan tells apart, for records
// of 32 bytes and more, which the corpus hardly has: lines around the 32-byte
// blocks and around the record's length (a rest of the record under, at and
// over 32 bytes to blank, lines longer than the record), records over 256
// bytes, stop bytes that end no plain line, a terminator's second byte
// missing, and a last line whose terminator the end of the file cuts short.
std::string lineShapes(int32_t recordLength, const std::string& terminator) {
    std::string bytes;
    auto line = [&](int32_t length) {
        for (int32_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + (i + length) % 26);
    };
    const int32_t L = recordLength;
    for (int32_t length : {0, 1, 31, 32, 33, 63, 64, 65, 95, L - 33, L - 32, L - 31, L - 2,
                           L - 1, L, L + 1, L + 40}) {
        line(std::max(length, 0));
        bytes += terminator;
    }
    for (const char* special : {"a TAB\there", "a Ctrl-Z\x1Ahere", "a bare CR\rhere",
                                "a bare LF\nhere", "control bytes \x01\x1F"}) {
        bytes += special;
        line(40);
        bytes += terminator;
    }
    line(L - 2);
    bytes += terminator.substr(0, terminator.size() - 1);
    return bytes;
}

TEST_F(NextPaths, TextShortPathMatchesTheGeneralPathOverLineShapes) {
    struct Terminator {
        const char* option;
        std::string bytes;
    };
    const Terminator terminators[] = {
        {"", "\r\n"}, {"ENDOFRECORD=1,10", "\n"}, {"ENDOFRECORD=2,10,13", "\n\r"}};
    int nexts = 0;
    for (int32_t recordLength : {32, 40, 64, 100, 256, 300, 700}) {
        for (const Terminator& terminator : terminators) {
            for (int32_t mode : {0x12, 0x42}) {
                for (const char* buffers : {"", "FILEBUFFERS=1", "FILEBUFFERS=3"}) {
                    for (const char* ctrlZ : {"", "CTRLZISEOF=OFF"}) {
                        Case c;
                        c.name = "L=" + std::to_string(recordLength) + " " + terminator.option +
                                 " mode " + std::to_string(mode) + " " + buffers + " " + ctrlZ;
                        c.params = x9host::textFieldParams("", recordLength, "",
                                                           kDeclCreateAllowed);
                        c.mode = mode;
                        for (const char* option : {terminator.option, buffers, ctrlZ})
                            if (*option) c.options.push_back(option);
                        c.bytes = lineShapes(recordLength, terminator.bytes);
                        nexts += compare(asciiPlugins(), c, recordLength);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
    EXPECT_GT(nexts, 100000);
}

TEST_F(NextPaths, BinaryShortPathMatchesTheGeneralPathOverTheCorpus) {
    std::vector<std::pair<std::string, std::string>> contents = {{"OEM sample", oemSample()}};
    for (const auto& file : corpusFiles())
        contents.push_back({file.filename(), x9test::readFile(file)});
    int nexts = 0;
    for (const auto& [contentName, bytes] : contents) {
        for (int32_t length : {1, 3, 7, 40}) {
            for (uint8_t attributes : {uint8_t{0}, kDeclOem}) {
                for (int32_t mode : {0x12, 0x42}) {
                    for (const char* buffers : {"", "FILEBUFFERS=1"}) {
                        Case c;
                        c.name = contentName + " L=" + std::to_string(length) +
                                 " attr=" + std::to_string(attributes) + " mode " +
                                 std::to_string(mode) + " " + buffers;
                        c.params.fields = *x9host::parseFieldList("18:" + std::to_string(length));
                        c.params.attributes = attributes | kDeclCreateAllowed;
                        c.mode = mode;
                        if (*buffers) c.options.push_back(buffers);
                        c.bytes = bytes;
                        nexts += compare(dosPlugins(), c, length);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
    EXPECT_GT(nexts, 10000);
}

}  // namespace
