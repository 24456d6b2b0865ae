#include "files/file_paths.h"

#include <QFile>

#include "files/file_name.h"

namespace vrx {

bool FileExists(const QString& path, bool rejectEmpty) {
    // Only a regular file: opening a FIFO for reading waits for a writer, and
    // a device such as /dev/zero never ends.
    if (path.isEmpty() || !FileFactsOf(path).regular) return false;
    QFile file;
    if (OpenForReading(file, path)) return false;
    if (!rejectEmpty) return true;
    // Read rather than trust size(): character devices and pipes report 0.
    char probe = 0;
    return file.read(&probe, 1) == 1;
}

QString ResolvePath(const QString& path, const QString& programFolder) {
    if (path.startsWith(QLatin1Char('/'))) return path;
    return programFolder + QLatin1Char('/') + path;
}

QString DirectoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString FileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

std::optional<QString> FileSizeText(const QString& path) {
    const FileFacts facts = FileFactsOf(path);
    if (!facts.regular) return std::nullopt;
    return QStringLiteral("0x") + QString::number(facts.size, 16).toUpper();
}

}  // namespace vrx
