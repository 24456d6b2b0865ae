/*
 * Runs a serial script in which a line starting with > sends its text and a line starting with <
 * waits for awaited text; any other line is only counted. RunScript opens the file and drives
 * runLines, which reads through ScriptLineReader and calls waitForText. Both leave early by
 * throwing ScriptStop, which RunScript turns into the run's end and error. The shared loaderState
 * carries bBusy for the whole run and sWaitFor for the text being awaited. LineScriptHooks
 * supplies hooks bound to a Link and a SerialLine.
 */
#include "app/script_runner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <memory>
#include <optional>
#include <stdexcept>

#include "files/file_name.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "port/serial_line.h"

namespace vrx {

namespace {

// Reads lines ending at CR LF, a lone CR or a lone LF; bytes are characters
// 0..255. A lone LF once stayed inside its line, which ran a Linux-written
// script as one line and still reported success.
class ScriptLineReader {
  public:
    explicit ScriptLineReader(QFile& file) : file_(file) {}

    std::optional<QString> next() {
        char c = 0;
        if (!file_.getChar(&c)) {
            if (file_.error() != QFileDevice::NoError) throw std::runtime_error("read failed");
            return std::nullopt;
        }
        QByteArray line;
        do {
            if (c == '\n') break;
            // A CR ends the line, and an LF right after it is consumed too. Any other byte is put
            // back to start the next line, so "a\r\nb" and "a\rb" both give "a" then "b".
            if (c == '\r') {
                char after = 0;
                if (file_.getChar(&after) && after != '\n') file_.ungetChar(after);
                break;
            }
            line.append(c);
        } while (file_.getChar(&c));
        // Latin-1 maps each byte to the character of the same value, so no byte is lost or
        // rejected.
        return QString::fromLatin1(line);
    }

