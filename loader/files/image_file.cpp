#include "files/image_file.h"

#include <QFile>

#include "files/file_error.h"
#include "files/file_name.h"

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
    if (const auto error = OpenForReading(file, path)) return "cannot be read: " + *error;
    return std::nullopt;
}

ImageStamp StampOf(const QString& path) {
    const FileFacts facts = FileFactsOf(path);
    if (!facts.exists) return {};
    return {facts.size, facts.modified};
}

namespace {

// A file rewritten this many times in a row while it is read is not an image
// that can be sent.
constexpr int kReadAttempts = 3;

}  // namespace

ImageRead ReadImage(const QString& path) {
    if (path.isEmpty()) throw FileError("no file is chosen for this slot");
    if (!FileFactsOf(path).exists) throw FileError("file not found: " + path.toStdString());
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (const auto problem = ImageFileProblem(path, true))
            throw FileError((*problem + ": " + path).toStdString());
        const ImageStamp before = StampOf(path);
        QFile file;
        if (const auto error = OpenForReading(file, path))
            throw FileError(("cannot read " + path + ": " + *error).toStdString());
        // One byte past the size seen shows a file that grew meanwhile; asking
        // for the largest image instead would reserve gigabytes for every read.
        QByteArray bytes = file.read(before.size + 1);
        if (file.error() != QFileDevice::NoError)
            throw FileError(("cannot read " + path + ": " + file.errorString()).toStdString());
        if (StampOf(path) == before && bytes.size() == before.size) return {before, bytes};
    }
    throw FileError(("the image kept changing while it was read: " + path).toStdString());
}

}  // namespace vrx
