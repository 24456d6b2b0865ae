// The sequence layer of the loader's serial link: every sequence spoken over
// the line, under the program's own names: port opening and line modes, sends
// and waits, the response time-out, the status log and progress, the cancel
// button, terminal mode, the boot ROM handshake and code transfer, the primary
// loader's commands and flash programming.
//
// Link reaches the window (or the command-line front end) only through
// LoaderFront, and the line only through its protocol layer (LinkProtocol:
// bytes, frames and deadlines on an injected Clock). It owns the three timers
// of the program: timTimeOut, the response time-out, is its protocol's
// deadline on that clock; "timSentStatus" and "timCommReceive" are QTimers.
// Its public part is what the front ends call: their buttons and keys call the
// handlers below, and vrxload asks how a sequence ended. The steps the
// handlers are made of stay private.
//
// Handlers named control_Event (cmdStartPrimary_Click, ...) never throw while
// bDebug is false: run-time errors become the communication error message and
// the sequence's cancel path. While bDebug is true those errors propagate out
// of the handler, and the front end decides how to show them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>

#include "files/image_file.h"
#include "link/awaited_text.h"
#include "link/link_protocol.h"
#include "link/loader_front.h"
#include "link/loader_state.h"
#include "link/received_text.h"
#include "link/sequence_outcome.h"
#include "link/wait_deadline.h"
#include "port/clock.h"
#include "port/serial_line.h"

namespace vrx {

inline constexpr const char* kLineSettings = "115200,N,8,1";
inline constexpr int kResponseTimeoutMs = 5000;
inline constexpr int kResponseTimeoutDebugMs = 10000;
inline constexpr int kSentStatusIntervalMs = 250;
inline constexpr int kCommReceiveIntervalMs = 200;
inline constexpr int kDtrPulseMs = 100;
// Key codes of the Alt+B key (KeyCode 66, shift state Alt = 4).
inline constexpr int kKeyCodeB = 66;
inline constexpr int kShiftAlt = 4;
// The cause lines of the communication error message.
inline constexpr const char* kIoProblem = "or other I/O problem";
inline constexpr const char* kDownloadProblem = "or other download problem";
// The cause of a stop that the user asked for (Cancel, the waiting dialog).
inline constexpr const char* kCancelledByUser = "cancelled by the user";

class Link : public QObject {
    Q_OBJECT
  public:
    Link(SerialLine& line, LoaderFront& front, QObject* parent = nullptr);
    // Waits and the response time-out measured on `clock` (tests: virtual time).
    Link(SerialLine& line, LoaderFront& front, Clock& clock, QObject* parent = nullptr);
    ~Link() override;

    // --- the buttons, keys and menu entries of the front ends ---
    void cmdStartPrimary_Click();
    void cmdStartSecondary_Click();
    void cmdPrgFlash_Click();
    void cmdURK_Click();
    void cmdTerminal_Click();
    void cmdCancel_Click();
    // The main window's "Debug Send String:" button: writes `text` (txtOut)
    // straight to the port, whatever the mode.
    void cmdOutput_Click(const QByteArray& text);
    // The waiting dialog's debug send: switches debug mode on, then writes
    // `text` straight to the port.
    void cmdOut_Click(const QByteArray& text);
    // A key typed into the status log; returns the KeyAscii to keep (always 0).
    int txtStatus_KeyPress(int keyAscii);
    void txtStatus_KeyDown(int keyCode, int shift);
    // Drops DTR for 100 ms (Alt+B); nothing with the port closed.
    void PulseDtr();
    void ClosePort();
    void SetResponseTimeout(bool on);

    // The clock the link waits on; a front end's own waits on the line (a
    // script's) run on it too.
    Clock& clock() { return protocol_.clock(); }

    // --- waits ---
    // vrxload's --wait: the longest any single wait may take (an answer from
    // its first byte to its last, the boot ID, a script's "<" text, room on
    // the line, the drain at a close). None, as in the window: waits last
    // until the answer, a Cancel or the response time-out.
    void setWaitBound(std::optional<std::chrono::milliseconds> bound);
    std::optional<std::chrono::milliseconds> waitBound() const {
        const auto bound = waits_.bound();
        if (!bound) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*bound);
    }
    // A front end's own wait under the same deadline as the sequences' (a
    // script's "<", the terminal's wait for room): past the bound the
    // sequence stops with a time-out named `cause`, as a stop ends any wait.
    [[nodiscard]] WaitDeadline::Scope beginWait(WaitDeadline::Kind kind, const QString& cause) {
        return waits_.begin(kind, cause);
    }

    // --- scripts ---
    // A script run begins: a stop left from an earlier sequence is forgotten
    // (a signal's stays), and the received text is kept for its "<" lines.
    void beginScript();
    void endScript();
    // A ">" line: straight on the line, debug mode or not, in pieces each
    // sent once the line has room (one wait each, named `stallCause` when
    // it runs out; empty: the link's words). Nothing after a stop. Throws
    // SerialError when the port is closed or the write fails.
    void sendScriptText(const QByteArray& bytes, const QString& stallCause = {});
    // A "<" line begins with sWaitFor set: true (sWaitFor cleared) when the
    // text came since the ">" lines before it began to go out (or the script
    // started), or in the rest of the piece the previous "<" matched when no
    // ">" came between.
    bool awaitedTextCameAlready() {
        QString& awaited = loaderState().sWaitFor;
        if (!awaited_.cameAlready(awaited)) return false;
        awaited.clear();
        return true;
    }