  private:
    QFile& file_;
};

struct ScriptStop {
    ScriptEnd end;
    QString error;
};

// Returns after one non-blocking yield when nothing is awaited or the text already came. Otherwise
// it blocks on events until sWaitFor is cleared, a stop is requested or the line closes; only a
// closed line ends the script.
void waitForText(const ScriptHooks& hooks) {
    LoaderState& state = loaderState();
    if (state.sWaitFor.isEmpty()) {
        hooks.yield(false);
        return;
    }
    if (hooks.cameAlready && hooks.cameAlready()) {
        hooks.yield(false);
        return;
    }
    // Without a lineOpen hook, the line counts as open.
    const auto open = [&hooks] { return !hooks.lineOpen || hooks.lineOpen(); };
    if (hooks.waiting) hooks.waiting(true);
    if (hooks.bound) hooks.bound(true);
    while (!state.sWaitFor.isEmpty() && !hooks.stopped() && open()) hooks.yield(true);
    if (hooks.bound) hooks.bound(false);
    if (hooks.waiting) hooks.waiting(false);
    if (!state.sWaitFor.isEmpty() && !hooks.stopped() && !open())
        throw ScriptStop{ScriptEnd::LineClosed, QString()};
}

void runLines(QFile& file, const ScriptHooks& hooks, int& counter) {
    LoaderState& state = loaderState();
    ScriptLineReader reader(file);
    while (!hooks.stopped()) {
        const std::optional<QString> line = reader.next();
        if (!line) return;
        // Checked before counting, so a script of exactly kMaxScriptLines lines runs in full and
        // one more line ends the run as Overflow; blank and unmarked lines count too.
        if (counter >= kMaxScriptLines) throw ScriptStop{ScriptEnd::Overflow, QString()};
        ++counter;
        if (hooks.lineStarted) hooks.lineStarted(counter);
        hooks.setStatusPanel(QStringLiteral("Executing script line %1").arg(counter));
        if (line->isEmpty()) continue;
        const QString argument = ScriptArgument(*line);
        if (line->front() == u'>') {
            try {
                hooks.send(argument.toLatin1());
            } catch (const std::exception& e) {
                throw ScriptStop{ScriptEnd::SendFailed, QString::fromLocal8Bit(e.what())};
            }
        } else if (line->front() == u'<') {
            state.sWaitFor = argument;
            waitForText(hooks);
        }
    }
}

}  // namespace

// Cuts the text at 40 characters and adds "...", so a 45-character text shows as 43. A CR is shown
// back in the script's own /n form.
QString ScriptTextShown(const QString& text) {
    constexpr qsizetype kShownMax = 40;
    QString shown = text;
    shown.replace(QStringLiteral("\r"), QStringLiteral("/n"));
    if (shown.size() > kShownMax) shown = shown.left(kShownMax) + QStringLiteral("...");
    return shown;
}

// Drops the marker character and turns each /n into a CR, so ">AT/n" becomes "AT" followed by a
// CR.
QString ScriptArgument(const QString& line) {
    QString argument = line.mid(1);
    argument.replace(QStringLiteral("/n"), QStringLiteral("\r"));
    return argument;
}

ScriptRun RunScript(const QString& path, const ScriptHooks& hooks) {
    LoaderState& state = loaderState();
    state.bBusy = true;
    if (hooks.running) hooks.running(true);
    ScriptRun run;
    QFile file;
    try {
        // By the name's own bytes: a name that is no UTF-8 is a file too.
        if (const auto error = OpenForReading(file, path))
            throw ScriptStop{ScriptEnd::Unreadable, *error};
        runLines(file, hooks, run.lines);
        // Cancelled is set only when runLines returned normally; a ScriptStop keeps its own end.
        if (hooks.stopped()) run.end = ScriptEnd::Cancelled;
    } catch (const ScriptStop& stop) {
        run.end = stop.end;
        run.error = stop.error;
    } catch (const std::exception& e) {
        run.end = ScriptEnd::Unreadable;
        run.error = QString::fromLocal8Bit(e.what());
    }
    file.close();
    // A wait that ended by cancel or error must not stay armed for the next run.
    state.sWaitFor.clear();
    if (hooks.running) hooks.running(false);
    hooks.setStatusPanel(QString());
    // bBusy is cleared last, after the hooks have ended the script and cleared the status panel.
    state.bBusy = false;
    return run;
}

ScriptHooks LineScriptHooks(Link& link, SerialLine& line,
                            std::function<void(const QString&)> setStatusPanel,
                            ScriptWaitNames names) {
    // Shared by the hooks, which the runner may copy.
    struct Run {
        int line = 0;
        // Holds the wait scope while a < line is waiting; resetting it ends that scope.
        std::optional<WaitDeadline::Scope> textWait;
    };
    auto run = std::make_shared<Run>();
    ScriptHooks hooks;
    hooks.setStatusPanel = std::move(setStatusPanel);
    hooks.lineStarted = [run](int number) { run->line = number; };
    // Each start or end of a run first drops any wait scope left over from before.
    hooks.running = [&link, run](bool running) {
        run->textWait.reset();
        if (running)
            link.beginScript();
        else
            link.endScript();
    };
    // The stall text is requested with the current script line number; without a stall function it
    // is empty.
    hooks.send = [&link, &line, run, stall = std::move(names.stall)](const QByteArray& bytes) {
        if (!line.isOpen()) throw SerialError("the port is not open");
        link.sendScriptText(bytes, stall ? stall(run->line) : QString());
    };
    hooks.cameAlready = [&link] { return link.awaitedTextCameAlready(); };
    hooks.stopped = [&link] { return link.stopRequested(); };
    hooks.bound = [&link, run, text = std::move(names.text)](bool waiting) {
        run->textWait.reset();
        if (!waiting) return;
        const QString cause = text ? text(run->line, loaderState().sWaitFor) : QString();
        run->textWait.emplace(link.beginWait(WaitDeadline::Kind::Text, cause));
    };
    hooks.lineOpen = [&line] { return line.isOpen(); };
    Clock& clock = link.clock();
    // With true, blocks until the clock sees events, with no deadline; with false, only handles
    // events already pending.
    hooks.yield = [&clock](bool waitForEvents) {
        if (waitForEvents)
            clock.waitForEvents(std::nullopt);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    return hooks;
}

}  // namespace vrx
