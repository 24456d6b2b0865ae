// Sequential Next scan of a 64 MiB text file (CR LF lines of 20 to 120
// bytes) through the text plug-in with a 256-byte record, (a) with an
// exclusive open's defaults and (b) with FILEBUFFERS=128, against a
// std::getline loop and a memchr line-splitting loop over the same file;
// then appends per second against a plain fwrite loop of the same lines.
// Each figure is the fastest of a few runs, the runs taking turns.
//   driver_text_scan_bench [FOLDER]   (default: the system's temporary folder)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver_bench_calls.h"

namespace {

// Record width in bytes: memchrScan pads each line to it with spaces, and the text plug-in is
// opened with the same width.
constexpr std::size_t kRecord = 256;
// 64u << 20 is 67,108,864 bytes. makeFile stops after the first line that reaches or passes it, so
// the file ends slightly past that size.
constexpr std::size_t kFileBytes = 64u << 20;
constexpr std::size_t kAppends = 200000;
// Each fread asks for 65,536 bytes. The chunk is kRecord bytes longer because a carried-over
// partial line (at most 121 bytes here) sits in front of the new data.
constexpr std::size_t kChunk = 1 << 16;

using x9bench::Clock;
using x9bench::secondsSince;

std::size_t makeFile(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The fixed seed makes every run write the same lines, so line counts and timings compare
    // across runs.
    std::mt19937 random(64);
    std::string line;
    std::size_t bytes = 0, lines = 0;
    while (bytes < kFileBytes) {
        // random() % 101 gives 0 to 100, so lines have 20 to 120 letters; with CR LF they are 22
        // to 122 bytes.
        std::size_t length = 20 + random() % 101;
        line.assign(length, ' ');
        for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + random() % 26);
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
        bytes += line.size();
        ++lines;
    }
    std::fclose(out);
    // main compares every scan's count with this number.
    return lines;
}

double getlineScan(const std::string& path, std::size_t& lines) {
    // In binary mode getline splits at LF only, so each CR stays in the line. The count equals the
    // number of LFs, because the file ends with one.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    lines = 0;
    auto start = Clock::now();
    while (std::getline(in, line)) ++lines;
    return secondsSince(start);
}

// Splits the file at each LF with memchr, copying each line into a record
// as a line reader must.
double memchrScan(const std::string& path, std::size_t& lines) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<char> chunk(kChunk + kRecord);
    char record[kRecord];
    std::size_t kept = 0;
    lines = 0;
    auto start = Clock::now();
    for (;;) {
        // New data lands after the kept tail, so a line split across two reads is seen whole.
        std::size_t got = std::fread(chunk.data() + kept, 1, kChunk, in);
        std::size_t end = kept + got;
        char* at = chunk.data();
        char* stop = chunk.data() + end;
        while (char* lf =
                   static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)))) {
            // The length includes the CR and is capped at kRecord. For example, 57 letters plus CR
            // copy 58 bytes, and 198 spaces fill the rest.
            std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(lf - at), kRecord);
            std::memcpy(record, at, length);
            std::memset(record + length, ' ', kRecord - length);
            ++lines;
            at = lf + 1;
        }
        // Whatever follows the last LF is moved to the front and finished by the next read.
        kept = static_cast<std::size_t>(stop - at);
        std::memmove(chunk.data(), at, kept);
        // This break comes after the split loop so the last buffer is still processed. Because the
        // file ends in LF, nothing is left over at that point.
        if (got == 0) break;
    }
    double seconds = secondsSince(start);
    std::fclose(in);
    return seconds + (record[0] == 1 ? 1e-9 : 0);  // keeps the copies alive
}

