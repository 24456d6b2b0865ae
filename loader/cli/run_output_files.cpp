#include "cli/run_output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/console_output.h"
#include "link/file_name.h"

namespace vrx::cli {

namespace {

// Says at once that a run file could not be written; the run fails at its end.
std::function<void(const QString&)> warnWriteFailed(const char* what, const QString& path,
                                                    ConsoleOutput& out) {
    return [what, path, &out](const QString& why) {
        out.diagnostic(QString("warning: cannot write the %1 file ").arg(what) + path + ": " + why);
    };
}

}  // namespace

std::optional<QString> OpenForWriting(QFile& file, const QString& name) {
    // O_NONBLOCK: opening a FIFO for writing otherwise waits until a reader
    // comes, which may be never. O_TRUNC leaves FIFOs and devices alone.
    const int fd = ::open(EncodeFileName(name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == ENXIO) return QStringLiteral("it is a FIFO that no program reads");
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // Writes wait for a slow reader as a pipe's writer does; only the open
    // must not wait.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

namespace {

// Opens the run file `name` (none when empty) and puts `writer` on it; the
// refusal when it cannot be opened, else "".
template <class Writer>
QString openRunFile(QFile& file, std::unique_ptr<Writer>& writer, const QString& name,
                    const char* what, ConsoleOutput& out) {
    if (name.isEmpty()) return {};
    if (const auto error = OpenForWriting(file, name))
        return QString("cannot write the %1 file ").arg(what) + name + ": " + *error;
    writer = std::make_unique<Writer>(file);
    writer->writeFailed = warnWriteFailed(what, name, out);
    return {};
}

}  // namespace

RunOutputFiles::RunOutputFiles(const QString& trace, const QString& log, ConsoleOutput& out) {
    refusal_ = openRunFile(traceFile_, trace_, trace, "trace", out);
    if (refusal_.isEmpty()) refusal_ = openRunFile(logFile_, log_, log, "log", out);
}

}  // namespace vrx::cli
