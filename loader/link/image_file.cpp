#include "link/image_file.h"

#include <QFile>
#include <QFileInfo>

#include "link/link_error.h"

namespace vrx {

std::optional<QString> ImageFileProblem(const QString& path, bool allowEmpty) {
    if (path.isEmpty()) return QStringLiteral("no file is chosen");
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("no such file");
    // Checked before any open: opening a FIFO for reading waits for a writer.
    if (!info.isFile()) return QStringLiteral("not a regular file");
    if (info.size() > kMaxImageSize)
        return QStringLiteral("%1 bytes do not fit the transfer's 32-bit size").arg(info.size());
    if (!allowEmpty && info.size() == 0) return QStringLiteral("the file is empty");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "cannot be read: " + file.errorString();
    return std::nullopt;
}

ImageStamp StampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {};
    return {info.size(), info.lastModified()};
}

QByteArray ReadImageFile(const QString& path, std::int64_t maxBytes) {
    if (path.isEmpty()) throw LinkError("no file is chosen for this slot");
    if (!QFileInfo::exists(path)) throw LinkError("file not found: " + path.toStdString());
    if (const auto problem = ImageFileProblem(path, true))
        throw LinkError((*problem + ": " + path).toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LinkError(("cannot read " + path + ": " + file.errorString()).toStdString());
    QByteArray bytes = file.read(std::max<std::int64_t>(maxBytes, 0));
    if (file.error() != QFileDevice::NoError)
        throw LinkError(("cannot read " + path + ": " + file.errorString()).toStdString());
    return bytes;
}

}  // namespace vrx
