// The board's core: power and reset, byte dispatch by state, answers with their
// faults, and the record of everything seen. The protocols themselves live in
// board_boot.cpp, board_flash.cpp and board_terminal.cpp.
#include "sim/board.h"

#include <QFile>
#include <algorithm>
#include <utility>

#include "port/memory_line.h"
#include "sim/wire_bytes.h"

namespace vrx::sim {

namespace {
// A DTR drop counts as a reset pulse when DTR comes back within this time.
constexpr std::chrono::milliseconds kDtrPulseMax{1000};
}  // namespace

QString stepName(Step step) {
    switch (step) {
        case Step::BootId:
            return "boot ID";
        case Step::SecondBootId:
            return "second boot ID";
        case Step::BootReady:
            return "boot ready 'R'";
        case Step::PrimaryReady:
            return "primary ready 'X'";
        case Step::Accept:
            return "acceptance 'o'";
        case Step::Done:
            return "final 't'";
        case Step::FlashWake:
            return "flash wake-up 'F'";
        case Step::VersionInfo:
            return "version information";
        case Step::HeaderAck:
            return "header acknowledgement";
        case Step::DataAck:
            return "data acknowledgement";
        case Step::EndAck:
            return "end-of-data acknowledgement";
        case Step::CompleteAck:
            return "complete acknowledgement";
    }
    return "?";
}

QString stateName(State state) {
    switch (state) {
        case State::Off:
            return "off";
        case State::Resetting:
            return "resetting";
        case State::BootRom:
            return "boot ROM";
        case State::BootLoad:
            return "boot ROM loading IRAM";
        case State::Primary:
            return "primary loader";
        case State::PrimaryLoad:
            return "primary loader loading SDRAM";
        case State::FlashWake:
            return "flash loader waking";
        case State::FlashFrames:
            return "flash loader frames";
        case State::Terminal:
            return "terminal";
        case State::Halted:
            return "halted";
    }
    return "?";
}

Board::Board(SerialLine& line, Mode mode, Clock& clock, QObject* parent)
    : QObject(parent),
      line_(line),
      clock_(clock),
      mode_(mode),
      bootTimer_(clock, [this] { announceBootId(); }),
      eraseTimer_(clock,
                  [this] {
                      note("flash loader: flash erased");
                      answer(Step::HeaderAck, kAck);
                  }),
      splitTimer_(clock,
                  [this] {
                      const QByteArray rest = std::exchange(splitRest_, {});
                      send(rest);
                  }),
      slowTimer_(clock, [this] { sendSlowByte(); }),
      paceTimer_(clock, [this] { serviceLine(); }),
      lineBusyTimer_(clock, [this] { drainTerminal(); }),
      rxPace_(clock),
      txPace_(clock),
      flood_(line, clock) {
    connect(&line_, &SerialLine::dataArrived, this, &Board::onData);
    if (auto* memory = qobject_cast<MemoryLine*>(&line_)) {
        connect(memory, &MemoryLine::dtrChanged, this, &Board::dtrChanged);
        connect(memory, &MemoryLine::peerDiscardedInput, this, &Board::loaderOpened);
    }
    if (!line_.isOpen()) line_.open("board", "115200,N,8,1");
    powerCycle();
}

Board::~Board() = default;

void Board::setFault(Step step, const QByteArray& answer, char command) {
    faults_.push_back({step, command, answer});
}

void Board::clearFaults() {
    faults_.clear();
}

void Board::powerCycle() {
    ++resetCount_;
    note(QString("reset #%1 (%2 mode)")
             .arg(resetCount_)
             .arg(mode_ == Mode::Terminal ? "terminal"
                  : mode_ == Mode::Boot   ? "boot"
                  : mode_ == Mode::Flash  ? "flash"
                                          : "auto"));
    eraseTimer_.stop();
    splitTimer_.stop();
    slowTimer_.stop();
    lineBusyTimer_.stop();
    splitRest_.clear();
    slowRest_.clear();
    outgoing_.clear();
    terminalInput_.clear();
    xoffSent_ = false;
    overrun_ = false;
    pending_.clear();
    bootStage_ = 0;
    command_ = 0;
    target_ = nullptr;
    headerDone_ = false;
    sPending_ = false;
    runHeader_ = runData_ = runEnd_ = false;
    frameLength_ = 0;
    activeTerminal_ = nullptr;
    // RAM does not survive a power cycle; the NAND does.
    iram_.reset();
    sdram_.clear();
    secondaryStarted_ = false;
    flood_.stop();
    resumeIfAnswered_.reset();
    enter(State::Resetting);
    floodFrom(State::Resetting);
    bootTimer_.start(std::chrono::milliseconds(resetDelayMs_));
}

void Board::setFlood(const FloodConfig& flood) {
    floodConfig_ = flood;
    flood_.stop();
    floodFrom(state_);
}

void Board::floodFrom(State state) {
    const FloodStart from = floodConfig_.from;
    const bool due = (from == FloodStart::Reset && state == State::Resetting) ||
                     (from == FloodStart::Load && state == State::BootLoad) ||
                     (from == FloodStart::Terminal && state == State::Terminal);
    if (!due || floodConfig_.kind == FloodKind::None || flood_.running()) return;
    note("flood starts");
    flood_.start(floodConfig_.kind, rxPace_.baud());
}

void Board::announceBootId() {
    resumeIfAnswered_.reset();
    // A board flooding from its reset on has nothing else to say.
    if (flood_.running() && floodConfig_.from == FloodStart::Reset) return;
    if (state_ == State::BootRom) {  // a repeat while nothing has arrived yet
        if (bootIdRepeatMs_ <= 0) return;
        send("5");
        bootTimer_.start(std::chrono::milliseconds(bootIdRepeatMs_));
        return;
    }
    if (state_ != State::Resetting) return;
    if (mode_ == Mode::Terminal) {
        startTerminal(terminal_);
        heardSinceBootId_ = false;
        return;
    }
    if (!bootNoise_.isEmpty()) {
        note("boot ROM: line noise " + answerText(bootNoise_));
        send(bootNoise_);
    }
    if (!answer(Step::BootId, "5")) return;
    heardSinceBootId_ = false;
    enter(State::BootRom);
    if (bootIdRepeatMs_ > 0) bootTimer_.start(std::chrono::milliseconds(bootIdRepeatMs_));
}

void Board::inject(const QByteArray& bytes) {
    note("injected " + answerText(bytes));
    send(bytes);
}

void Board::dtrChanged(bool on) {
    if (!on) {
        dtrDropped_ = clock_.now();
        return;
    }
    if (dtrDropped_ && clock_.now() - *dtrDropped_ <= kDtrPulseMax) {
        note("DTR pulse");
        powerCycle();
    }
    dtrDropped_.reset();
}

void Board::loaderOpened() {
    if (!resetOnOpen_) return;
    note("the loader opened the port");
    openedAt_ = clock_.now();
    bootIdHold_ = std::chrono::milliseconds(resetDelayMs_);
    powerCycle();
}

void Board::loaderDiscardedInput() {
    if (!resetOnOpen_) return;
    if (openedAt_) {
        // Through ser2net the first discard comes a round trip after the
        // opening, the loader's own (once open) another round trip later: the
        // next one, if any, comes within the time that has passed so far.
        constexpr Clock::Duration kLongestHold = std::chrono::seconds(5);
        const Clock::Duration reset = std::chrono::milliseconds(resetDelayMs_);
        bootIdHold_ = std::clamp<Clock::Duration>(2 * (clock_.now() - *openedAt_), reset,
                                                  std::max(reset, kLongestHold));
    }
    // What the board said after its reset (boot ID, or a terminal's banner
    // and prompt) and no answer since: the discard threw it away.
    const bool unread =
        (state_ == State::BootRom || state_ == State::Terminal) && !heardSinceBootId_;
    if (state_ != State::Resetting && !unread) return;
    note(unread ? "the loader discarded its input: the boot ID (or banner) comes again"
                : "the loader discarded its input: the boot ID (or banner) waits");
    if (unread) resumeIfAnswered_ = state_;
    enter(State::Resetting);
    bootTimer_.start(bootIdHold_);
}

void Board::clearCapture() {
    received_.clear();
    sent_.clear();
    events_.clear();
    violations_.clear();
}

void Board::setLinePace(int baud) {
    rxPace_ = LinePace(clock_, baud);
    txPace_ = LinePace(clock_, baud);
}

void Board::onData() {
    takeInput();
}

void Board::serviceLine() {
    takeInput();
    pumpOutput();
}

// Only what the line rate has carried by now; the rest waits in the line.
void Board::takeInput() {
    const qint64 allowed = rxPace_.unlimited() ? 0 : rxPace_.available();
    if (!rxPace_.unlimited() && allowed <= 0) {
        if (line_.bytesWaiting() > 0) schedulePace();
        return;
    }
    const QByteArray bytes = line_.read(allowed);
    rxPace_.spend(bytes.size());
    if (line_.bytesWaiting() > 0) schedulePace();
    if (bytes.isEmpty()) return;
    emit bytesTaken(bytes.size());
    if (recording_) received_.append(bytes);
    if (state_ == State::BootRom) bootTimer_.stop();  // the loader has answered
    if (state_ == State::Resetting || state_ == State::Halted) {
        note(QString("nobody listens (%1): %2").arg(stateName(state_), bytesText(bytes)));
    }
    for (const char byte : bytes) feed(quint8(byte));
    if (state_ == State::Terminal) drainTerminal();
}

void Board::pumpOutput() {
    if (outgoing_.isEmpty()) return;
    const qint64 allowed = std::min<qint64>(txPace_.available(), outgoing_.size());
    if (allowed > 0) {
        try {
            line_.write(outgoing_.left(allowed));
        } catch (const SerialError& error) {
            note(QString("answer lost: ") + error.what());
        }
        txPace_.spend(allowed);
        outgoing_.remove(0, allowed);
    }
    if (!outgoing_.isEmpty()) schedulePace();
}

void Board::schedulePace() {
    if (paceTimer_.isActive()) return;
    // Wake for a useful piece, not for every byte.
    const auto wait = std::max(rxPace_.timeUntil(kPaceBurst / 2), txPace_.timeUntil(1));
    paceTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void Board::feed(quint8 byte) {
    heardSinceBootId_ = true;
    // An answer while a thrown-away boot ID waits to go out again: the loader
    // had read it after all, and this byte answers it.
    if (resumeIfAnswered_ && state_ == State::Resetting) {
        bootTimer_.stop();
        note("the loader answered the boot ID it had read");
        enter(std::exchange(resumeIfAnswered_, std::nullopt).value());
    }
    switch (state_) {
        case State::Off:
        case State::Resetting:
        case State::Halted:
            break;  // nobody listens
        case State::BootRom:
            feedBootRom(byte);
            break;
        case State::BootLoad:
            feedBootLoad(byte);
            break;
        case State::Primary:
            feedPrimary(byte);
            break;
        case State::PrimaryLoad:
            feedPrimaryLoad(byte);
            break;
        case State::FlashWake:
            feedFlashWake(byte);
            break;
        case State::FlashFrames:
            feedFlashFrame(byte);
            break;
        case State::Terminal:
            queueTerminal(byte);
            break;
    }
}

void Board::enter(State state) {
    if (state == state_) return;
    state_ = state;
    note("state: " + stateName(state));
    floodFrom(state);
}

void Board::send(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (recording_) sent_.append(bytes);
    outgoing_.append(bytes);
    pumpOutput();
}

// Flow control characters go out ahead of everything queued, as a UART sends them.
void Board::sendAtOnce(char byte) {
    try {
        line_.write(QByteArray(1, byte));
    } catch (const SerialError& error) {
        note(QString("flow control lost: ") + error.what());
    }
}

bool Board::answer(Step step, const QByteArray& normal, char command) {
    // Before the answer goes out: a loader that sees the answer must find
    // the file changed already.
    if (rewrite_ && rewrite_->step == step) rewriteFile();
    for (const FaultRule& rule : faults_) {
        if (rule.step != step || (rule.command != 0 && rule.command != command)) continue;
        if (rule.answer.isEmpty()) {
            note("fault: silent at " + stepName(step));
        } else {
            note("fault: " + stepName(step) + " answered with " + answerText(rule.answer));
            send(rule.answer);
        }
        // A refusal is part of the primary loader's protocol: it stays ready for
        // the next command. Anything else leaves the target confused.
        const bool refusal = step == Step::Accept && rule.answer == "E";
        enter(refusal ? State::Primary : State::Halted);
        return false;
    }
    if (slow_ && slow_->step == step && normal.size() > slow_->fastBytes) {
        note(QString("slow: %1 bytes of %2 at once, then one every %3 ms")
                 .arg(slow_->fastBytes)
                 .arg(stepName(step))
                 .arg(slow_->interval.count()));
        send(normal.left(slow_->fastBytes));
        slowRest_ = normal.mid(slow_->fastBytes);
        slowTimer_.start(slow_->interval);
        return true;
    }
    send(normal);
    return true;
}

void Board::rewriteFile() {
    QFile file(rewrite_->path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        note("cannot rewrite " + rewrite_->path + ": " + file.errorString());
        return;
    }
    // Contents unlike any test image's, so bytes of the new file are recognised.
    QByteArray bytes(rewrite_->size, '\0');
    for (qint64 i = 0; i < rewrite_->size; ++i) bytes[i] = char(0xA5 ^ (i * 13));
    if (file.write(bytes) != bytes.size()) {
        note("cannot rewrite " + rewrite_->path + ": " + file.errorString());
        return;
    }
    note(QString("rewrote %1 at %2: %3 bytes")
             .arg(rewrite_->path, stepName(rewrite_->step))
             .arg(rewrite_->size));
}

void Board::sendSlowByte() {
    if (slowRest_.isEmpty()) return;
    send(slowRest_.left(1));
    slowRest_.remove(0, 1);
    if (!slowRest_.isEmpty()) slowTimer_.start(slow_->interval);
}

void Board::note(const QString& text) {
    if (recording_) events_.append(text);
    emit protocolEvent(text);
}

void Board::violate(const QString& text) {
    if (recording_) violations_.append(text);
    note("VIOLATION: " + text);
    emit violation(text);
}

}  // namespace vrx::sim
