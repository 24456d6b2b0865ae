"""labgrid driver for the VRX5520 boot loader: loads a board through vrxload.

Bind it to the board's serial port: any SerialPort (RawSerialPort for a
device node, USBSerialPort for an adapter matched by udev) or a
NetworkSerialPort (ser2net on an exporter, protocol "rfc2217" or "raw",
reached through LG_PROXY when that is set, as labgrid's own drivers do). Import
this file from the environment:

    imports:
      - /usr/share/vrx5520-loader/labgrid/vrxload_driver.py
    targets:
      main:
        resources:
          USBSerialPort:
            match: {ID_SERIAL_SHORT: A10K2Q7Z}
        drivers:
          VrxloadDriver: {ini: /srv/vrx/VRX5520_Loader.INI, commands: [primary, urk], wait: 30}

env.yaml and test_load.py beside this file are a complete example against
the simulated board (vrx-board-sim).

Attributes: ini (an INI file; relative to the environment file's folder),
commands (vrxload's commands, default [primary]), wait (vrxload's --wait, each
single wait of the run), timeout (the whole run, in seconds: past it vrxload is
ended and the load fails), image (a key of the environment's images: the
primary executable, slot 0).

load() runs "vrxload --json" with the port the resource names and returns the
run's outcome event (a dict). A board that failed raises labgrid's
ExecutionError naming the outcome's kind and cause; input vrxload refuses
before it opens the port (exit status 2) raises InvalidConfigError.

vrxload needs the port to itself. A console driver of the same target that
is active on the same port (SerialDriver, and the ShellDriver above it) is
deactivated for the load and activated again afterwards.
"""
import json
import subprocess

import attr

from labgrid.binding import BindingState
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.exceptions import InvalidConfigError
from labgrid.factory import target_factory
from labgrid.protocol import BootstrapProtocol
from labgrid.resource import SerialPort
from labgrid.step import step
from labgrid.util.proxy import proxymanager

# The boot ROM talks at this rate only; vrxload sets it on the line itself.
BOOT_ROM_SPEED = 115200
EXIT_REFUSED = 2
URL_SCHEMES = {"rfc2217": "rfc2217", "raw": "socket"}
# How long an ended run may take to close its port before it is killed.
END_GRACE_S = 5


def port_of(resource):
    """The --port vrxload takes for a bound serial port resource."""
    if resource.speed != BOOT_ROM_SPEED:
        raise InvalidConfigError(
            f"the VRX5520 boot ROM talks at {BOOT_ROM_SPEED} baud, not {resource.speed}")
    if isinstance(resource, SerialPort):
        return resource.port
    scheme = URL_SCHEMES.get(resource.protocol)
    if scheme is None:
        raise InvalidConfigError(f"vrxload speaks rfc2217 or raw, not {resource.protocol}")
    host, port = proxymanager.get_host_and_port(resource)
    return f"{scheme}://{host}:{port}"


def read_events(text):
    """The JSON events of a vrxload --json run, one object a line."""
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def run_bounded(args, timeout):
    """Runs args to its end or for timeout seconds; returns (exit status,
    stdout, stderr), the status None when the run was ended for its time."""
    with subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as run:
        try:
            out, err = run.communicate(timeout=timeout)
            return run.returncode, out, err
        except subprocess.TimeoutExpired:
            # SIGTERM first: vrxload closes the port and lets its lock go.
            run.terminate()
            try:
                out, err = run.communicate(timeout=END_GRACE_S)
            except subprocess.TimeoutExpired:
                run.kill()
                out, err = run.communicate()
            return None, out, err


def positive(instance, attribute, value):
    if value <= 0:
        raise ValueError(f"{attribute.name} must be above 0, not {value}")


@target_factory.reg_driver
@attr.s(eq=False)
class VrxloadDriver(Driver, BootstrapProtocol):
    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    ini = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    commands = attr.ib(default=attr.Factory(lambda: ["primary"]),
                       validator=attr.validators.instance_of(list))
    wait = attr.ib(default=10, validator=attr.validators.instance_of(int))
    timeout = attr.ib(default=600.0, converter=float, validator=positive)
    image = attr.ib(default=None)

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.tool = "vrxload"
        if self.target.env:
            self.tool = self.target.env.config.get_tool("vrxload") or "vrxload"

    def on_activate(self):
        pass

    def on_deactivate(self):
        pass

    def command(self, filename=None):
        """The vrxload command line a load runs."""
        args = [self.tool, "--json", "--yes", "--wait", str(self.wait), "--port",
                port_of(self.port)]
        if self.ini:
            ini = self.ini
            if self.target.env:
                ini = self.target.env.config.resolve_path(ini)
            args += ["--ini", ini]
        if filename:
            args += ["--slot", f"0={filename}"]
        return args + list(self.commands)

    def _port_holders(self):
        """The other drivers active on this driver's port."""
        return [c for c in self.port.clients
                if c is not self and c.state is BindingState.active]

    def _run(self, args):
        holders = self._port_holders()
        # Deactivating a console deactivates what runs on it too; every
        # driver active before the load is active again after it.
        was_active = [d for d in self.target.drivers if d.state is BindingState.active]
        for holder in holders:
            self.target.deactivate(holder)
        try:
            return run_bounded(args, self.timeout)
        finally:
            for driver in was_active:
                self.target.activate(driver)

    @Driver.check_active
    @step(args=["filename"], result=True)
    def load(self, filename=None):
        """Runs the commands on the board; filename, when given, is the
        primary executable (slot 0). Returns the outcome event."""
        if filename is None and self.image is not None:
            filename = self.target.env.config.get_image_path(self.image)
        status, out, err_text = self._run(self.command(filename))
        err = err_text.splitlines()
        if status is None:
            raise ExecutionError(
                f"vrxload did not end within {self.timeout:g} s and was ended",
                stdout=out.splitlines(), stderr=err)
        try:
            events = read_events(out)
        except ValueError as error:
            raise ExecutionError(f"vrxload wrote no JSON: {error}", stderr=err) from error
        outcome = next((e for e in events if e.get("event") == "outcome"), None)
        if status == EXIT_REFUSED and (outcome is None or outcome["kind"] == "refused"):
            raise InvalidConfigError(err[-1] if err else "vrxload refused the run")
        if outcome is None:
            raise ExecutionError(f"vrxload ended with {status} and no outcome", stderr=err)
        if not outcome["ok"]:
            raise ExecutionError(
                f"{outcome['port']}: {outcome['kind']}: {outcome['cause']}",
                stdout=out.splitlines(), stderr=err)
        return outcome
