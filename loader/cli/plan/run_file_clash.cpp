/*
 * Decides whether two file names reach one file. When both exist they are compared by device and
 * inode, so hard links and different spellings match. When neither exists they are compared
 * through ResolvedFileName, which follows links (even links to missing targets) and resolves the
 * part of the path that exists. FindWrittenFileClash applies SameFile to each run file in turn and
 * builds the refusal from the first match.
 */
#include "cli/plan/run_file_clash.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "files/file_name.h"

namespace vrx::cli {

namespace {

// A chain of links longer than the system follows is no file anyway.
constexpr int kMaxLinks = 40;

// Returns an empty result when realpath fails, for example when the file or a folder on its way is
// missing. ResolvedFileName relies on that to fall back.
QString realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved) == nullptr) return {};
    return DecodeFileName(QByteArray(resolved));
}

// "/a/b" gives "/a"; "/a", or a name without a slash, gives "/".
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastPartOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString ResolvedFileName(const QString& path) {
    QString name = AbsoluteFileName(path);
    // Tries realpath first. If that fails, it follows a dangling link one step and tries again, at
    // most kMaxLinks times. Any other failure leaves `name` as it is.
    for (int link = 0; link < kMaxLinks; ++link) {
        const QByteArray bytes = EncodeFileName(name);
        if (const QString real = realPath(bytes); !real.isEmpty()) return real;
        // A link whose target does not exist yet: writing through it creates
        // the target, so the target is the file.
        struct stat info {};
        if (::lstat(bytes.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(bytes.constData(), target.data(), PATH_MAX);
            // readlink does not terminate the bytes it writes, so `length` alone bounds the
            // target.
            if (length <= 0) break;
            const QString to = DecodeFileName(target.left(length));
            name = QDir::cleanPath(
                to.startsWith(QLatin1Char('/')) ? to : parentOf(name) + QLatin1Char('/') + to);
            continue;
        }
        break;
    }
    if (name == QLatin1String("/")) return name;
    // The last part does not exist, so its folder is resolved recursively, climbing until realpath
    // succeeds or "/" is reached, and the last part is appended as written. For example,
    // "/tmp/new/t" with only /tmp existing gives the resolved /tmp followed by "/new/t".
    const QString parent = ResolvedFileName(parentOf(name));
    return QDir::cleanPath(parent + QLatin1Char('/') + lastPartOf(name));
}

bool SameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const FileFacts fa = FileFactsOf(a);
    const FileFacts fb = FileFactsOf(b);
    if (fa.exists && fb.exists) return fa.device == fb.device && fa.inode == fb.inode;
    // An existing file and a missing one are never the same file.
    if (fa.exists != fb.exists) return false;
    return ResolvedFileName(a) == ResolvedFileName(b);
}

std::optional<QString> FindWrittenFileClash(const QString& option, const QString& path,
                                            const std::vector<RunFile>& runFiles) {
    if (path.isEmpty()) return std::nullopt;
    for (const RunFile& file : runFiles) {
        if (!SameFile(path, file.path)) continue;
        QString refusal = option + " " + path + " is " + file.role;
        // Adds the run file's own spelling only when it reads differently from `path`.
        if (file.path != path) refusal += " (" + file.path + ")";
        return refusal;
    }
    return std::nullopt;
}

}  // namespace vrx::cli