    // --- how sequences end ---
    // How the last sequence ended (also told to the front end as it ends).
    const SequenceOutcome& outcome() const { return outcome_; }
    // Stops the running sequence, or the next one, for `cause`: latches the
    // stop, which bCancel shows. The first cause given since the last sequence
    // began is the one the outcome names. Every wait, read and send consults
    // the stop; no wait clears it, only the start of the next sequence (or a
    // cancel the user withdraws with No).
    void stopSequence(Outcome kind, const QString& cause);
    // A stop that the start of a later sequence does not clear either: a
    // signal ends the whole run, however early it came.
    void stopRun(Outcome kind, const QString& cause);
    // True while a stop stands, for this sequence or the whole run.
    bool stopRequested() const { return stop_.has_value(); }
    // True while a stop for the whole run stands (a signal not withdrawn).
    bool runStopped() const { return stop_.has_value() && stopLasts_; }
    // The stop when there is one, else why the line went away; nothing since
    // the last start.
    std::optional<SequenceOutcome> stopCause() const;
    // The image slot whose transfer runs now (from its command to its
    // acknowledgement), -1 outside any; a failure inside one keeps it.
    int imageSlot() const { return imageSlot_; }
    // A new command begins: forgets a stop that was not for the whole run.
    void clearStopCause();
    // True while the line is in terminal mode, as the terminal button shows it.
    bool inTerminalMode() const { return loaderState().bTerminalMode; }
    // Why a key typed in terminal mode did not go out, the first since the
    // last sequence began; nothing while every key went out.
    const std::optional<SequenceOutcome>& keyFailure() const { return keyFailure_; }
    // Waits until what was written has gone out (bounded by the line's rate
    // plus a margin, Cancel and the front end's wait bound). Returns the bytes
    // that did not go out; within a sequence they make its outcome a failure.
    qint64 drainOutput();
    // The end of a run: the port closes once its output went out. Told to the
    // front end as a sequence of its own.
    SequenceOutcome closeAtEnd();

    // While set, received bytes go here as they came instead of through the
    // display rules into the log: vrxload's terminal is a byte pipe.
    std::function<void(const QByteArray&)> passReceived;

  private:
    // The steps the handlers are made of, reached by tests through their peer.
    friend class LinkTestPeer;

    // --- line operations ---
    void OpenPort();
    // Programmed mode (false) or terminal mode (true). On a port error shows
    // the communication error message, closes the port and writes false back
    // into `enable`.
    void SetTerminalMode(bool& enable);
    // Puts the bytes on the line unchanged; nothing while bDebug is set.
    void SendText(const QByteArray& text);
    // Waits for one received byte or a cancel request; the byte as a
    // one-character (Latin-1) string, or the character with code 0 after a
    // cancel. Sleeps in the event loop, so it wakes on data, timers and input.
    QString ReadChar();
    // Logs sRxChar as ReadChar left it, unless it stands for no byte.
    void logReadChar();
    // Empties the transfer counter panel and the progress bar.
    void clearProgress();
    // Reads one character into sRxChar, logs it, compares it exactly.
    bool ExpectChar(const QString& expected);
    // Appends a log text ("/n" marks a line break) and gives the event loop a turn.
    void LogStatus(const QString& text);
    void timTimeOut_Timer();
    void timSentStatus_Timer();
    // A number text as a 32-bit field, least significant byte first, sent
    // as part of a transfer (sendConfirmed).
    bool sendField(const QString& numberText);
    // Bytes of a transfer, in pieces as the line takes them. A stop asks the
    // user (confirmCancel): No goes on at the first byte the line did not
    // take. False when the transfer stopped. `counted`: lBytesSent follows.
    bool sendConfirmed(const QByteArray& bytes, bool counted);

    // --- terminal mode ---
    void timCommReceive_Timer();
    // Shows received text in the log with the backspace, LF and CR rules; the
    // text is rewritten in place.
    void ShowReceived(QString& text);

    // --- boot ROM handshake, code transfer, primary loader commands ---
    bool WaitForBootId();
    bool BootHandshake();
    void SendCode(int i, bool& ok);
    void SendImage(int i, bool& ok);
    bool LoadSecondary();

    // --- frames ---
    void SendCommandFrame(int code);
    bool GetAck();
    bool ReadInfoFrame(QString& payload);

    // The communication error message: "Error communicating with COMn", the
    // cause line and "Error: " + `error`.
    void showCommError(const QString& cause, const QString& error);

    // The port number the port was last opened with (CommPort), else the
    // selected one.
    int commPort() const;
    bool terminalModeApplied() const { return modeApplied_; }

