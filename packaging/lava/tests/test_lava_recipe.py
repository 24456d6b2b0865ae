"""The shipped LAVA recipe: the jobs pass LAVA's own job schema, the device
dictionary's flasher command loads a simulated board as LAVA runs it (no
shell, {PRIMARY} replaced by the downloaded file's name, in the download
folder), and vrx_lava_results.py turns vrxload's events into test cases with
the run's own exit status. VRXLOAD_PROGRAM and VRX_BOARD_SIM name the
programs (the build's)."""
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile

import jinja2
import pytest
import yaml
from lava_common.schemas import validate
from voluptuous import Invalid

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = os.path.dirname(HERE)
RESULTS = os.path.join(RECIPE, "vrx_lava_results.py")


def job(name):
    with open(os.path.join(RECIPE, name), encoding="utf-8") as f:
        return yaml.safe_load(f)


@pytest.mark.parametrize("name", ["job.yaml", "rack-job.yaml"])
def test_the_job_passes_lavas_schema(name):
    validate(job(name), strict=True)


def test_the_schema_check_refuses_a_broken_flasher_deploy():
    broken = job("job.yaml")
    del broken["actions"][0]["deploy"]["images"]
    with pytest.raises(Invalid):
        validate(broken, strict=True)


def flasher_commands():
    with open(os.path.join(RECIPE, "device-dictionary.jinja2"), encoding="utf-8") as f:
        return jinja2.Environment().from_string(f.read()).module.flasher_deploy_commands


def test_the_flasher_command_is_a_bounded_json_run():
    [command] = flasher_commands()
    args = shlex.split(command)
    assert args[:5] == ["vrxload", "--json", "--yes", "--wait", "30"]
    assert "--port" in args and "{PRIMARY}" in command


class Board:
    """A simulated board on a pseudo-terminal; ended with the test."""

    def __init__(self, folder, *options):
        self.sim = subprocess.Popen(
            [os.environ["VRX_BOARD_SIM"], "--link", os.path.join(folder, "board"), *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.device = self.sim.stdout.readline().strip()
        assert self.device.startswith("/dev/"), self.device

    def stop(self):
        self.sim.terminate()
        try:
            self.sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            self.sim.wait()
        self.sim.stdout.close()


@pytest.fixture
def site():
    """The worker's side: the INI file the board's line uses, the job's
    download folder with the primary image, and lava-test-case recording
    its calls; all in a folder removed after the test."""
    with tempfile.TemporaryDirectory(prefix="vrx-lava-") as folder:
        yield make_site(pathlib.Path(folder))


def make_site(tmp_path):
    for name, size in [("secondary.bin", 3000), ("uboot.ubt", 4000),
                       ("rootfs.ubt", 5000), ("kernel.bin", 4000)]:
        (tmp_path / name).write_bytes(bytes(i * 3 % 256 for i in range(size)))
    (tmp_path / "line3.INI").write_text(
        "[BINFILES]\nPRIMARY=none.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
        "[IMGFILES]\nUBOOT=uboot.ubt,0x80100000\nROOTFS=rootfs.ubt,0x80800000\n"
        "KERNEL=kernel.bin,0x83000000\n", encoding="ascii")
    downloads = tmp_path / "deploy-flasher"
    downloads.mkdir()
    (downloads / "primary.bin").write_bytes(bytes(i * 7 % 256 for i in range(2000)))
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    os.symlink(os.environ["VRXLOAD_PROGRAM"], bin_dir / "vrxload")
    calls = tmp_path / "test-cases"
    (bin_dir / "lava-test-case").write_text(
        f'#!/bin/sh\necho "$*" >> {calls}\n', encoding="ascii")
    (bin_dir / "lava-test-case").chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
    return tmp_path, downloads, env, calls


def run_flasher(site, board, wait):
    """The device dictionary's command as LAVA's flasher deploy runs it,
    with this site's port and INI file (and a silent board's wait short)."""
    folder, downloads, env, _ = site
    [command] = flasher_commands()
    command = command.replace("{PRIMARY}", "primary.bin")
    args = shlex.split(command)
    args[args.index("--port") + 1] = board.device
    args[args.index("--ini") + 1] = str(folder / "line3.INI")
    args[args.index("--wait") + 1] = wait
    return subprocess.run(args, cwd=downloads, env=env, capture_output=True, text=True,
                          timeout=120, check=False)


def results(site, events):
    folder, _, env, calls = site
    (folder / "events.jsonl").write_text(events, encoding="utf-8")
    run = subprocess.run([sys.executable, RESULTS, str(folder / "events.jsonl")], env=env,
                         capture_output=True, text=True, timeout=60, check=False)
    cases = calls.read_text(encoding="ascii").splitlines() if calls.exists() else []
    return run, cases


@pytest.mark.parametrize("options, wait, status, result", [
    ((), "30", 0, "pass"),
    (("--silent-at", "boot-id"), "1", 1, "fail"),
])
def test_the_flasher_command_loads_the_board_and_its_events_become_results(
        site, options, wait, status, result):
    board = Board(str(site[0]), *options)
    try:
        load = run_flasher(site, board, wait)
    finally:
        board.stop()
    assert load.returncode == status, load.stderr
    run, cases = results(site, load.stdout)
    assert run.returncode == status, run.stderr
    assert cases == [f"vrx-load-board-1 --result {result}", f"vrx-load --result {result}"]


@pytest.mark.parametrize("events, status, cases", [
    # vrxload killed: no end event, the run failed whatever the boards said.
    ('{"event":"outcome","board":1,"port":"p","ok":true,"kind":"done","cause":""}\n',
     1, ["vrx-load-board-1 --result pass", "vrx-load --result fail"]),
    ("vrxload: no JSON at all\n", 1, ["vrx-load --result fail"]),
    # A refused run (exit 2) keeps its status.
    ('{"event":"end","exit":2,"schema":1}\n', 2, ["vrx-load --result fail"]),
])
def test_results_keep_the_runs_status(site, events, status, cases):
    run, recorded = results(site, events)
    assert run.returncode == status
    assert recorded == cases
