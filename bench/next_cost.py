#!/usr/bin/env python3
"""What a Next and an Add of both plug-ins cost against the C library.

    next_cost.py PROBE STAGES_SCRIPT WORK_FOLDER

Run by bench/next_cost.sh, which builds the probe. Every job is a process of
its own (next_cost_probe), so that its CPU time (user + system) comes from
the OS and its instructions from callgrind. Prints:

  1. CPU time of a Next scan of a file (100 MB by default) at an exclusive
     open's defaults and with FILEBUFFERS=128, and of the same scan as a
     user runs it (x9rec: open 0x12, setfirst, scan), against an fread loop of
     100-byte records (binary driver) and a std::getline loop (text driver)
     over the same file: the runs take turns, each figure is the median of
     its runs, and the ratio is the job's CPU time over the baseline's
     (1.00x or less: the job costs no more than the baseline; speed is its
     inverse).
  2. OS reads, seeks and writes per MiB: the drivers' from the host
     stand-in's counters, the baselines' from strace -c when it is present.
  3. Instructions per call under callgrind (8 MiB files), split into the
     stages of a call.
  4. The same for appends at an exclusive open's defaults and with
     FILEBUFFERS=4 and 8 (2 and 4 KiB windows; 4 KiB is fwrite's buffer
     size) against fwrite; for the text driver a line of some sixty bytes
     in a 256-byte blank-padded record (CLIP cuts it) and a record of 86
     bytes that is exactly its line (nothing to cut), each against fwrite of
     the same bytes. The drivers' Close commits the file to the disk
     (fsync), which fwrite and fclose do not: a second baseline does, for the
     OS's share of the same end.

Settings from the environment: NEXT_COST_MB (scan file size in MB, 100),
NEXT_COST_RUNS (runs per job, 5), NEXT_COST_APPENDS (appends per run,
1,000,000), NEXT_COST_CALLGRIND_MB (8), NEXT_COST_SKIP_CALLGRIND=1,
X9_PLUGIN_DIR (the plug-ins of another build).
"""
import os
import shutil
import statistics
import subprocess
import sys

PROBE, STAGES, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
X9REC = os.environ.get("X9REC", os.path.join(os.path.dirname(PROBE), "..", "bin", "x9rec"))
MB = int(os.environ.get("NEXT_COST_MB", "100"))
RUNS = int(os.environ.get("NEXT_COST_RUNS", "5"))
APPENDS = int(os.environ.get("NEXT_COST_APPENDS", "1000000"))
CALLGRIND_MB = int(os.environ.get("NEXT_COST_CALLGRIND_MB", "8"))
SKIP_CALLGRIND = os.environ.get("NEXT_COST_SKIP_CALLGRIND") == "1"
FB128 = "/FILEBUFFERS=128"
# FILEBUFFERS counts 512-byte units: 4 is a 2 KiB window, 8 a 4 KiB one, the
# size of fwrite's buffer.
FB4 = "/FILEBUFFERS=4"
FB8 = "/FILEBUFFERS=8"


def probe(*args):
    return [PROBE] + [str(a) for a in args]


def x9rec_scan(driver, path, fields):
    """x9rec reading a script of open 0x12, setfirst and scan: the scan as a
    user runs it, with the host's share of every call."""
    script = os.path.join(WORK, "scan-%s.x9rec" % driver)
    with open(script, "w") as out:
        out.write("decl file=%s fields=%s\nopen 0x12\nsetfirst\nscan\n" % (path, fields))
    return ["sh", "-c", 'exec "$0" "$1" < "$2"', X9REC, driver, script]