    // Opens the outcome of a button's sequence; the outermost scope tells the
    // front end how it ended.
    class OutcomeScope {
      public:
        explicit OutcomeScope(Link& link);
        ~OutcomeScope();
        OutcomeScope(const OutcomeScope&) = delete;
        OutcomeScope& operator=(const OutcomeScope&) = delete;

      private:
        Link& link_;
    };

    // An image's transfer, from its command to its acknowledgement: a failure
    // until the scope ends (an exception, a stop, a failed outcome) leaves
    // the slot for the outcome to name; a transfer that went well clears it.
    class ImageScope {
      public:
        ImageScope(Link& link, int slot);
        ~ImageScope();
        ImageScope(const ImageScope&) = delete;
        ImageScope& operator=(const ImageScope&) = delete;

      private:
        Link& link_;
        int previous_;
        int exceptions_;
    };

    // True once the sequence was stopped. A wait past its --wait deadline
    // whose alarm has not gone off yet is latched here as the stop it is.
    bool stopped();
    // Records why the sequence fails; the first failure stands.
    void fail(Outcome kind, const QString& cause);
    void fail(const SequenceOutcome& outcome) { fail(outcome.kind, outcome.cause); }
    // A step did not get what it waited for: the stop that ended the wait
    // when there was one, else `unexpected` (the target's wrong answer).
    void failStep(const QString& unexpected);
    // The front end's address check before a load; a refusal is the outcome.
    bool addressesAccepted();
    // What the sequence waits for now, as the time-out names it ("answer 'R'").
    void expecting(const QString& what) { awaiting_ = what; }
    static QString charText(const QString& character);
    QString receivedText() const { return charText(loaderState().sRxChar); }
    // The running wait ran past --wait: the stop, named `cause` or after what
    // the wait was for. A drain says itself what stayed behind.
    void onWaitExpired(WaitDeadline::Kind kind, const QString& cause);
    // Slot i's image, read once per sequence. Throws LinkError or FileError when it
    // cannot be read, is not the file the front end checked, or has another
    // size than its size field.
    const QByteArray& imageOf(int i);
    void refuseOtherSize(int i, qint64 size);
    // Says so in the log when slot i's file changed after it was read.
    void noteChangedAfterRead(int i);
    // ClosePort, waiting for the output to go out first unless `drain` is false.
    void closePort(bool drain);
    void applyTerminalMode(bool enable);
    void onLineLost();
    // The device went away: the outcome, with the line's cause when it has one.
    SequenceOutcome deviceGone() const;
    // Asks whether a running transfer really stops; No withdraws the stop.
    bool confirmCancel();
    bool runPrimaryLoad();
    bool runFlashProgramming();
    bool sendFlashHeader();
    bool sendFlashData();
    // The common end of a failed or cancelled long sequence: port closed,
    // time-out disarmed, not busy, `startButton` enabled again.
    void cancelPath(Control startButton);
    // Runs `body`. An error it throws is shown as the communication error
    // message naming `cause` (not in debug mode), then `recover` puts line and
    // window right; in debug mode the error then goes on to the front end.
    // What a user's cancel cut short is no error: no box, and it goes no
    // further. True when `body` ran to its end.
    bool runSequence(const char* cause, const std::function<void()>& body,
                     const std::function<void()>& recover = {});
    // The common start of a long sequence: busy, no cancel request, `off`
    // disabled.
    void startSequence(std::initializer_list<Control> off);
    void recordProgrammedMode();

    SerialLine& line_;
    LoaderFront& front_;
    WaitDeadline waits_;
    LinkProtocol protocol_;
    AwaitedText awaited_;
    ReceivedText receivedText_;
    QTimer timSentStatus_;
    QTimer timCommReceive_;
    // Not asked of the front end before the first OpenPort: the window builds
    // its port list after it builds the link.
    int commPort_ = 1;
    bool commPortSet_ = false;
    bool modeApplied_ = false;  // false: programmed mode
    int responseTimeoutMs_ = kResponseTimeoutMs;
    bool timeoutBoxOpen_ = false;
    int outcomeDepth_ = 0;
    SequenceOutcome outcome_;
    int imageSlot_ = -1;  // see imageSlot()
    // The one stop of the sequence: its cause, whether it outlives the
    // sequence (a signal), and whether the device went away meanwhile (which
    // is no stop: a wait on the closed port ends in a port error).
    std::optional<SequenceOutcome> stop_;
    bool stopLasts_ = false;
    bool lineLost_ = false;
    bool readNothing_ = false;  // the last ReadChar ended without a byte
    bool opening_ = false;      // OpenPort waits for the line to open
    QString lossCause_;         // the line's own word on its loss, if any
    // Bytes a device took with it when it went away between sequences: the
    // close at the end of the run reports them.
    qint64 lostUnsent_ = 0;
    std::optional<SequenceOutcome> keyFailure_;
    QString awaiting_;
    // The images the running sequence read, by slot.
    std::array<std::optional<ImageRead>, kSlotCount> images_;
};

}  // namespace vrx
