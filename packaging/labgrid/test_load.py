"""Loads the board of env.yaml's target main through labgrid's pytest plugin:
    pytest --lg-env env.yaml test_load.py"""


def test_load(target):
    loader = target.get_driver("VrxloadDriver")
    outcome = loader.load()
    assert outcome["ok"], outcome
