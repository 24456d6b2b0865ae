"""The labgrid driver loading a simulated board through each kind of port,
and failing with labgrid's own error when the board answers nothing."""
import pytest

from labgrid.driver.exception import ExecutionError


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
