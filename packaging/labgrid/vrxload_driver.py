"""labgrid driver for the VRX5520 boot loader: loads a board through vrxload.

Bind it to the board's serial port, a RawSerialPort (a device on this machine)
or a NetworkSerialPort (ser2net on an exporter, protocol "rfc2217" or "raw"),
and import this file from the environment:

    imports:
      - /usr/share/doc/vrx5520-loader/examples/labgrid/vrxload_driver.py
    targets:
      board1:
        resources:
          NetworkSerialPort: {host: rack1, port: 4001, protocol: rfc2217}
        drivers:
          VrxloadDriver: {ini: /srv/vrx/VRX5520_Loader.INI, commands: [primary, urk], wait: 30}

load() runs "vrxload --json" with the port the resource names and returns the
run's outcome event (a dict). A board that failed raises labgrid's
ExecutionError naming the outcome's kind and cause; input vrxload refuses
before it opens the port (exit status 2) raises InvalidConfigError.
"""
import json
import subprocess

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.exceptions import InvalidConfigError
from labgrid.factory import target_factory
from labgrid.protocol import BootstrapProtocol
from labgrid.resource import NetworkSerialPort
from labgrid.step import step

# The boot ROM talks at this rate only; vrxload sets it on the line itself.
BOOT_ROM_SPEED = 115200
EXIT_REFUSED = 2
URL_SCHEMES = {"rfc2217": "rfc2217", "raw": "socket"}


def port_of(resource):
    """The --port vrxload takes for a bound serial port resource."""
    if resource.speed != BOOT_ROM_SPEED:
        raise InvalidConfigError(
            f"the VRX5520 boot ROM talks at {BOOT_ROM_SPEED} baud, not {resource.speed}")
    if isinstance(resource, NetworkSerialPort):
        scheme = URL_SCHEMES.get(resource.protocol)
        if scheme is None:
            raise InvalidConfigError(
                f"vrxload speaks rfc2217 or raw, not {resource.protocol}")
        return f"{scheme}://{resource.host}:{resource.port}"
    return resource.port


def read_events(text):
    """The JSON events of a vrxload --json run, one object a line."""
    return [json.loads(line) for line in text.splitlines() if line.strip()]


@target_factory.reg_driver
@attr.s(eq=False)
class VrxloadDriver(Driver, BootstrapProtocol):
    bindings = {"port": {"RawSerialPort", "NetworkSerialPort"}}

    ini = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    commands = attr.ib(default=attr.Factory(lambda: ["primary"]),
                       validator=attr.validators.instance_of(list))
    wait = attr.ib(default=10, validator=attr.validators.instance_of(int))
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
            args += ["--ini", self.ini]
        if filename:
            args += ["--slot", f"0={filename}"]
        return args + list(self.commands)

    @Driver.check_active
    @step(args=["filename"], result=True)
    def load(self, filename=None):
        """Runs the commands on the board; filename, when given, is the
        primary executable (slot 0). Returns the outcome event."""
        if filename is None and self.image is not None:
            filename = self.target.env.config.get_image_path(self.image)
        args = self.command(filename)
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, check=False)
        err = run.stderr.splitlines()
        try:
            events = read_events(run.stdout)
        except ValueError as error:
            raise ExecutionError(f"vrxload wrote no JSON: {error}", stderr=err) from error
        outcome = next((e for e in events if e.get("event") == "outcome"), None)
        if run.returncode == EXIT_REFUSED and (outcome is None or outcome["kind"] == "refused"):
            raise InvalidConfigError(err[-1] if err else "vrxload refused the run")
        if outcome is None:
            raise ExecutionError(f"vrxload ended with {run.returncode} and no outcome",
                                 stderr=err)
        if not outcome["ok"]:
            raise ExecutionError(
                f"{outcome['port']}: {outcome['kind']}: {outcome['cause']}",
                stdout=run.stdout.splitlines(), stderr=err)
        return outcome