double fwriteAppends(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const char line[] = "an appended line of some sixty bytes, cut at its last letter\r\n";
    auto start = Clock::now();
    // sizeof line - 1 leaves out the terminating NUL, so only the text and CR LF are written.
    for (std::size_t i = 0; i < kAppends; ++i) std::fwrite(line, 1, sizeof line - 1, out);
    // Flushing inside the timed span makes the buffered bytes count towards the fwrite figure.
    std::fflush(out);
    double seconds = secondsSince(start);
    std::fclose(out);
    return seconds;
}

void report(const char* what, std::size_t count, double seconds, double getlinePerSecond,
            double memchrPerSecond) {
    // The ratios divide rates. For example, 2,000,000 lines/s against a getline rate of 1,000,000
    // prints 2.00x.
    double perSecond = count / seconds;
    std::printf("%-34s %9zu in %7.3f s  %12.0f /s  getline %.2fx", what, count, seconds, perSecond,
                perSecond / getlinePerSecond);
    // The memchr ratio is printed only when a memchr rate is given.
    if (memchrPerSecond > 0) std::printf("  memchr %.2fx", perSecond / memchrPerSecond);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    std::string data = (folder / "x9_driver_text_scan.txt").string();
    std::string appends = (folder / "x9_driver_text_appends.txt").string();
    std::size_t made = makeFile(data);
    x9host::Plugin plugin(X9ASCX_PATH);

    std::size_t count = 0, memchrCount = 0, exclusiveCount = 0, bufferedCount = 0;
    getlineScan(data, count);  // warms the page cache for every run below
    // The driver string is appended to the plug-in's parameters; an empty one leaves the exclusive
    // open's defaults.
    auto scan = [&](const char* driver, std::size_t& records) {
        return x9bench::driverScan(plugin, x9host::textFieldParams(data, kRecord, driver), records);
    };
    // The four results come back in the order of the lambdas, bound to g, m, a and b.
    auto [g, m, a, b] = x9bench::fastestInTurns<4>({
        [&] { return getlineScan(data, count); },
        [&] { return memchrScan(data, memchrCount); },
        [&] { return scan("", exclusiveCount); },
        [&] { return scan("/FILEBUFFERS=128", bufferedCount); },
    });
    double getlinePerSecond = count / g;
    double memchrPerSecond = memchrCount / m;
    report("std::getline loop (baseline)", count, g, getlinePerSecond, memchrPerSecond);
    report("memchr loop (baseline)", memchrCount, m, getlinePerSecond, memchrPerSecond);
    report("Next scan, exclusive defaults", exclusiveCount, a, getlinePerSecond, memchrPerSecond);
    report("Next scan, FILEBUFFERS=128", bufferedCount, b, getlinePerSecond, memchrPerSecond);
    // Every method must find exactly the lines makeFile wrote.
    for (std::size_t counted : {count, memchrCount, exclusiveCount, bufferedCount})
        if (counted != made) std::printf("line count differs: %zu, file has %zu\n", counted, made);
    std::printf("target for FILEBUFFERS=128: at least 1.00x getline\n");

    auto [plainAppends, added] = x9bench::fastestInTurns<2>({
        [&] { return fwriteAppends(appends); },
        [&] {
            // fwriteAppends truncates with "wb", but the Add run would grow an existing file, so
            // the file is removed before each Add run.
            std::filesystem::remove(appends);
            return x9bench::driverAppends(
                plugin, x9host::textFieldParams(appends, kRecord, ""),
                "an appended line of some sixty bytes, cut at its last letter", kAppends);
        },
    });
    double plainPerSecond = kAppends / plainAppends;
    std::printf("%-34s %9zu in %7.3f s  %12.0f /s\n", "fwrite appends (baseline)", kAppends,
                plainAppends, plainPerSecond);
    std::printf("%-34s %9zu in %7.3f s  %12.0f /s  fwrite %.2fx\n", "Add, exclusive defaults",
                kAppends, added, kAppends / added, (kAppends / added) / plainPerSecond);

    // Both work files are removed so repeated runs do not fill the folder.
    std::filesystem::remove(data);
    std::filesystem::remove(appends);
    return 0;
}
