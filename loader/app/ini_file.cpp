#include "app/ini_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <functional>

#include "files/file_name.h"
#include "files/file_paths.h"

namespace vrx {

namespace {

QString unquoted(const QString& value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The file's text. An editor that saves "Unicode" (Notepad's UTF-16 with its
// byte order mark) or UTF-8 with a mark writes a file the profile reader takes
// as well: the mark says how to decode it; without one the text is UTF-8, and
// a byte that is no UTF-8 is kept as file names keep it (an image named in
// Latin-1 is still found).
QString decodedIniText(const QByteArray& bytes) {
    const std::optional<QStringConverter::Encoding> marked =
        QStringConverter::encodingForData(bytes);
    if (!marked || *marked == QStringConverter::Utf8) {
        const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        return DecodeFileName(bytes.mid(skip));
    }
    QStringDecoder decode(*marked, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(bytes);
    if (text.startsWith(QChar::ByteOrderMark)) text.remove(0, 1);
    return text;
}

// The lines of `text`, ended by CR LF, CR or LF. Split by hand: a regular
// expression refuses a text that carries a file name's raw bytes.
QStringList lines(const QString& text) {
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        result << text.mid(start, i - start);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    result << text.mid(start);
    return result;
}

// Calls `visit` with (key, value) for every entry of every section named
// `section`, in file order, until it returns false.
void forEachEntry(const QString& file, const QString& section,
                  const std::function<bool(const QString&, const QString&)>& visit) {
    QFile in;
    if (!FileFactsOf(file).regular || OpenForReading(in, file)) return;
    const QString text = decodedIniText(in.readAll());
    bool inSection = false;
    for (const QString& rawLine : lines(text)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        if (!visit(line.left(equals).trimmed(), unquoted(line.mid(equals + 1).trimmed()))) return;
    }
}

}  // namespace

QString ReadIniValue(const QString& file, const QString& section, const QString& key) {
    QString result;
    forEachEntry(file, section, [&](const QString& name, const QString& value) {
        if (name.compare(key, Qt::CaseInsensitive) != 0) return true;
        result = value.left(kIniValueMax);
        return false;
    });
    return result;
}

IniSlotValue ParseIniSlotValue(const QString& value, const QString& programFolder) {
    const QStringList fields = value.split(u',');
    // Blanks around the path are dropped as around the address: on Windows a
    // name written "kernel.bin , 0x0" opened the file without its blank.
    QString path = fields.value(0).trimmed();
    path.replace(u'\\', u'/');
    IniSlotValue result;
    result.path = ResolvePath(path, programFolder);
    result.address = fields.size() > 1 ? fields[1].trimmed() : QStringLiteral("0");
    return result;
}

// "~" or "~/..." is in the user's home folder, as a shell reads it, so one INI
// file serves every user (the shipped example maps COM1 to ~/vrx-board).
QString withHomeFolder(const QString& device) {
    if (device == u'~') return QDir::homePath();
    if (device.startsWith(QLatin1String("~/"))) return QDir::homePath() + device.mid(1);
    return device;
}

QMap<int, QString> ReadIniPorts(const QString& file) {
    QMap<int, QString> ports;
    static const QRegularExpression comKey("^COM([1-8])$",
                                           QRegularExpression::CaseInsensitiveOption);
    forEachEntry(file, "PORTS", [&](const QString& name, const QString& value) {
        const auto match = comKey.match(name);
        if (match.hasMatch() && !value.isEmpty()) {
            const int port = match.captured(1).toInt();
            if (!ports.contains(port)) ports.insert(port, withHomeFolder(value));
        }
        return true;
    });
    return ports;
}

}  // namespace vrx
