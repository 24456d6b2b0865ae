/*
 * Implements the byte-exact name round trip. DecodeFileName accepts only strict UTF-8 through
 * utf8Sequence and turns every other byte into U+DC00 plus the byte. EncodeFileName and
 * HasRawBytes find those escapes again and write each one back as its single byte. The remaining
 * functions pass the encoded bytes straight to stat, access, open and getcwd, so such names still
 * reach the file.
 */
#include "files/file_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <cstring>

namespace vrx {

namespace {

// Only bytes 0x80..0xFF are ever escaped, because bytes below 0x80 always decode as ASCII. That is
// why the escapes span U+DC80..U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
int utf8Sequence(const QByteArray& bytes, qsizetype at, char32_t& point) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    // Example: C3 A9 gives length 2 and point 0x03, and the loop makes (0x03<<6)|0x29 = 0xE9. An
    // overlong C0 80 gives point 0, which is below min 0x80, so 0 is returned.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
        min = 0x10000;
    } else {
        // Stray continuation bytes (0x80..0xBF) and leads 0xF8 and above start no sequence.
        return 0;
    }
    // A truncated sequence at the end of the name is invalid rather than read past the end.
    if (at + length > bytes.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points past Unicode are no valid UTF-8:
    // decoding them would make two byte strings one name.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

bool isEscape(char16_t c) {
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

}  // namespace

QString DecodeFileName(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t point = 0;
        const int length = utf8Sequence(bytes, at, point);
        if (length == 0) {
            // Only the lead byte is escaped. Decoding resumes at the next byte, which may start a
            // valid sequence.
            name += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        // Points above U+FFFF become a surrogate pair here.
        name += QString::fromUcs4(&point, 1);
        at += length;
    }
    return name;
}

QByteArray EncodeFileName(const QString& name) {
    if (!HasRawBytes(name)) return name.toUtf8();
    QByteArray bytes;
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A genuine pair can end in U+DC80..U+DCFF (U+10080 is D800 DC80), so a low half that
        // follows a high surrogate is text, not a byte.
        if (!isEscape(c) || (i > 0 && QChar::isHighSurrogate(name[i - 1].unicode()))) continue;
        // The text since the last escape is encoded in one piece, so surrogate pairs in it stay
        // together.
        bytes += name.mid(plainFrom, i - plainFrom).toUtf8();
        bytes += char(c - kEscapeBase);
        plainFrom = i + 1;
    }
    bytes += name.mid(plainFrom).toUtf8();
    return bytes;
}

bool HasRawBytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isEscape(name[i].unicode()) &&
            (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode())))
            return true;
    }
    return false;
}

FileFacts FileFactsOf(const QString& name) {
    FileFacts facts;
    if (name.isEmpty()) return facts;
    const QByteArray path = EncodeFileName(name);
    struct stat info {};
    // stat follows links. If it fails, every field keeps its default: exists false and size -1.
    if (::stat(path.constData(), &info) != 0) return facts;
    facts.exists = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.fifo = S_ISFIFO(info.st_mode);
    facts.directory = S_ISDIR(info.st_mode);
    facts.characterDevice = S_ISCHR(info.st_mode);
    facts.readable = ::access(path.constData(), R_OK) == 0;
    facts.size = info.st_size;
    // The nanoseconds are truncated to whole milliseconds.
    facts.modified = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                                    info.st_mtim.tv_nsec / 1000000);
    facts.device = info.st_dev;
    facts.inode = info.st_ino;
    return facts;
}

std::optional<QString> OpenForReading(QFile& file, const QString& name) {
    const int fd =
        ::open(EncodeFileName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    // Reads of a regular file never block; clearing the flag keeps a device a
    // caller chose to read from behaving as it would have.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is closed here when QFile refuses it, and Qt's reason is returned.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

QString AbsoluteFileName(const QString& name) {
    if (name.startsWith(QLatin1Char('/'))) return QDir::cleanPath(name);
    QByteArray folder(4096, '\0');
    // Only ERANGE makes the buffer grow, doubling it from 4096 to 8192 and so on.
    while (::getcwd(folder.data(), size_t(folder.size())) == nullptr && errno == ERANGE)
        folder.resize(folder.size() * 2);
    // The folder is decoded so that raw bytes in it survive. For example, folder /home/u and name
    // ../x give /home/x.
    return QDir::cleanPath(DecodeFileName(QByteArray(folder.constData())) + QLatin1Char('/') +
                           name);
}

}  // namespace vrx
