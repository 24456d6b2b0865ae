"""The boards of env.yaml, started before labgrid reads it and ended after the
run: vrx-board-sim boards on pseudo-terminals (two that answer nothing, one
behind a USB serial adapter as udev would report it), and
ser2net on 127.0.0.1 serving three more of them at the ports env.yaml names,
one board each, so that no load waits for ser2net to let go of the last's.
VRX_BOARD_SIM and VRXLOAD_PROGRAM name the programs (the build's)."""
import os
import socket
import subprocess
import tempfile
import time

import pytest

SER2NET = "/usr/sbin/ser2net"
RFC2217_PORT = 47561  # as env.yaml has them
RAW_PORT = 47562
CONSOLE_PORT = 47563
PATIENCE_S = 10


class Boards:
    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vrx-labgrid-")
        self.processes = []

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def start_sim(self, link, *args):
        sim = subprocess.Popen([os.environ["VRX_BOARD_SIM"], "--link", self.path(link), *args],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(sim)
        device = sim.stdout.readline().strip()
        assert device.startswith("/dev/"), device
        return device

    def start_ser2net(self, rfc2217_device, raw_device, console_device):
        ports = {RFC2217_PORT, RAW_PORT, CONSOLE_PORT}
        for port in ports:
            with socket.socket() as probe:
                # As ser2net binds: a closed connection's TIME_WAIT is no owner.
                probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                probe.bind(("127.0.0.1", port))  # fails at once when the port is taken
        config = self.path("ser2net.yaml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"connection: &rfc2217\n"
                    f"    accepter: telnet(rfc2217),tcp,127.0.0.1,{RFC2217_PORT}\n"
                    f"    connector: serialdev,{rfc2217_device},115200n81,local\n"
                    f"connection: &raw\n"
                    f"    accepter: tcp,127.0.0.1,{RAW_PORT}\n"
                    f"    connector: serialdev,{raw_device},115200n81,local\n"
                    f"connection: &console\n"
                    f"    accepter: telnet(rfc2217),tcp,127.0.0.1,{CONSOLE_PORT}\n"
                    f"    connector: serialdev,{console_device},115200n81,local\n")
        # -n: in the foreground, our child; -u: no UUCP lock files.
        self.processes.append(subprocess.Popen(
            [SER2NET, "-n", "-u", "-c", config, "-P", self.path("ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + PATIENCE_S
        while not listening(ports):
            assert time.monotonic() < deadline, "ser2net did not listen"
            time.sleep(0.02)  # polls a table; waits on no time of its own

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        self.folder.cleanup()


def listening(ports):
    """Whether every port listens on 127.0.0.1, seen without connecting (a
    connection would open the device behind it)."""
    found = set()
    with open("/proc/net/tcp", encoding="ascii") as table:
        for line in table.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A":
                found.add(int(local.split(":")[1], 16))
    return ports <= found


BOARDS = Boards()


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    os.environ["LG_VRX_DIR"] = BOARDS.folder.name
    os.environ["LG_VRXLOAD"] = os.environ["VRXLOAD_PROGRAM"]
    with open(BOARDS.path("primary.bin"), "wb") as f:
        f.write(bytes(i * 7 % 256 for i in range(2000)))
    with open(BOARDS.path("secondary.bin"), "wb") as f:
        f.write(bytes(i * 5 % 256 for i in range(3000)))
    with open(BOARDS.path("loader.ini"), "w", encoding="ascii") as f:
        f.write("[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n")
    try:
        BOARDS.start_sim("board")
        BOARDS.start_sim("silent", "--silent-at", "boot-id")
        BOARDS.start_sim("silent-long", "--silent-at", "boot-id")
        BOARDS.usb_device = BOARDS.start_sim("usb-board")
        BOARDS.start_ser2net(BOARDS.start_sim("rfc2217-board"), BOARDS.start_sim("raw-board"),
                             BOARDS.start_sim("console-board"))
    except BaseException:
        BOARDS.stop()
        raise


USB_SERIAL = "VRXSIM0001"  # as env.yaml matches it


class UdevDevice:
    """A USB serial adapter's tty as pyudev reports it to labgrid, the
    simulated board's pseudo-terminal as its device node: no udev event
    can make a pseudo-terminal look like a USB device."""

    def __init__(self, node, serial, parent=None):
        self.action = "add"
        self.subsystem = "usb" if parent is None else "tty"
        self.device_type = "usb_device" if parent is None else None
        self.device_node = node
        self.sys_path = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4"
        if parent is not None:
            self.sys_path += "/1-4:1.0/ttyUSB7/tty/ttyUSB7"
        self.sys_name = self.sys_path.rsplit("/", 1)[1]
        self.properties = {"SUBSYSTEM": self.subsystem, "ID_SERIAL_SHORT": serial}
        self.attributes = {}
        self.tags = []
        self.parent = parent
        self.ancestors = [parent] if parent is not None else []

    def find_parent(self, subsystem, device_type=None):
        return self.parent

    def __str__(self):
        return f"Device({self.sys_path!r})"


@pytest.fixture
def usb_adapter():
    """The USB adapter's tty appears as labgrid's udev manager sees a device
    plugged in; a USBSerialPort that matches it takes its node as port."""
    from labgrid.resource.udev import UdevManager
    UdevManager.get().queue.put(
        UdevDevice(BOARDS.usb_device, USB_SERIAL, UdevDevice(None, USB_SERIAL)))


def pytest_unconfigure(config):
    BOARDS.stop()
