/*
 * Checks and reads image files for transfer. ImageFileProblem returns a reason text or nothing,
 * and StampOf records a file's size and modification time. ReadImageFile reuses the problem check,
 * allowing empty files, then reads at most maxBytes and turns every problem into a LinkError.
 */
#include "link/image_file.h"

#include <QFile>

#include "link/file_name.h"
#include "link/link_error.h"

namespace vrx {

std::optional<QString> ImageFileProblem(const QString& path, bool allowEmpty) {
    if (path.isEmpty()) return QStringLiteral("no file is chosen");
    const FileFacts facts = FileFactsOf(path);
    if (!facts.exists) return QStringLiteral("no such file");
    // Checked before any open: opening a FIFO for reading waits for a writer.
    if (!facts.regular) return QStringLiteral("not a regular file");
    if (facts.size > kMaxImageSize)
        return QStringLiteral("%1 bytes do not fit the transfer's 32-bit size").arg(facts.size);
    if (!allowEmpty && facts.size == 0) return QStringLiteral("the file is empty");
    QFile file;
    // A trial open that reports an unreadable file up front; the QFile closes when it goes out of
    // scope.
    if (const auto error = OpenForReading(file, path)) return "cannot be read: " + *error;
    return std::nullopt;
}

ImageStamp StampOf(const QString& path) {
    const FileFacts facts = FileFactsOf(path);
    if (!facts.exists) return {};
    return {facts.size, facts.modified};
}

QByteArray ReadImageFile(const QString& path, std::int64_t maxBytes) {
    if (path.isEmpty()) throw LinkError("no file is chosen for this slot");
    // Checked before ImageFileProblem, so a missing file gets "file not found" with its path.
    if (!FileFactsOf(path).exists) throw LinkError("file not found: " + path.toStdString());
    if (const auto problem = ImageFileProblem(path, true))
        throw LinkError((*problem + ": " + path).toStdString());
    QFile file;
    if (const auto error = OpenForReading(file, path))
        throw LinkError(("cannot read " + path + ": " + *error).toStdString());
    // A negative limit reads nothing instead of being passed to QFile::read.
    QByteArray bytes = file.read(std::max<std::int64_t>(maxBytes, 0));
    if (file.error() != QFileDevice::NoError)
        throw LinkError(("cannot read " + path + ": " + file.errorString()).toStdString());
    return bytes;
}

}  // namespace vrx
