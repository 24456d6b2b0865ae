/*
 * Checks, fills and writes the --failed-rack file. FailedRackRefusal vets the target before the
 * run, and FailedRackText lists the boards that did not end done. WriteFailedRack then puts that
 * text in place, through a QSaveFile or, for a character device, by one direct write. Errors come
 * back as text, with empty meaning none.
 */
#include "cli/rack/failed_rack.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

#include "cli/plan/rack_boards.h"
#include "cli/rack/rack_display.h"
#include "files/file_name.h"

namespace vrx::cli {

namespace {

// A file that is a device is written into: renaming over it would replace
// the device itself.
bool writtenInto(const FileFacts& facts) {
    return facts.exists && facts.characterDevice;
}

// One write that does not wait: a terminal held with Ctrl-S takes nothing,
// and the run's end must not wait for it.
QString writeToDevice(const QString& file, const QByteArray& bytes) {
    const int fd =
        ::open(EncodeFileName(file).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return qt_error_string(errno);
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    if (written < 0) return qt_error_string(error);
    return written == bytes.size() ? QString() : "it took only part of it";
}

}  // namespace

QString FailedRackRefusal(const QString& file) {
    const QString folder = QFileInfo(file).absolutePath();
    // A name in a missing folder is refused, while a missing file in an existing folder is
    // accepted and created at the end.
    if (!FileFactsOf(folder).directory) return "--failed-rack " + file + ": no folder " + folder;
    const FileFacts facts = FileFactsOf(file);
    if (facts.directory) return "--failed-rack " + file + " is a folder";
    // Anything neither regular nor a character device, such as a FIFO, is refused here.
    if (facts.exists && !facts.regular && !writtenInto(facts))
        return "--failed-rack " + file + " is neither a file nor a device";
    return {};
}

QString FailedRackText(const QStringList& run, const QString& started,
                       const std::vector<QStringList>& lines,
                       const std::vector<BoardResult>& results) {
    QStringList boards;
    // Only as many boards as both lists hold are listed.
    for (size_t i = 0; i < results.size() && i < lines.size(); ++i) {
        if (results[i].outcome.done()) continue;
        boards << RackLine(lines[i]) + "  # " + OutcomeText(results[i]);
    }
    const QString which =
        boards.isEmpty() ? "No board failed in" : "The boards that did not end done in";
    QString text = "# " +
                   OneLine(which + " the run of: " + RackLine(run) + " (started " + started + ")") +
                   '\n';
    for (const QString& board : boards) text += board + '\n';
    return text;
}

QString WriteFailedRack(const QString& file, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QString error;
    if (writtenInto(FileFactsOf(file))) {
        error = writeToDevice(file, bytes);
    } else {
        // commit() renames the temporary file over the target; any failed step reports the save
        // file's error.
        QSaveFile whole(file);
        if (!whole.open(QIODevice::WriteOnly) || whole.write(bytes) != bytes.size() ||
            !whole.commit())
            error = whole.errorString();
    }
    if (error.isEmpty()) return {};
    return "the failed rack " + file + " could not be written: " + error;
}

}  // namespace vrx::cli
