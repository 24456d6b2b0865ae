// A stop at every step of the loads: for each line operation of a sequence
// (the boot ID, each handshake byte, each piece of a transfer, every byte of
// the version frame and of each acknowledgement), a stop arrives right after
// it: the cancel button, a signal, or --wait running out on a target that fell
// silent there. Each case checks the outcome, the exit status it gives vrxload
// and that not one byte went on the line once the stop stood; the cancel path
// sends nothing of its own.
#include <algorithm>
#include <memory>
#include <optional>

#include "cli/board/command_runner.h"
#include "link/wire_format.h"
#include "tests/link_sequence_fixture.h"

namespace vrx::test {
namespace {

// The loader's end of the line as the link sees it: counts every read and
// write, and lets a test act right after the n-th one, or hide what the
// target sends from then on.
class TapLine : public SerialLine {
  public:
    TapLine(MemoryLine& line, VirtualClock& clock) : line_(line), clock_(clock) {
        connect(&line_, &SerialLine::roomAvailable, this, &SerialLine::roomAvailable);
        connect(&line_, &SerialLine::lineLost, this, &SerialLine::lineLost);
        connect(&line_, &SerialLine::dataArrived, this, [this] {
            if (!silent) emit dataArrived();
        });
    }

    void open(const QString& device, const QString& settings) override {
        line_.open(device, settings);
    }
    void close() override { line_.close(); }
    bool isOpen() const override { return line_.isOpen(); }
    void discardInput() override { line_.discardInput(); }
    void write(const QByteArray& bytes) override {
        if (stopped && stopped()) afterStop += bytes;
        line_.write(bytes);
        step();
    }
    // The first wait for room after step `holdRoomAt` finds none; `act` runs
    // while it waits, and the room comes back after it.
    qint64 writeRoom() override {
        if (holdRoomAt >= 0 && steps == holdRoomAt && act) {
            holdRoomAt = -1;
            roomHeld = true;
            clock_.callAfter(std::chrono::milliseconds(1), [this] {
                std::exchange(act, {})();
                roomHeld = false;
                emit roomAvailable();
            });
        }
        return roomHeld ? 0 : line_.writeRoom();
    }
    qint64 bytesWaiting() override {
        if (silent) return 0;
        const qint64 waiting = line_.bytesWaiting();
        return trickle ? std::min(waiting, *trickle) : waiting;
    }
    qint64 unsentBytes() override { return line_.unsentBytes(); }
    QByteArray read(qint64 maxBytes) override {
        if (silent) return {};
        if (trickle) {
            if (*trickle <= 0) return {};
            maxBytes = maxBytes <= 0 ? *trickle : std::min(maxBytes, *trickle);
        }
        const QByteArray bytes = line_.read(maxBytes);
        if (trickle) *trickle -= bytes.size();
        step();
        return bytes;
    }
    void setFlowControl(FlowControl flow) override { line_.setFlowControl(flow); }
    void setDtr(bool on) override { line_.setDtr(on); }

    int steps = 0;
    int actAt = -1;       // the step after which `act` runs
    int holdRoomAt = -1;  // the step after which a wait for room runs `act`
    bool roomHeld = false;
    std::function<void()> act;  // runs once, synchronously, as a signal lands anywhere
    bool silent = false;        // the target's bytes no longer reach the loader
    // While set, the target's bytes reach the loader only as far as this
    // allowance goes (a test hands out more as time passes).
    std::optional<qint64> trickle;
    std::function<bool()> stopped;
    QByteArray afterStop;  // written while the stop stood

  private:
    void step() {
        if (++steps == actAt && act) act();
    }

  public:
    // One more byte may reach the loader.
    void allowOne() {
        if (trickle) ++*trickle;
        emit dataArrived();
    }

