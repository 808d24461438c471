"""Shared pytest set-up. Helpers the tests import live in support.py."""

import pathlib

import morvex
from morvex import _morvex


def pytest_report_header() -> str:
    # Tests run against an installed build (the venv's, or a wheel's in a
    # fresh venv); name which one, so a report shows what was tested.
    where = pathlib.Path(_morvex.__file__).parent
    return f"morvex {morvex.__version__} from {where}"
