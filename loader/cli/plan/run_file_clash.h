// Whether a file vrxload writes (--trace, --log) is one of the run's other
// files under another name: the INI file, a slot's image, a script, the port's
// device or the other written file. Two names are one file when they reach the
// same file after links, "..", relative paths and hard links; a name that does
// not exist yet is compared by where its links and folders lead. Writing such
// a file would truncate an input before it is read, or put the trace on the
// line itself.
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace vrx::cli {

// One file of the run, as the refusal names it ("the INI file", "the image of
// slot 0 (PRIMARY)", "the script", "the port's device", "the --trace file").
struct RunFile {
    QString role;
    QString path;
};

// True when `a` and `b` name one file.
bool SameFile(const QString& a, const QString& b);

// `path` with every link on its way followed, as far as it exists; the rest
// appended as written. Absolute and clean.
QString ResolvedFileName(const QString& path);

// The refusal for the file of `option` (--trace, --log) at `path`: "--trace
// T is the INI file", with the other name after it when it reads differently
// ("--trace /tmp/t is the script (/srv/boot.scr)"); or nothing.
std::optional<QString> FindWrittenFileClash(const QString& option, const QString& path,
                                            const std::vector<RunFile>& runFiles);

}  // namespace vrx::cli
