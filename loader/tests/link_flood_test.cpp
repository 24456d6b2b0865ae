// What a flooding line costs the link layer: the terminal's display rules on
// chunks of any size, held to the rules applied one edit at a time, and the
// boot ID wait taking what is waiting in batches.
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

const QChar kBs(8);

// The display rules as they read, one edit at a time: drop the first
// backspace with the character before it (a leading one selects the log's
// last character), remove the line feeds, follow each CR with a line feed.
QString shownByTheRules(const QString& logBefore, QString text) {
    bool select = false;
    for (qsizetype p = text.indexOf(kBs); p >= 0; p = text.indexOf(kBs)) {
        if (p == 0) {
            select = select || !logBefore.isEmpty();
            text.remove(0, 1);
        } else {
            text.remove(p - 1, 2);
        }
    }
    text.remove(QChar('\n'));
    for (qsizetype p = text.indexOf('\r'); p >= 0; p = text.indexOf('\r', p + 2)) {
        text.insert(p + 1, QChar('\n'));
    }
    return (select ? logBefore.chopped(1) : logBefore) + text;
}

QString visible(const QString& text) {
    QString out;
    for (QChar c : text) {
        out += c == kBs    ? QString("<BS>")
               : c == '\r' ? QString("<CR>")
               : c == '\n' ? QString("<LF>")
                           : QString(c);
    }
    return out;
}

// Every chunk of up to six characters from a, b, backspace, CR and LF.
std::vector<QString> everyShortChunk() {
    const QString alphabet = QString("ab") + kBs + "\r\n";
    std::vector<QString> chunks = {QString()};
    for (qsizetype begin = 0, length = 1; length <= 6; ++length) {
        const qsizetype end = qsizetype(chunks.size());
        for (qsizetype i = begin; i < end; ++i) {
            for (QChar c : alphabet) chunks.push_back(chunks[size_t(i)] + c);
        }
        begin = end;
    }
    return chunks;
}

using TerminalFloodTest = LinkFixture;

TEST_F(TerminalFloodTest, ShowReceivedKeepsTheRulesForEveryShortChunk) {
    const QString logs[] = {"", "x", "xy\r\n"};
    for (const QString& before : logs) {
        for (const QString& chunk : everyShortChunk()) {
            front.log = before;
            QString text = chunk;
            peer(*link).ShowReceived(text);
            ASSERT_EQ(front.log, shownByTheRules(before, chunk))
                << "log " << visible(before).toStdString() << ", chunk "
                << visible(chunk).toStdString();
        }
    }
}

// The same bytes in chunks cut anywhere: each chunk is shown by the rules on
// the log its predecessors left.
TEST_F(TerminalFloodTest, ShowReceivedKeepsTheRulesAcrossChunkSplits) {
    const QString lines[] = {
        QString("ab\r\ncd") + kBs + kBs + "e\r\r\n" + kBs + "f",
        QString(kBs) + kBs + "x\r" + kBs + "\n\ny" + kBs + "z\r\n",
        QString("login: ") + kBs + kBs + kBs + "\r\n=> \r" + kBs,
    };
    for (const QString& line : lines) {
        for (qsizetype cut1 = 0; cut1 <= line.size(); ++cut1) {
            for (qsizetype cut2 = cut1; cut2 <= line.size(); ++cut2) {
                front.log = "=> ";
                QString expected = front.log;
                for (const QString& chunk :
                     {line.left(cut1), line.mid(cut1, cut2 - cut1), line.mid(cut2)}) {
                    expected = shownByTheRules(expected, chunk);
                    QString text = chunk;
                    peer(*link).ShowReceived(text);
                }
                ASSERT_EQ(front.log, expected)
                    << visible(line).toStdString() << " cut at " << cut1 << " and " << cut2;
            }
        }
    }
}

