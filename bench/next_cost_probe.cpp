// One job of bench/next_cost.sh as a process of its own, so that the script
// can take its CPU time from the OS or count it under callgrind: a Next scan
// or a run of appends through the binary or text plug-in, or the C library
// loop it is compared with. The driver runs are counted inside the plug-in's
// entry (DOS, ASCII); the baselines inside the loop functions below, which
// are kept out of line for that reason.
//   next_cost_probe make-binary|make-text FILE BYTES
//   next_cost_probe dos|ascii FILE [DRIVER_STRING]        a Next scan
//   next_cost_probe fread|getline FILE
//   next_cost_probe dos-add|ascii-add|ascii-add-exact FILE COUNT [DRIVER_STRING]
//                                                   appends to a new file
//   next_cost_probe fwrite-binary|fwrite-text|fwrite-text-exact[-commit] FILE COUNT
//                                                   (-commit: fsync at the end)
// ascii-add appends a line of some sixty bytes in a 256-byte record, which
// CLIP cuts; ascii-add-exact a record that is exactly its line, which CLIP
// leaves whole.
// Prints the calls (driver: Next calls, the last one failing at the end of
// the file; Add calls) or the records (baseline) counted, then for the
// drivers the OS reads, seeks and writes the host stand-in saw.
// The plug-ins are the ones this probe was built with, or those in the
// folder X9_PLUGIN_DIR names, for figures of another build.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver_bench_calls.h"

namespace {

constexpr std::size_t kBinaryRecord = 100;
constexpr std::size_t kTextRecord = 256;
const char kBinaryAppend[] = "appended record";
const char kTextAppend[] = "an appended line of some sixty bytes, cut at its last letter";
// A record of 86 bytes that is its line: its last byte is no blank.
const char kTextExact[] =
    "an appended line that fills its record of eighty-six bytes, with nothing to cut: done.";
static_assert(sizeof kTextExact - 1 == 86);

void makeBinary(const std::string& path, std::size_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::vector<char> record(kBinaryRecord, 'r');
    for (std::size_t i = 0; i < bytes / kBinaryRecord; ++i) {
        std::snprintf(record.data(), kBinaryRecord, "%09zu", i);
        std::fwrite(record.data(), 1, kBinaryRecord, out);
    }
    std::fclose(out);
}

void makeText(const std::string& path, std::size_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::mt19937 random(64);
    std::string line;
    for (std::size_t made = 0; made < bytes;) {
        std::size_t length = 20 + random() % 101;
        line.assign(length, ' ');
        for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + random() % 26);
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        made += line.size();
    }
    std::fclose(out);
}

[[gnu::noinline]] std::size_t freadLoop(std::FILE* in) {
    char record[kBinaryRecord];
    std::size_t records = 0;
    while (std::fread(record, 1, kBinaryRecord, in) > 0) ++records;
    return records;
}

[[gnu::noinline]] std::size_t getlineLoop(std::ifstream& in) {
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    return lines;
}

// The same bytes the driver's appends leave: the binary record blank-padded,
// the text line with its terminator.
[[gnu::noinline]] std::size_t fwriteLoop(std::FILE* out, const std::string& bytes,
                                         std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
    return count;
}

std::string pluginPath(const char* builtIn, const char* fileName) {
    const char* folder = std::getenv("X9_PLUGIN_DIR");
    return folder ? std::string(folder) + "/" + fileName : builtIn;
}

void printOsCalls() {
    x9host::OsCallCounts counts = x9host::osCallCounts();
    std::printf(" %llu %llu %llu", static_cast<unsigned long long>(counts.reads),
                static_cast<unsigned long long>(counts.seeks),
                static_cast<unsigned long long>(counts.writes));
}

std::size_t driverScan(const std::string& pluginFile, const std::string& path, std::size_t record,
                       const char* driverString) {
    x9host::Plugin plugin(pluginFile);
    std::size_t records = 0;
    x9host::resetOsCallCounts();
    x9bench::driverScan(
        plugin, x9host::textFieldParams(path, static_cast<int32_t>(record), driverString), records);
    return records + 1;
}

std::size_t driverAdds(const std::string& pluginFile, const std::string& path, std::size_t record,
                       const char* text, std::size_t count, const char* driverString) {
    x9host::Plugin plugin(pluginFile);
    std::remove(path.c_str());
    x9host::resetOsCallCounts();
    x9bench::driverAppends(
        plugin, x9host::textFieldParams(path, static_cast<int32_t>(record), driverString), text,
        count);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: next_cost_probe MODE FILE [BYTES|COUNT] [DRIVER_STRING]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const std::size_t number = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    const std::string dos = pluginPath(X9DOSX_PATH, "X9DOSX.so");
    const std::string ascii = pluginPath(X9ASCX_PATH, "X9ASCX.so");
    if (mode == "make-binary" || mode == "make-text") {
        (mode == "make-binary" ? makeBinary : makeText)(path, number);
        return 0;
    }
    std::size_t counted = 0;
    bool driver = true;
    if (mode == "dos" || mode == "ascii") {
        const char* driverString = argc > 3 ? argv[3] : "";
        counted = mode == "dos" ? driverScan(dos, path, kBinaryRecord, driverString)
                                : driverScan(ascii, path, kTextRecord, driverString);
    } else if (mode == "dos-add" || mode == "ascii-add" || mode == "ascii-add-exact") {
        const char* driverString = argc > 4 ? argv[4] : "";
        if (mode == "dos-add")
            counted = driverAdds(dos, path, kBinaryRecord, kBinaryAppend, number, driverString);
        else if (mode == "ascii-add")
            counted = driverAdds(ascii, path, kTextRecord, kTextAppend, number, driverString);
        else
            counted =
                driverAdds(ascii, path, sizeof kTextExact - 1, kTextExact, number, driverString);
    } else if (mode == "fread") {
        driver = false;
        std::FILE* in = std::fopen(path.c_str(), "rb");
        counted = freadLoop(in);
        std::fclose(in);
    } else if (mode == "getline") {
        driver = false;
        std::ifstream in(path, std::ios::binary);
        counted = getlineLoop(in);
    } else if (mode.starts_with("fwrite-")) {
        driver = false;
        const bool binary = mode.starts_with("fwrite-binary");
        std::string bytes = binary                                  ? std::string(kBinaryAppend)
                            : mode.starts_with("fwrite-text-exact") ? kTextExact
                                                                    : kTextAppend;
        if (binary)
            bytes.resize(kBinaryRecord, ' ');
        else
            bytes += "\r\n";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        counted = fwriteLoop(out, bytes, number);
        // The drivers' Close commits the file to the disk: "-commit" does
        // the same, for a baseline that ends as they do.
        if (mode.ends_with("-commit")) fsync(fileno(out));
        std::fclose(out);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("%zu", counted);
    if (driver) printOsCalls();
    std::printf("\n");
    return 0;
}
