"""The _morvex module frame: attributes, registrations and argument conversion."""

import pathlib

import pytest
from module_docs import DOCSTRINGS, SIGNATURES

from morvex import _morvex

# Every function the module registers, in registration order.
REGISTERED = [
    "hash_password",
    "extract_salt",
    "encrypt_bytes",
    "decrypt_bytes",
    "encrypt_file",
    "decrypt_file",
]


def test_module_attributes() -> None:
    assert _morvex.__doc__ == (
        "morvex -- custom password hashing and file encryption library"
    )
    assert len(_morvex.__doc__) == 61
    assert _morvex.__version__ == "0.1.0"
    own = [name for name in vars(_morvex) if not name.startswith("__")]
    assert own == REGISTERED


@pytest.mark.parametrize("name", REGISTERED)
def test_signature_line_and_docstring_exact(name: str) -> None:
    doc = DOCSTRINGS[name]
    assert doc.startswith("\n")
    assert doc.endswith("\n")
    assert getattr(_morvex, name).__doc__ == f"{SIGNATURES[name]}\n\n{doc}\n"


def test_encrypt_file_docstring_has_em_dash() -> None:
    assert "\u2014" in DOCSTRINGS["encrypt_file"]


@pytest.mark.parametrize("hash_text", ["$abc$/$x", b"$abc$/$x", bytearray(b"$abc$")])
def test_text_parameters_accept_str_bytes_bytearray(hash_text: object) -> None:
    assert _morvex.extract_salt(hash_text) == "abc"  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "bad",
    [None, pathlib.Path("$abc$"), 3, 1.5, ["$abc$"], memoryview(b"$abc$"), "$\ud800$"],
)
def test_text_parameters_refuse_other_objects(bad: object) -> None:
    with pytest.raises(TypeError):
        _morvex.extract_salt(bad)  # type: ignore[arg-type]


def test_keyword_arguments() -> None:
    assert _morvex.extract_salt(hash="$s$") == "s"
    with pytest.raises(TypeError):
        _morvex.extract_salt(text="$s$")  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        _morvex.extract_salt("$s$", hash="$s$")  # type: ignore[misc]
    with pytest.raises(TypeError):
        _morvex.extract_salt()  # type: ignore[call-arg]