  private:
    MemoryLine& line_;
    VirtualClock& clock_;
};

enum class StopKind { Cancel, Signal, Silence };

const char* kindName(StopKind kind) {
    switch (kind) {
        case StopKind::Cancel:
            return "Cancel";
        case StopKind::Signal:
            return "SIGTERM";
        case StopKind::Silence:
            return "--wait on a silent target";
    }
    return "";
}

struct Expected {
    Outcome kind;
    QString cause;
};

Expected expectedOf(StopKind kind) {
    switch (kind) {
        case StopKind::Cancel:
            return {Outcome::Cancelled, "cancelled by the user"};
        case StopKind::Signal:
            return {Outcome::Cancelled, "terminated (SIGTERM)"};
        case StopKind::Silence:
            return {Outcome::TimedOut, {}};
    }
    return {};
}

class StopTableTest : public SequenceFixture {
  protected:
    StopTableTest() : tap(loaderEnd(), clock) {
        link = std::make_unique<Link>(tap, front, clock);
        tap.stopped = [this] { return link->stopCause().has_value(); };
        front.slotData[2] = {true, makeFile("uboot.bin", pattern(700, 3)), "0x80100000", "0x2BC"};
    }

    void useFlash() {
        board.setMode(sim::Mode::Flash);
        board.setVersionText("v1.0");
        front.slotData[0].ticked = false;
        front.slotData[1].ticked = false;
        const QByteArray flBurn = pattern(1200, 9);
        const QByteArray image = pattern(3000, 10);
        front.slotData[6] = {true, makeFile("fl_burn.bin", flBurn), "0x0000",
                             sizeText(flBurn.size())};
        front.slotData[5] = {true, makeFile("flash.img", image), "0x00040000",
                             sizeText(image.size())};
        front.erase = true;
    }

    // Lets the stop of `kind` arrive right after line operation `step` (0:
    // while the boot ID is awaited).
    void stopAfter(int step, StopKind kind) {
        auto act = [this, kind] {
            switch (kind) {
                case StopKind::Cancel:
                    link->cmdCancel_Click();
                    break;
                case StopKind::Signal:
                    // As vrxload's signal watch does: nobody is asked.
                    link->stopRun(Outcome::Cancelled, "terminated (SIGTERM)");
                    link->cmdCancel_Click();
                    break;
                case StopKind::Silence:
                    tap.silent = true;
                    break;
            }
        };
        if (step == 0) {
            front.beforeBootIdWait = [this, act] {
                board.powerCycle();
                act();
            };
        } else {
            tap.actAt = step;
            tap.act = act;
        }
        link->setWaitBound(std::chrono::seconds(3));
        front.boxes.yesNoAnswers.assign(8, true);
    }

    void resetForNextCase() {
        // A signal's stop outlives its sequence by design; the next case is a new run.
        link = std::make_unique<Link>(tap, front, clock);
        front.outcomes.clear();
        front.log.clear();
        front.boxes.boxes.clear();
        tap.steps = 0;
        tap.actAt = -1;
        tap.holdRoomAt = -1;
        tap.roomHeld = false;
        tap.act = {};
        tap.silent = false;
        tap.trickle.reset();
        tap.afterStop.clear();
        front.beforeBootIdWait = [this] { board.powerCycle(); };
    }

    void runTable(const std::function<void()>& click) {
        // A run without a stop counts the steps and must succeed.
        click();
        ASSERT_EQ(front.outcomes.size(), 1u);
        ASSERT_TRUE(front.outcomes.back().done()) << front.outcomes.back().cause.toStdString();
        const int steps = tap.steps;
        ASSERT_GT(steps, 15);
        for (StopKind kind : {StopKind::Cancel, StopKind::Signal, StopKind::Silence}) {
            for (int step = 0; step < steps; ++step) {
                SCOPED_TRACE(QString("%1 after step %2 of %3")
                                 .arg(kindName(kind))
                                 .arg(step)
                                 .arg(steps)
                                 .toStdString());
                resetForNextCase();
                stopAfter(step, kind);
                click();
                ASSERT_EQ(front.outcomes.size(), 1u);
                const SequenceOutcome& outcome = front.outcomes.back();
                const Expected expected = expectedOf(kind);
                EXPECT_EQ(outcome.kind, expected.kind) << outcome.cause.toStdString();
                if (!expected.cause.isEmpty()) {
                    EXPECT_EQ(outcome.cause, expected.cause);
                }
                EXPECT_EQ(cli::ExitStatusOf(outcome), cli::kExitFailed);
                EXPECT_EQ(tap.afterStop.toHex(' '), QByteArray())
                    << "bytes went on the line after the stop";
                EXPECT_TRUE(lines(front.log).endsWith(kCancelLine))
                    << lines(front.log).toStdString();
                EXPECT_FALSE(loaderEnd().isOpen());
                EXPECT_FALSE(loaderState().bBusy);
            }
        }
    }

