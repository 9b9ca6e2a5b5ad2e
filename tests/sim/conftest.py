import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import simlib  # noqa: E402


@pytest.fixture
def scn(tmp_path):
    """A fresh simulated appliance for one test."""
    return simlib.Scenario(tmp_path)


@pytest.fixture
def updater():
    return simlib.binary("updater/updater")
