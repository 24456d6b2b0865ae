/*
 * Turns a run's events into one compact JSON line each and hands every line to the sink. Each
 * public event takes the same mutex, so lines from boards on different threads reach the sink one
 * at a time. runStarted must come first: it records the ports that board events name and sizes the
 * per-board progress pacing. runEnded writes the last line, after which write drops everything.
 */
#include "cli/rack/json_events.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "app/version.h"
#include "cli/board/command_runner.h"
#include "cli/output/output_sink.h"

namespace vrx::cli {

namespace {

constexpr std::chrono::seconds kProgressEvery{1};

QJsonObject outcomeFields(const SequenceOutcome& outcome) {
    return {
        {"ok", outcome.done()}, {"kind", OutcomeKindName(outcome.kind)}, {"cause", outcome.cause}};
}

// "step", "slot" and "file", each where the place has one.
void insertPlace(QJsonObject& fields, const BoardPlace& place) {
    if (!place.step.isEmpty()) fields.insert("step", place.step);
    if (!place.slot.isEmpty()) fields.insert("slot", place.slot);
    if (!place.file.isEmpty()) fields.insert("file", place.file);
}

}  // namespace

JsonEvents::JsonEvents(std::function<void(const QByteArray&)> sink, Clock& clock)
    : sink_(std::move(sink)), clock_(clock) {}

void JsonEvents::write(const QString& event, QJsonObject fields) {
    // "end" is the last line: a board still running when a second signal
    // ended the run says nothing after it.
    if (ended_) return;
    // Inserted after the caller's fields, so "schema" and "event" overwrite any keys of the same
    // names.
    fields.insert("schema", kJsonSchema);
    fields.insert("event", event);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    sink_(line);
}

void JsonEvents::writeBoard(int board, const QString& event, QJsonObject fields) {
    // Boards count from 1 here; a board beyond the given ports gets an empty port string.
    fields.insert("board", board + 1);
    fields.insert("port", ports_.value(board));
    write(event, std::move(fields));
}

void JsonEvents::runStarted(const std::vector<Command>& commands, const QStringList& ports) {
    const std::lock_guard lock(mutex_);
    ports_ = ports;
    // One pace per board, reset by each run's start.
    pace_.assign(size_t(ports.size()), Pace{});
    QJsonArray words;
    for (const Command& c : commands) words.append(CommandName(c.kind));
    write("start", {{"program", "vrxload"},
                    {"version", vrx::kVersionText},
                    {"commands", words},
                    {"boards", QJsonArray::fromStringList(ports)}});
}

void JsonEvents::opened(int board) {
    const std::lock_guard lock(mutex_);
    writeBoard(board, "opened", {});
}

void JsonEvents::stepBegun(int board, const Command& command) {
    const std::lock_guard lock(mutex_);
    writeBoard(board, "step-begun", {{"step", CommandName(command.kind)}});
}

void JsonEvents::stepEnded(int board, const Command& command, const SequenceOutcome& outcome) {
    const std::lock_guard lock(mutex_);
    QJsonObject fields = outcomeFields(outcome);
    fields.insert("step", CommandName(command.kind));
    writeBoard(board, "step-ended", fields);
}

void JsonEvents::progress(int board, qint64 sent, qint64 total, const BoardPlace& place) {
    const std::lock_guard lock(mutex_);
    if (size_t(board) >= pace_.size()) return;
    Pace& pace = pace_[size_t(board)];
    const Clock::TimePoint now = clock_.now();
    // The first line of a transfer and its last always show.
    const bool fresh = total != pace.total || sent < pace.sent;
    const bool due = fresh || sent >= total || now - pace.last >= kProgressEvery;
    // E.g. with 300 of 1000 shown at t, 500 at t+0.4 s is skipped and 600 at t+1.2 s is written. A
    // repeat of the count last shown is skipped even when due, a repeated final count included,
    // unless it starts a transfer.
    if (!due || (!fresh && sent == pace.sent)) return;
    // Only written lines move the pace, so the next second is counted from the last line shown.
    pace = {now, sent, total};
    QJsonObject fields{{"bytes", sent}, {"total", total}};
    insertPlace(fields, place);
    writeBoard(board, "progress", fields);
}

void JsonEvents::waiting(int board, const BoardWait& wait) {
    const std::lock_guard lock(mutex_);
    // The wait's end shows in the board's next event.
    if (wait.what.isEmpty()) return;
    QJsonObject fields{{"for", wait.what}};
    if (wait.bound)
        fields.insert("bound", std::chrono::duration<double>(*wait.bound).count());
    writeBoard(board, "waiting", fields);
}

void JsonEvents::finished(int board, const BoardResult& result) {
    const std::lock_guard lock(mutex_);
    QJsonObject fields = outcomeFields(result.outcome);
    fields.insert("exit", result.exit);
    fields.insert("seconds", result.seconds);
    fields.insert("bytes", result.bytes);
    insertPlace(fields, result.place);
    writeBoard(board, "outcome", fields);
}

void JsonEvents::runEnded(int exit) {
    const std::lock_guard lock(mutex_);
    write("end", {{"exit", exit}});
    // Set after writing, so "end" itself still goes out.
    ended_ = true;
}

QString JsonCutShort(const QString& failure) {
    QString text = "the JSON events could not be written to their end";
    if (!failure.isEmpty()) text += ": " + failure;
    return text;
}

void WriteRefusedRun(std::FILE* out, const std::vector<Command>& commands, const QStringList& ports,
                     const QString& why, std::optional<Clock::Duration> bound) {
    const auto output = OutputSink::forStream(out, steadyClock());
    // The lambda holds output by reference; both live until this function returns.
    JsonEvents events([&output](const QByteArray& line) { output->write(line); }, steadyClock());
    events.runStarted(commands, ports);
    for (qsizetype i = 0; i < ports.size(); ++i)
        events.finished(int(i), {{Outcome::Refused, why}, kExitUsage, 0.0, 0, {}});
    events.runEnded(kExitUsage);
    output->finish(bound, -1);
}

}  // namespace vrx::cli