// Millions of CRs or backspaces in one chunk, as a pseudo-terminal or a USB
// adapter delivers them within a second: shown in one pass.
TEST_F(TerminalFloodTest, HugeBurstsOfReturnsAndBackspacesAreShownInOnePass) {
    constexpr qsizetype kBurst = 4'000'000;
    struct Case {
        const char* name;
        QString chunk;
        QString logAfter;
    };
    const Case cases[] = {
        {"returns", QString(kBurst, QChar('\r')), "=> " + QString("\r\n").repeated(kBurst)},
        {"backspaces", "ab" + QString(kBurst, kBs) + "c", "=>c"},
        {"typed and taken back", QString("a") + kBs + QString("a") + kBs, "=> "},
        {"pairs", (QString("a") + kBs).repeated(kBurst / 2) + "\r\n", "=> \r\n"},
        {"line feeds", QString(kBurst, QChar('\n')) + "z", "=> z"},
    };
    for (const Case& c : cases) {
        front.log = "=> ";
        QString text = c.chunk;
        peer(*link).ShowReceived(text);
        EXPECT_EQ(front.log.size(), c.logAfter.size()) << c.name;
        EXPECT_TRUE(front.log == c.logAfter) << c.name;
    }
}

// Counts the log writes, one per batch the boot ID wait takes.
class CountingFront : public FakeFront {
  public:
    void writeLog(const QString& text, int replaceLast) override {
        ++writes;
        FakeFront::writeLog(text, replaceLast);
    }
    int writes = 0;
};

class BootIdFloodTest : public ::testing::Test {
  protected:
    BootIdFloodTest() {
        ensureCoreApplication();
        LinkFixture::freshLoaderState();
        pair.boardEnd->open("board", kLineSettings);
        link = std::make_unique<Link>(*pair.loaderEnd, front, clock);
        peer(*link).OpenPort();
    }
    ~BootIdFloodTest() override {
        link.reset();
        resetLoaderState();
    }
    CountingFront front;
    MemoryLinePair pair;
    VirtualClock clock;
    std::unique_ptr<Link> link;
};

// Noise of every byte value but the boot ID, with the log's line break mark in it.
QByteArray noise(qsizetype size) {
    QByteArray bytes = "a/nb";
    for (qsizetype i = 0; bytes.size() < size; ++i) {
        const char c = char((i * 97 + i / 256) & 0xFF);
        if (c != '5') bytes.append(c);
    }
    return bytes;
}

TEST_F(BootIdFloodTest, WaitingBytesAreTakenInBatchesUpToTheBootIdAndNoFurther) {
    const QByteArray before = noise(50'000);
    pair.loaderEnd->inject(before + "5" + "AR");
    front.writes = 0;
    EXPECT_TRUE(peer(*link).WaitForBootId());
    EXPECT_EQ(front.log, "Waiting for BootID .. " + QString::fromLatin1(before) + "5 .. found!\r\n")
        << "every byte logged as it came, the /n mark too";
    EXPECT_EQ(pair.loaderEnd->read(0), QByteArray("AR")) << "bytes after the boot ID stay";
    EXPECT_LE(front.writes, 2 + before.size() / 1024) << "one log write per batch, not per byte";
}

TEST_F(BootIdFloodTest, EachTurnTakesWhatIsWaitingAndACancelStillEndsTheWait) {
    pair.loaderEnd->inject("xy");
    int turns = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (++turns == 5) link->stopSequence(Outcome::Cancelled, kCancelledByUser);
        pair.loaderEnd->inject(noise(3000));
    });
    feed.start(0);
    EXPECT_FALSE(peer(*link).WaitForBootId());
    EXPECT_TRUE(front.log.startsWith("Waiting for BootID .. xya/nb"));
    EXPECT_GE(front.log.size(), 2 * 3000) << "what came in the turns before the cancel";
    EXPECT_TRUE(front.log.endsWith("cancelled!\r\n"));
}

}  // namespace
}  // namespace vrx::test
