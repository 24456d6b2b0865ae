// The text plug-in over two copies of one file: one open denying all, which
// reads ahead, one denying read, which cannot. Both take the same steps
// (long Next scans, reads here and there, rewrites, appends, cuts, window
// and caching changes, flushes); every answer, record and position must be
// the same, and so must the files at the end.
#include <random>

#include "tests/ascii_fixture.h"

namespace {

using x9test::textFieldParams;

constexpr int32_t kRecord = 80;

std::string lineOf(std::mt19937& rng) {
    std::string line(5 + rng() % 110, ' ');  // some longer than the record
    for (char& c : line) c = static_cast<char>('a' + rng() % 26);
    return line;
}

class TextReadAhead : public x9test::TextDriverTest {
  protected:
    struct Side {
        std::unique_ptr<x9host::Declaration> decl;
        std::string path;
    };

    // Runs one step on both sides; answers false once they differ.
    bool both(int32_t code, const std::vector<intptr_t>& args = {},
              const std::vector<std::string>& strings = {}, const std::string& record = {}) {
        x9host::CallResult answers[2];
        for (int i = 0; i < 2; ++i) {
            if (!record.empty()) sides[i].decl->setRecord(record);
            answers[i] = call(*sides[i].decl, code, args, strings);
        }
        EXPECT_EQ(answers[0].err, answers[1].err) << "operation " << code;
        EXPECT_EQ(answers[0].ret, answers[1].ret) << "operation " << code;
        EXPECT_EQ(answers[0].str, answers[1].str) << "operation " << code;
        EXPECT_EQ(sides[0].decl->recordText(), sides[1].decl->recordText()) << "operation " << code;
        EXPECT_EQ(call(*sides[0].decl, Pointer).ret, call(*sides[1].decl, Pointer).ret);
        return !HasFailure();
    }

    Side sides[2];
    std::mt19937 rng{26};
};

TEST_F(TextReadAhead, AnOpenThatReadsAheadAnswersAsOneThatCannot) {
    std::string text;
    while (text.size() < 200000) text += lineOf(rng) + "\r\n";
    const int32_t modes[2] = {0x12, 0x32};
    for (int i = 0; i < 2; ++i) {
        sides[i].path = dir.file(i == 0 ? "ahead.txt" : "plain.txt");
        x9test::writeFile(sides[i].path, text);
        sides[i].decl = std::make_unique<x9host::Declaration>(
            textFieldParams(sides[i].path, kRecord, "/FILEBUFFERS=1"));
        ASSERT_EQ(call(*sides[i].decl, Open, {modes[i]}).err, 0);
    }
    const char* const options[] = {"FILEBUFFERS=0", "FILEBUFFERS=1", "FILEBUFFERS=2",
                                   "FILEBUFFERS=5", "QUICKSCAN=OFF", "QUICKSCAN=ON"};
    auto position = [&] { return static_cast<intptr_t>(1 + rng() % (text.size() + 200)); };
    bool same = true;
    for (int step = 0; step < 8000 && same; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t roll = rng() % 1000;
        if (roll < 30) {
            same = both(GetAt, {position()});
        } else if (roll < 45) {
            same = both(SetAt, {position()});
        } else if (roll < 70) {
            same = both(Put, {}, {}, lineOf(rng));  // refused unless the length fits
        } else if (roll < 110) {
            same = both(Add, {}, {}, lineOf(rng));
        } else if (roll < 112) {
            // Mostly near the end, so that the file keeps its size.
            same = both(PutAtLength, {static_cast<intptr_t>(text.size() - rng() % 20000), 0});
        } else if (roll < 123) {
            same = both(Send, {}, {options[rng() % std::size(options)]});
        } else if (roll < 130) {
            same = both(Flush);
        } else {
            same = both(Next);
        }
    }
    for (Side& side : sides) {
        EXPECT_EQ(call(*side.decl, Close).err, 0);
        x9host::releaseDeclaration(x9test::asciiPlugin(), *side.decl);
    }
    EXPECT_EQ(x9test::readFile(sides[0].path), x9test::readFile(sides[1].path));
}

}  // namespace