def run(command):
    """Runs a job; answers its CPU seconds and the numbers it printed."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.stdout.close()
    if status != 0:
        sys.exit("failed: %s" % " ".join(command))
    words = out.split()
    numbers = [int(x) for x in words] if all(x.isdigit() for x in words) else []
    return (usage.ru_utime, usage.ru_stime), numbers


def taking_turns(jobs):
    """jobs: name -> command. Each round runs every job once. Answers the
    medians of CPU, user and system time, and what each job printed."""
    times = {name: [] for name in jobs}
    printed = {}
    for _ in range(RUNS):
        for name, command in jobs.items():
            (user, system), numbers = run(command)
            times[name].append((user + system, user, system))
            printed[name] = numbers
    return {name: tuple(statistics.median(run[i] for run in t) for i in range(3))
            for name, t in times.items()}, printed


def strace_counts(command):
    if not shutil.which("strace"):
        return None
    out = os.path.join(WORK, "strace.out")
    subprocess.run(["strace", "-f", "-c", "-e", "trace=read,lseek,write", "-o", out] + command,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    counts = {"read": 0, "lseek": 0, "write": 0}
    with open(out) as lines:
        for line in lines:
            fields = line.split()
            if fields and fields[-1] in counts and fields[0][0].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts["read"], counts["lseek"], counts["write"]


def time_table(title, rows, jobs, mib):
    medians, printed = taking_turns(jobs)
    print(title)
    print("%-34s %8s %7s %8s %7s %8s %9s %9s %10s" % (
        "job", "CPU s", "ratio", "user s", "ratio", "system s", "reads/MiB", "seeks/MiB",
        "writes/MiB"))
    for name, baseline in rows:
        (cpu, user, system), base = medians[name], medians[baseline]
        # The probe's driver jobs print the host stand-in's counts; for the
        # baselines and x9rec they come from strace.
        numbers = printed[name][1:] if len(printed[name]) > 1 else strace_counts(jobs[name])
        calls = ("%9.1f %9.1f %10.1f" % tuple(n / mib for n in numbers)) if numbers else \
            "%9s %9s %10s" % ("n/a", "n/a", "n/a")
        user_ratio = "%6.2fx" % (user / base[1]) if base[1] > 0 else "%7s" % "n/a"
        print("%-34s %8.3f %6.2fx %8.3f %s %8.3f %s" % (
            name, cpu, cpu / base[0], user, user_ratio, system, calls))
    print("(median of %d runs taking turns; ratio = the job's time / its baseline's: 1.00x or "
          "less meets it; user time is the program's own work, system time the OS's)" % RUNS)
    print()


def callgrind(command, collect, name):
    out = os.path.join(WORK, "callgrind." + name)
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                             "--toggle-collect=" + collect, "--dump-instr=yes",
                             "--compress-strings=no", "--compress-pos=no"] + command,
                            capture_output=True, text=True, check=True)
    calls = int(result.stdout.split()[0])
    total = 0
    with open(out) as lines:
        for line in lines:
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
                break
    return calls, total, out


def stages(out, calls):
    text = subprocess.run([sys.executable, STAGES, out, str(calls)], capture_output=True,
                          text=True, check=True).stdout
    return [float(line.split()[1]) for line in text.splitlines()]


def instruction_table(title, unit, baselines, drivers):
    """baselines: name -> (command, collect); drivers: (name, baseline, command, collect)."""
    per_record = {}
    for name, (command, collect) in baselines.items():
        calls, total, _ = callgrind(command, collect, name.split()[0])
        per_record[name] = total / calls
    print(title)
    print("%-30s %9s %-24s %10s %7s | %8s %8s %8s %8s %8s" % (
        "driver", unit, "baseline", "per record", "ratio", "dispatch", "prologue", "record",
        "window", "epilogue"))
    for name, baseline, command, collect in drivers:
        calls, total, out = callgrind(command, collect, name.replace(" ", "_").replace("/", ""))
        per_call = total / calls
        split = " ".join("%8.1f" % s for s in stages(out, calls))
        print("%-30s %9.1f %-24s %10.1f %6.2fx | %s" % (name, per_call, baseline,
                                                       per_record[baseline],
                                                       per_record[baseline] / per_call, split))
    print("(ratio = the baseline's instructions per record / the driver's per call; "
          "1.00x or more meets it)")
    print()


def main():
    binary = os.path.join(WORK, "records.dat")
    text = os.path.join(WORK, "lines.txt")
    added = os.path.join(WORK, "appends.out")
    subprocess.run(probe("make-binary", binary, MB * 1000 * 1000), check=True)
    subprocess.run(probe("make-text", text, MB * 1000 * 1000), check=True)
    scan_mib = MB * 1000 * 1000 / (1 << 20)
    time_table("Scan of %d MB, CPU time as whole processes" % MB, [
        ("fread, 100-byte records", "fread, 100-byte records"),
        ("DOS, mode 0x12 defaults", "fread, 100-byte records"),
        ("DOS, FILEBUFFERS=128", "fread, 100-byte records"),
        ("x9rec DOS scan, defaults", "fread, 100-byte records"),
        ("std::getline", "std::getline"),
        ("ASCII, mode 0x12 defaults", "std::getline"),
        ("ASCII, FILEBUFFERS=128", "std::getline"),
        ("x9rec ASCII scan, defaults", "std::getline"),
    ], {
        "fread, 100-byte records": probe("fread", binary),
        "DOS, mode 0x12 defaults": probe("dos", binary, ""),
        "DOS, FILEBUFFERS=128": probe("dos", binary, FB128),
        "std::getline": probe("getline", text),
        "ASCII, mode 0x12 defaults": probe("ascii", text, ""),
        "ASCII, FILEBUFFERS=128": probe("ascii", text, FB128),
        "x9rec DOS scan, defaults": x9rec_scan("DOS", binary, "18:100"),
        "x9rec ASCII scan, defaults": x9rec_scan("ASCII", text, "18:256"),
    }, scan_mib)
    os.remove(binary)
    os.remove(text)

    binary_mib = APPENDS * 100 / (1 << 20)
    text_mib = APPENDS * 62 / (1 << 20)
    for title, rows, jobs, mib in [
        ("%d appends of 100-byte records, CPU time as whole processes" % APPENDS, [
            ("fwrite, 100-byte records", "fwrite, 100-byte records"),
            ("fwrite, then a commit", "fwrite, 100-byte records"),
            ("DOS Add, mode 0x12 defaults", "fwrite, 100-byte records"),
            ("DOS Add, FILEBUFFERS=4", "fwrite, 100-byte records"),
            ("DOS Add, FILEBUFFERS=8", "fwrite, 100-byte records"),
        ], {
            "fwrite, 100-byte records": probe("fwrite-binary", added, APPENDS),
            "fwrite, then a commit": probe("fwrite-binary-commit", added, APPENDS),
            "DOS Add, mode 0x12 defaults": probe("dos-add", added, APPENDS, ""),
            "DOS Add, FILEBUFFERS=4": probe("dos-add", added, APPENDS, FB4),
            "DOS Add, FILEBUFFERS=8": probe("dos-add", added, APPENDS, FB8),
        }, binary_mib),
        ("%d appends of 62-byte lines, CPU time as whole processes" % APPENDS, [
            ("fwrite, the same lines", "fwrite, the same lines"),
            ("fwrite of the lines, then a commit", "fwrite, the same lines"),
            ("ASCII Add, mode 0x12 defaults", "fwrite, the same lines"),
            ("ASCII Add, FILEBUFFERS=4", "fwrite, the same lines"),
            ("ASCII Add, FILEBUFFERS=8", "fwrite, the same lines"),
        ], {
            "fwrite, the same lines": probe("fwrite-text", added, APPENDS),
            "fwrite of the lines, then a commit": probe("fwrite-text-commit", added, APPENDS),
            "ASCII Add, mode 0x12 defaults": probe("ascii-add", added, APPENDS, ""),
            "ASCII Add, FILEBUFFERS=4": probe("ascii-add", added, APPENDS, FB4),
            "ASCII Add, FILEBUFFERS=8": probe("ascii-add", added, APPENDS, FB8),
        }, text_mib),
        ("%d appends of 86-byte records that are their lines (88 bytes with the terminator), "
         "CPU time as whole processes" % APPENDS, [
            ("fwrite, the same lines", "fwrite, the same lines"),
            ("ASCII Add, mode 0x12 defaults", "fwrite, the same lines"),
            ("ASCII Add, FILEBUFFERS=4", "fwrite, the same lines"),
        ], {
            "fwrite, the same lines": probe("fwrite-text-exact", added, APPENDS),
            "ASCII Add, mode 0x12 defaults": probe("ascii-add-exact", added, APPENDS, ""),
            "ASCII Add, FILEBUFFERS=4": probe("ascii-add-exact", added, APPENDS, FB4),
        }, APPENDS * 88 / (1 << 20)),
    ]:
        time_table(title, rows, jobs, mib)
    os.remove(added)

    if SKIP_CALLGRIND:
        return
    if not shutil.which("valgrind"):
        print("valgrind is missing: no instruction counts")
        return
    subprocess.run(probe("make-binary", binary, CALLGRIND_MB << 20), check=True)
    subprocess.run(probe("make-text", text, CALLGRIND_MB << 20), check=True)
    instruction_table("Instructions per Next (callgrind, %d MiB files)" % CALLGRIND_MB, "per Next", {
        "fread": (probe("fread", binary), "*freadLoop*"),
        "std::getline": (probe("getline", text), "*getlineLoop*"),
    }, [
        ("DOS, mode 0x12 defaults", "fread", probe("dos", binary, ""), "DOS"),
        ("DOS, FILEBUFFERS=128", "fread", probe("dos", binary, FB128), "DOS"),
        ("ASCII, mode 0x12 defaults", "std::getline", probe("ascii", text, ""), "ASCII"),
        ("ASCII, FILEBUFFERS=128", "std::getline", probe("ascii", text, FB128), "ASCII"),
    ])
    count = (CALLGRIND_MB << 20) // 100
    instruction_table("Instructions per Add (callgrind, %d appends)" % count, "per Add", {
        "fwrite binary": (probe("fwrite-binary", added, count), "*fwriteLoop*"),
        "fwrite text": (probe("fwrite-text", added, count), "*fwriteLoop*"),
        "fwrite exact": (probe("fwrite-text-exact", added, count), "*fwriteLoop*"),
    }, [
        ("DOS Add, mode 0x12 defaults", "fwrite binary", probe("dos-add", added, count, ""), "DOS"),
        ("DOS Add, FILEBUFFERS=4", "fwrite binary", probe("dos-add", added, count, FB4), "DOS"),
        ("DOS Add, FILEBUFFERS=8", "fwrite binary", probe("dos-add", added, count, FB8), "DOS"),
        ("ASCII Add, mode 0x12 defaults", "fwrite text", probe("ascii-add", added, count, ""),
         "ASCII"),
        ("ASCII Add, FILEBUFFERS=4", "fwrite text", probe("ascii-add", added, count, FB4),
         "ASCII"),
        ("ASCII Add, FILEBUFFERS=8", "fwrite text", probe("ascii-add", added, count, FB8),
         "ASCII"),
        ("ASCII exact Add, defaults", "fwrite exact", probe("ascii-add-exact", added, count, ""),
         "ASCII"),
        ("ASCII exact Add, FILEBUFFERS=4", "fwrite exact",
         probe("ascii-add-exact", added, count, FB4), "ASCII"),
        ("ASCII exact Add, FILEBUFFERS=8", "fwrite exact",
         probe("ascii-add-exact", added, count, FB8), "ASCII"),
    ])


if __name__ == "__main__":
    main()
