// vrxload's log output under a line that never ends: the unfinished line it
// draws again after the progress bar stays what it was, and bounded.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <memory>

#include "cli/output/console_output.h"
#include "tests/temp_stream.h"

namespace vrx::cli {
namespace {

using File = test::TempStream;
using test::StreamContents;

// What the screen's standard output gets once a bar drawn after `writes` goes
// away: the log itself, then the unfinished line drawn again.
QByteArray redrawAfter(const std::vector<std::pair<QString, int>>& writes) {
    File out(std::tmpfile(), &std::fclose);
    File err(std::tmpfile(), &std::fclose);
    ConsoleOutput console(out.get(), err.get(), false, true, true);
    for (const auto& [text, back] : writes) console.log(text, back);
    const qsizetype logged = StreamContents(out.get()).size();
    std::fseek(out.get(), 0, SEEK_END);
    console.progress(1, 2);
    console.endProgress();
    return StreamContents(out.get()).mid(logged);
}

TEST(ConsoleOutputFlood, TheUnfinishedLineIsDrawnAgainAfterTheBar) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, int>> writes;
        QByteArray redrawn;
    };
    const Case cases[] = {
        {"one piece", {{"Waiting for BootID .. ", 0}}, "Waiting for BootID .. "},
        {"pieces", {{"Sending ", 0}, {"code", 0}, {" .. ", 0}}, "Sending code .. "},
        {"after a break", {{"done!\r\nSending", 0}, {" size", 0}}, "Sending size"},
        {"taken back", {{"abc", 0}, {"X", 1}}, "abX"},
        {"finished line", {{"done!\r\n", 0}}, ""},
        {"control characters", {{QString("a") + QChar(2), 0}}, "a\xe2\x90\x82"},
    };
    for (const Case& c : cases) EXPECT_EQ(redrawAfter(c.writes), c.redrawn) << c.name;
}

// A noisy line logged byte by byte, 200,000 bytes without a line break:
// what is drawn again is the line's end, not all of it.
TEST(ConsoleOutputFlood, ALineThatNeverEndsIsDrawnAgainOnlyByItsEnd) {
    std::vector<std::pair<QString, int>> writes;
    QString line;
    for (int i = 0; i < 200'000; ++i) {
        const QString c(QChar(u'a' + i % 26));
        writes.emplace_back(c, 0);
        line += c;
    }
    const QByteArray redrawn = redrawAfter(writes);
    EXPECT_FALSE(redrawn.isEmpty());
    EXPECT_LE(redrawn.size(), 4096);
    EXPECT_TRUE(line.endsWith(QString::fromLatin1(redrawn)));
}

}  // namespace
}  // namespace vrx::cli
