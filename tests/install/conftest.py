import os
from pathlib import Path

import pytest

SRC = Path(os.environ.get("KEST_SRC", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("KEST_BUILD", SRC / "build"))


@pytest.fixture(scope="session")
def build():
    if not (BUILD / "CMakeCache.txt").exists():
        pytest.fail(f"no build in {BUILD}")
    return BUILD