    // Cancel at every step and at every wait for room, answered `answer`.
    // Where the question is asked (inside a transfer), No loses nothing: the
    // board gets every byte of a run without a stop, in order, and the run
    // succeeds. Yes, or a Cancel where nobody is asked, stops the sequence
    // with nothing on the line after the stop.
    void runCancelAnsweredTable(const std::function<void()>& click, bool answer) {
        resetForNextCase();
        board.clearCapture();
        click();
        ASSERT_TRUE(front.outcomes.back().done()) << front.outcomes.back().cause.toStdString();
        const QByteArray whole = board.received();
        const int steps = tap.steps;
        int askedAtRoomWait = 0;
        for (bool atRoomWait : {false, true}) {
            for (int step = atRoomWait ? 0 : 1; step < steps; ++step) {
                SCOPED_TRACE(QString("Cancel, %1, after step %2 of %3%4")
                                 .arg(answer ? "Yes" : "No")
                                 .arg(step)
                                 .arg(steps)
                                 .arg(atRoomWait ? ", waiting for room" : "")
                                 .toStdString());
                resetForNextCase();
                board.clearCapture();
                (atRoomWait ? tap.holdRoomAt : tap.actAt) = step;
                tap.act = [this] { link->cmdCancel_Click(); };
                front.boxes.yesNoAnswers.assign(8, answer);
                click();
                if (atRoomWait && tap.act) continue;  // no wait for room before the next step
                const bool asked = std::any_of(front.boxes.boxes.begin(), front.boxes.boxes.end(),
                                               [](const auto& box) { return box.question; });
                if (asked && atRoomWait) ++askedAtRoomWait;
                ASSERT_EQ(front.outcomes.size(), 1u);
                const SequenceOutcome& outcome = front.outcomes.back();
                if (asked && !answer) {
                    EXPECT_TRUE(outcome.done()) << outcome.cause.toStdString();
                    EXPECT_EQ(board.received().toHex(), whole.toHex()) << "a byte was lost";
                    EXPECT_FALSE(lines(front.log).contains(kCancelLine));
                } else {
                    EXPECT_EQ(outcome.kind, Outcome::Cancelled) << outcome.cause.toStdString();
                    EXPECT_EQ(tap.afterStop.toHex(' '), QByteArray())
                        << "bytes went on the line after the stop";
                    EXPECT_TRUE(lines(front.log).endsWith(kCancelLine))
                        << lines(front.log).toStdString();
                }
            }
        }
        EXPECT_GT(askedAtRoomWait, 2) << "the transfers' waits for room were not reached";
    }

