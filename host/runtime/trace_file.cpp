/*
 * Turns one driver operation into a line of text and appends it to a trace file. traceLine looks
 * the code up in kDrvOpNames and lower-cases the name, writes the elapsed hundredths as seconds,
 * and adds the data file's name when the block has one. appendTraceLine opens the file for each
 * line, writes the line whole and closes it again.
 */
#include "runtime/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "abi/drv_op.h"

namespace x9host::detail {

namespace {

std::string operationName(int32_t code) {
    for (const auto& op : kDrvOpNames) {
        if (op.code != code) continue;
        std::string name(op.name);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    // Codes missing from the table print as "op" followed by the number, for example "op77".
    return "op" + std::to_string(code);
}

}  // namespace

std::string traceLine(const Drv_FCB* fcb, const char* driver, int32_t code, int32_t error,
                      int32_t elapsed) {
    const int32_t ticks = std::max(elapsed, 0);
    char time[32];
    // Negative times count as zero; 137 hundredths print as "1.37 s" and 2 as "0.02 s".
    std::snprintf(time, sizeof time, "%d.%02d s", ticks / 100, ticks % 100);
    std::string line = std::string(driver && *driver ? driver : "?") + " " + operationName(code) +
                       " err=" + std::to_string(error) + " " + time;
    if (fcb && fcb->fileName && *fcb->fileName) line.append(" ").append(fcb->fileName);
    return line;
}

bool appendTraceLine(const char* path, const std::string& line) {
    if (!path || !*path) return false;
    // Opened for each line, as the drivers open it for theirs, so both kinds
    // land in order and the file may be read or removed while a script runs.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::string text = line + "\r\n";
    bool written = true;
    // write may take only part of the text, so the loop continues from where it stopped and
    // retries an interrupted write.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close also makes the answer false.
    return ::close(fd) == 0 && written;
}

}  // namespace x9host::detail
