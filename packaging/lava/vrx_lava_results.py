"""Turns vrxload's --json events into LAVA test cases, in a LAVA test shell
that runs vrxload itself (a rack from a shell on the worker):

    vrxload --json --yes --wait 30 --rack rack1.txt flash > events.jsonl
    python3 /usr/share/vrx5520-loader/lava/vrx_lava_results.py events.jsonl

Each board's outcome becomes "lava-test-case vrx-load-board-N --result pass"
(or fail), after a line naming its port, kind and cause, and the run as a
whole "lava-test-case vrx-load", passed when vrxload's exit status (the "end"
event's "exit") is 0. Exits with that status, so the step fails as the run
failed; with 1, and vrx-load failed, when the events have no end (vrxload was
killed or wrote no JSON)."""
import json
import subprocess
import sys

NO_END = 1


def test_case(name, passed):
    subprocess.run(["lava-test-case", name, "--result", "pass" if passed else "fail"],
                   check=True)


def main(argv):
    if len(argv) != 2:
        print("usage: vrx_lava_results.py EVENTS.jsonl (- for standard input)", file=sys.stderr)
        return 2
    stream = sys.stdin if argv[1] == "-" else open(argv[1], encoding="utf-8")
    status = NO_END
    with stream:
        for line in stream:
            try:
                event = json.loads(line)
            except ValueError:
                continue  # not an event: left for the log
            if event.get("event") == "outcome":
                name = f"vrx-load-board-{event['board']}"
                print(f"{name}: {event['port']}: {event['kind']}: {event['cause']}", flush=True)
                test_case(name, event["ok"])
            elif event.get("event") == "end":
                status = event["exit"]
    test_case("vrx-load", status == 0)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
