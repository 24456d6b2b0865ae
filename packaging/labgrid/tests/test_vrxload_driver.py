"""The labgrid driver loading a simulated board through each kind of port
(a device, a USB adapter udev found, RFC 2217 and raw network ports, the
latter through labgrid's proxy), beside a console on the same port, and
failing with labgrid's own error when the board answers nothing or the run
outlasts its time limit."""
import pytest

from labgrid.binding import BindingState
from labgrid.driver.exception import ExecutionError
from labgrid.util import proxy


@pytest.mark.parametrize("target_name", ["local", "rfc2217", "socket"])
def test_loads_the_board_through_each_resource(env, target_name):
    target = env.get_target(target_name)
    driver = target.get_driver("VrxloadDriver")
    outcome = driver.load()
    assert outcome["ok"] is True
    assert outcome["kind"] == "done"
    assert outcome["exit"] == 0
    assert outcome["bytes"] >= 5000


def test_the_port_is_the_resources(env):
    assert env.get_target("rfc2217").get_driver("VrxloadDriver").command()[-3:-1] == [
        "--ini", env.config.data["targets"]["rfc2217"]["drivers"]["VrxloadDriver"]["ini"]]
    ports = {}
    for name in ("local", "rfc2217", "socket"):
        command = env.get_target(name).get_driver("VrxloadDriver").command("p.bin")
        ports[name] = command[command.index("--port") + 1]
        assert command[-3:] == ["--slot", "0=p.bin", "primary"]
    assert ports["local"].endswith("/board")
    assert ports["rfc2217"] == "rfc2217://127.0.0.1:47561"
    assert ports["socket"] == "socket://127.0.0.1:47562"


def test_a_silent_board_fails_with_labgrids_error(env):
    driver = env.get_target("silent").get_driver("VrxloadDriver")
    with pytest.raises(ExecutionError) as failure:
        driver.load()
    assert "timed-out: no boot ID within 2 s" in failure.value.msg
    assert failure.value.msg.endswith("/silent: timed-out: no boot ID within 2 s")


def test_loads_through_a_usb_serial_port(env, usb_adapter):
    driver = env.get_target("usb").get_driver("VrxloadDriver")
    assert driver.command()[driver.command().index("--port") + 1].startswith("/dev/")
    assert driver.load()["ok"] is True


def test_the_network_port_goes_through_labgrids_proxy(env, monkeypatch):
    forwards = []

    def request_forward(proxy, host, port):
        forwards.append((proxy, host, port))
        return 40123

    monkeypatch.setattr(proxy.ProxyManager, "_force_proxy", "gateway")
    monkeypatch.setattr(proxy.sshmanager, "request_forward", request_forward)
    command = env.get_target("rfc2217").get_driver("VrxloadDriver").command()
    assert command[command.index("--port") + 1] == "rfc2217://localhost:40123"
    assert forwards == [("gateway", "127.0.0.1", 47561)]


def test_a_console_on_the_port_gives_it_up_for_the_load(env):
    target = env.get_target("console")
    console = target.get_driver("SerialDriver")
    assert target.get_driver("VrxloadDriver").load()["ok"] is True
    assert console.state is BindingState.active
    assert console.serial.is_open


def test_a_run_past_its_time_limit_is_ended(env):
    driver = env.get_target("bounded").get_driver("VrxloadDriver")
    with pytest.raises(ExecutionError) as failure:
        driver.load()
    assert failure.value.msg == "vrxload did not end within 0.5 s and was ended"