    TapLine tap;
};

TEST_F(StopTableTest, ACancelAnsweredNoInTheLoadsLosesNoByteAndYesSendsNothingMore) {
    for (bool answer : {false, true})
        runCancelAnsweredTable([this] { link->cmdStartPrimary_Click(); }, answer);
}

TEST_F(StopTableTest, ACancelAnsweredNoInFlashProgrammingLosesNoByteAndYesSendsNothingMore) {
    useFlash();
    for (bool answer : {false, true})
        runCancelAnsweredTable([this] { link->cmdPrgFlash_Click(); }, answer);
}

TEST_F(StopTableTest, FlashProgrammingSendsNothingAfterAStopAtAnyStep) {
    useFlash();
    runTable([this] { link->cmdPrgFlash_Click(); });
}

TEST_F(StopTableTest, PrimaryAndSecondaryLoadSendNothingAfterAStopAtAnyStep) {
    runTable([this] { link->cmdStartPrimary_Click(); });
}

// A signal that lands before the wait for the boot ID (at start-up, while the
// port opens, in the log's event-loop turn that starts the wait) is not lost:
// the wait does not clear it, nor does the start of the next sequence.
TEST_F(StopTableTest, ASignalBeforeTheBootIdWaitStands) {
    useFlash();
    for (bool beforeTheSequence : {true, false}) {
        SCOPED_TRACE(beforeTheSequence ? "before the sequence" : "as the wait begins");
        resetForNextCase();
        loaderEnd().clearWritten();
        front.onLog = {};
        if (beforeTheSequence) {
            link->stopRun(Outcome::Cancelled, "terminated (SIGTERM)");
        } else {
            front.onLog = [this](const QString& text) {
                if (text.startsWith("Waiting for BootID"))
                    link->stopRun(Outcome::Cancelled, "terminated (SIGTERM)");
            };
        }
        link->cmdPrgFlash_Click();
        front.onLog = {};
        ASSERT_EQ(front.outcomes.size(), 1u);
        EXPECT_EQ(front.outcomes.back().cause, "terminated (SIGTERM)");
        EXPECT_EQ(loaderEnd().written(), QByteArray());
        EXPECT_TRUE(lines(front.log).endsWith("cancelled!\n" + kCancelLine))
            << lines(front.log).toStdString();
        // The run's next sequence ends at once as well.
        link->cmdPrgFlash_Click();
        EXPECT_EQ(front.outcomes.back().cause, "terminated (SIGTERM)");
        EXPECT_EQ(loaderEnd().written(), QByteArray());
    }
}

// The case that erased boards: a stop while the version frame trickles in.
// The frame is not made up of zero bytes, the header with its erase flag
// never goes out, and the log does not call the frame done.
TEST_F(StopTableTest, AStopInsideTheVersionFrameNeverSendsTheEraseHeader) {
    useFlash();
    board.setVersionText(QByteArray(200, 'v'));
    for (StopKind kind : {StopKind::Cancel, StopKind::Signal, StopKind::Silence}) {
        SCOPED_TRACE(kindName(kind));
        resetForNextCase();
        board.clearCapture();
        // The flash loader's version request is answered; the stop comes
        // after its STX, the length and three payload bytes.
        bool armed = false;
        front.onLog = [&](const QString& text) {
            if (armed || !text.startsWith("Reading VERSION INFORMATION")) return;
            armed = true;
            stopAfter(tap.steps + 1 + 4 + 3, kind);
        };
        link->cmdPrgFlash_Click();
        front.onLog = {};
        ASSERT_TRUE(armed);
        EXPECT_FALSE(board.nand().headerSeen);
        EXPECT_FALSE(
            board.received().contains(QByteArray::fromHex("021800000"
                                                          "0ae")));
        EXPECT_FALSE(lines(front.log).contains("< done!"));
        EXPECT_EQ(tap.afterStop, QByteArray());
        EXPECT_EQ(front.outcomes.back().kind, expectedOf(kind).kind);
    }
}

// --wait bounds the version frame as one answer: announced as the longest
// frame and sent at one byte every 2 s, it ends at the bound with the time-out,
// not hours later, and neither the header with its erase flag nor any other
// byte goes out after it.
TEST_F(StopTableTest, AVersionFrameSentSlowlyEndsAtTheWaitBound) {
    useFlash();
    resetForNextCase();
    board.setVersionText(QByteArray(wire::kMaxInfoFrame - wire::kFrameOverhead, 'v'));
    link->setWaitBound(std::chrono::seconds(3));
    std::optional<Clock::TimePoint> frameStart;
    std::function<void()> slowly = [&] {
        tap.allowOne();
        clock.callAfter(std::chrono::seconds(2), slowly);
    };
    front.onLog = [&](const QString& text) {
        if (frameStart || !text.startsWith("Reading VERSION INFORMATION")) return;
        frameStart = clock.now();
        tap.trickle = 0;
        slowly();
    };
    link->cmdPrgFlash_Click();
    front.onLog = {};
    ASSERT_TRUE(frameStart);
    ASSERT_EQ(front.outcomes.size(), 1u);
    EXPECT_EQ(front.outcomes.back().kind, Outcome::TimedOut)
        << front.outcomes.back().cause.toStdString();
    EXPECT_EQ(front.outcomes.back().cause, "no version information frame within 3 s");
    EXPECT_LE(clock.now() - *frameStart, std::chrono::seconds(4));
    EXPECT_FALSE(board.nand().headerSeen);
    EXPECT_EQ(tap.afterStop.toHex(' '), QByteArray()) << "bytes went on the line after the stop";
    EXPECT_TRUE(lines(front.log).endsWith(kCancelLine)) << lines(front.log).toStdString();
    slowly = [] {};
}

}  // namespace
}  // namespace vrx::test
