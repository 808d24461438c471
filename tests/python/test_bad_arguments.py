"""Wrong, out-of-range, empty, huge and unusual arguments for every function.

Each gives its documented exception or its documented result, through the
extension module and through the package, which keeps the extension's argument
rules (its file functions also take path objects).
"""

import errno
import io
import os
import pathlib
import types
from collections.abc import Callable
from typing import Any

import pytest
from support import MIB

import morvex
from morvex import _morvex

MODULES = [_morvex, morvex]
TEXT = "text"  # str, bytes or bytearray
BYTES = "bytes"  # bytes only
INT = "int"  # a signed 32-bit integer
OBJECT = "object"  # the salt: None, or anything that casts to a string

PARAMETERS: dict[str, list[tuple[str, str]]] = {
    "hash_password": [("password", TEXT), ("cost", INT), ("salt", OBJECT)],
    "extract_salt": [("hash", TEXT)],
    "encrypt_bytes": [("data", BYTES), ("password", TEXT), ("cost", INT)],
    "decrypt_bytes": [("data", BYTES), ("password", TEXT)],
    "encrypt_file": [
        ("input_file", TEXT),
        ("output_file", TEXT),
        ("password", TEXT),
        ("cost", INT),
        ("threads", INT),
        ("io_buf_mb", INT),
    ],
    "decrypt_file": [
        ("input_file", TEXT),
        ("output_file", TEXT),
        ("password", TEXT),
        ("threads", INT),
        ("io_buf_mb", INT),
    ],
}
PATH_PARAMETERS = {"input_file", "output_file"}
ENCRYPTERS = {"encrypt_bytes", "encrypt_file"}


def morvex01(module: types.ModuleType) -> dict[str, str]:
    """The keywords that make the module's encryption write the extension's
    container: the package writes the sealed one unless told."""
    return {"format": "morvex01"} if module is morvex else {}


PASSWORD = "password"
SALT = "abcdefghijklmnop"


class Index:
    """An object that converts to an int through __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class FailingIndex:
    def __index__(self) -> int:
        raise ValueError("no integer here")


class OnlyInt:
    """A numeric object with __int__ but no __index__."""

    def __int__(self) -> int:
        return 2


TEXT_MISMATCHES: list[object] = [
    None,
    3,
    1.5,
    ["text"],
    memoryview(b"text"),
    pathlib.Path("text"),
    "lone surrogate \ud800",
    object(),
]
BYTES_MISMATCHES: list[object] = [
    None,
    "data",
    bytearray(b"data"),
    memoryview(b"data"),
    [1, 2],
    3,
]
INT_MISMATCHES: list[object] = [
    None,
    1.5,
    2.0,
    "1",
    2**31,
    -(2**31) - 1,
    2**64,
    Index(2**31),
    FailingIndex(),
    object(),
]
# Anything but None, str, bytes and bytearray fails the salt's cast.
SALT_MISMATCHES: list[object] = [
    0,
    False,
    1.5,
    [],
    memoryview(b"salt"),
    "lone surrogate \ud800",
    object(),
]


@pytest.fixture
def files(tmp_path: pathlib.Path) -> types.SimpleNamespace:
    plain = tmp_path / "plain"
    plain.write_bytes(b"plain text " * 300)
    sealed = tmp_path / "sealed"
    _morvex.encrypt_file(str(plain), str(sealed), PASSWORD, 0)
    return types.SimpleNamespace(
        dir=tmp_path, plain=plain, sealed=sealed, output=tmp_path / "output"
    )


def good_arguments(name: str, files: types.SimpleNamespace) -> dict[str, Any]:
    """Arguments with which the function succeeds, to replace one at a time."""
    output = str(files.output)
    arguments: dict[str, dict[str, Any]] = {
        "hash_password": {"password": PASSWORD, "cost": 0, "salt": SALT},
        "extract_salt": {"hash": "$" + SALT + "$/$digest"},
        "encrypt_bytes": {"data": b"data", "password": PASSWORD, "cost": 0},
        "decrypt_bytes": {
            "data": _morvex.encrypt_bytes(b"data", PASSWORD, 0),
            "password": PASSWORD,
        },
        "encrypt_file": {
            "input_file": str(files.plain),
            "output_file": output,
            "password": PASSWORD,
            "cost": 0,
            "threads": 1,
            "io_buf_mb": 1,
        },
        "decrypt_file": {
            "input_file": str(files.sealed),
            "output_file": output,
            "password": PASSWORD,
            "threads": 1,
            "io_buf_mb": 1,
        },
    }
    return arguments[name]


def mismatches(
    module: types.ModuleType, parameter: str, kind: str
) -> list[tuple[object, type[BaseException]]]:
    if kind == OBJECT:
        # The extension's cast of the salt fails; the package checks first.
        error = TypeError if module is morvex else RuntimeError
        return [(value, error) for value in SALT_MISMATCHES]
    values = {TEXT: TEXT_MISMATCHES, BYTES: BYTES_MISMATCHES, INT: INT_MISMATCHES}
    return [
        (value, TypeError)
        for value in values[kind]
        # The package's file functions take path objects.
        if not (
            module is morvex
            and parameter in PATH_PARAMETERS
            and isinstance(value, os.PathLike)
        )
    ]


SWEEP = [
    pytest.param(
        module,
        name,
        parameter,
        value,
        error,
        id=f"{module.__name__}.{name}-{parameter}-{index}",
    )
    for module in MODULES
    for name, parameters in PARAMETERS.items()
    for parameter, kind in parameters
    for index, (value, error) in enumerate(mismatches(module, parameter, kind))
    # The package's encryption takes a cost of None: the format's default.
    if not (module is morvex and parameter == "cost" and name in ENCRYPTERS)
    or value is not None
]


@pytest.mark.parametrize(("module", "name", "parameter", "value", "error"), SWEEP)
def test_argument_of_the_wrong_kind(
    files: types.SimpleNamespace,
    module: types.ModuleType,
    name: str,
    parameter: str,
    value: object,
    error: type[BaseException],
) -> None:
    arguments = good_arguments(name, files)
    getattr(module, name)(**arguments)  # the baseline succeeds
    files.output.unlink(missing_ok=True)
    with pytest.raises(error):
        getattr(module, name)(**{**arguments, parameter: value})
    assert not files.output.exists()


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("name", list(PARAMETERS))
def test_missing_unknown_or_repeated_argument(
    files: types.SimpleNamespace, module: types.ModuleType, name: str
) -> None:
    function = getattr(module, name)
    arguments = good_arguments(name, files)
    first, *_ = arguments
    without_first = {key: value for key, value in arguments.items() if key != first}
    calls: list[Callable[[], object]] = [
        lambda: function(**without_first),
        lambda: function(**arguments, unknown=1),
        lambda: function(arguments[first], **arguments),
        lambda: function(*arguments.values(), 1),
    ]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert not files.output.exists()


# Integers: anything with __index__ (or __int__) in the signed 32-bit range.
# Only the low five bits of a cost count, and all ones there is refused.
@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
@pytest.mark.parametrize(
    ("cost", "same_as"),
    [(True, 1), (Index(2), 2), (OnlyInt(), 2), (-(2**31), 0), (2**31 - 32, 0)],
    ids=["True", "__index__", "__int__", "int32-min", "int32-max-less-31"],
)
def test_cost_converts_like_an_int(
    module: types.ModuleType, cost: object, same_as: int
) -> None:
    assert module.hash_password(PASSWORD, cost, SALT) == module.hash_password(
        PASSWORD, same_as, SALT
    )


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_largest_cost_is_refused(
    files: types.SimpleNamespace, module: types.ModuleType
) -> None:
    largest = 2**31 - 1  # its low five bits are all ones
    refused: dict[str, tuple[type[Exception], str]] = {
        name: (ValueError, rf"^cost {largest} is refused")
        if module is morvex
        else (RuntimeError, rf"^{name}\(\) (returned NULL|failed \(code -1\))$")
        for name in ("hash_password", "encrypt_bytes", "encrypt_file")
    }
    with pytest.raises(refused["hash_password"][0], match=refused["hash_password"][1]):
        module.hash_password(PASSWORD, largest, SALT)
    with pytest.raises(refused["encrypt_bytes"][0], match=refused["encrypt_bytes"][1]):
        module.encrypt_bytes(b"data", PASSWORD, largest, **morvex01(module))
    with pytest.raises(refused["encrypt_file"][0], match=refused["encrypt_file"][1]):
        module.encrypt_file(
            str(files.plain), str(files.output), PASSWORD, largest, **morvex01(module)
        )
    assert not files.output.exists()


def test_sealed_containers_take_costs_from_0_to_30(
    files: types.SimpleNamespace,
) -> None:
    for cost in (-1, 31, 2**31 - 1, 32, 42):
        with pytest.raises(ValueError, match="from 0 to 30"):
            morvex.encrypt_bytes(b"data", PASSWORD, cost)
        with pytest.raises(ValueError, match="from 0 to 30"):
            morvex.encrypt_file(files.plain, files.output, PASSWORD, cost)
    assert not files.output.exists()


@pytest.mark.parametrize(
    ("lanes", "format", "error", "message"),
    [
        (0, "sealed", ValueError, "lanes must be from 1 to 64, not 0"),
        (65, "sealed", ValueError, "lanes must be from 1 to 64, not 65"),
        (True, "sealed", TypeError, "lanes must be an int, not bool"),
        (2.0, "sealed", TypeError, "lanes must be an int, not float"),
        (2, "morvex01", ValueError, "lanes is set for a sealed container"),
    ],
)
def test_every_writer_checks_its_lanes(
    files: types.SimpleNamespace,
    lanes: object,
    format: str,
    error: type[Exception],
    message: str,
) -> None:
    given: dict[str, Any] = {"lanes": lanes, "format": format}
    writers: list[Callable[[], object]] = [
        lambda: morvex.encrypt_bytes(b"data", PASSWORD, 0, **given),
        lambda: morvex.encrypt_file(files.plain, files.output, PASSWORD, 0, **given),
        lambda: morvex.encrypt_stream(
            io.BytesIO(b"data"), io.BytesIO(), PASSWORD, cost=0, **given
        ),
        lambda: morvex.open(files.output, "wb", PASSWORD, cost=0, **given),
    ]
    for write in writers:
        with pytest.raises(error, match=message):
            write()
    assert not files.output.exists()
    with pytest.raises(ValueError, match="lanes is set when writing"):
        morvex.open(files.sealed, "rb", PASSWORD, lanes=2)


def path_failure(
    module: types.ModuleType, name: str, code: int
) -> pytest.RaisesExc[Exception]:
    """What a file function raises for a path it cannot use: the extension's
    RuntimeError, or the package's OSError with that errno."""
    if module is morvex:
        return pytest.raises(OSError, check=lambda error: error.errno == code)
    return pytest.raises(RuntimeError, match=rf"^{name}\(\) failed \(code -1\)$")


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
@pytest.mark.parametrize(
    ("threads", "io_buf_mb"),
    [(2**31 - 1, 1), (-(2**31), -(2**31)), (Index(3), True)],
    ids=["most-threads", "int32-min", "convertible"],
)
def test_threads_and_chunk_size_at_the_edges(
    files: types.SimpleNamespace,
    module: types.ModuleType,
    threads: object,
    io_buf_mb: object,
) -> None:
    """More threads than blocks runs on the calling thread; 0 or less means
    one per hardware thread and 4 MiB chunks."""
    module.encrypt_file(
        str(files.plain), str(files.output), PASSWORD, 0, threads, io_buf_mb
    )
    opened = files.dir / "opened"
    module.decrypt_file(str(files.output), str(opened), PASSWORD, threads, io_buf_mb)
    assert opened.read_bytes() == files.plain.read_bytes()


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_empty_values(files: types.SimpleNamespace, module: types.ModuleType) -> None:
    assert module.hash_password("", 0, SALT).startswith(f"${SALT}$/$")
    assert module.hash_password(PASSWORD, 0, "").startswith("$$/$")
    # The package refuses to encrypt with an empty password (see
    # test_an_empty_password_makes_no_container) but opens such containers.
    assert module.decrypt_bytes(_morvex.encrypt_bytes(b"", "", 0), "") == b""
    with path_failure(module, "encrypt_file", errno.ENOENT):
        module.encrypt_file("", str(files.output), PASSWORD, 0)
    with path_failure(module, "encrypt_file", errno.ENOENT):
        module.encrypt_file(str(files.plain), "", PASSWORD, 0)
    with path_failure(module, "decrypt_file", errno.ENOENT):
        module.decrypt_file("", str(files.output), PASSWORD)
    with path_failure(module, "decrypt_file", errno.ENOENT):
        module.decrypt_file(str(files.sealed), "", PASSWORD)
    assert not files.output.exists()
    _morvex.encrypt_file(str(files.plain), str(files.output), "", 0)
    opened = files.dir / "opened"
    module.decrypt_file(str(files.output), str(opened), "")
    assert opened.read_bytes() == files.plain.read_bytes()


@pytest.mark.huge_memory
@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_huge_values(files: types.SimpleNamespace, module: types.ModuleType) -> None:
    huge_text = "h" * MIB
    # The hash string carries the salt, and at cost 0 grows with the password.
    hashed = module.hash_password(
        PASSWORD if module is morvex else huge_text, 0, huge_text
    )
    assert hashed.startswith(f"${huge_text}$/$")
    with pytest.raises(ValueError, match=r"^Malformed hash string"):
        module.extract_salt(hashed)
    container = module.encrypt_bytes(b"data", PASSWORD, 0, **morvex01(module))
    if module is morvex:
        # The package bounds the password, whose length the work follows.
        calls: list[Callable[[], object]] = [
            lambda: module.hash_password(huge_text, 0, SALT),
            lambda: module.encrypt_bytes(b"data", huge_text, 0),
            lambda: module.decrypt_bytes(container, huge_text),
        ]
        for call in calls:
            with pytest.raises(ValueError, match=r"^password is longer than the"):
                call()
    else:
        # A verifier that long does not fit its 16-bit length field.
        with pytest.raises(
            RuntimeError, match=r"^encrypt_bytes\(\) failed \(code -1\)$"
        ):
            module.encrypt_bytes(b"data", huge_text, 0)
        with pytest.raises(ValueError, match=r"^Wrong password$"):
            module.decrypt_bytes(container, huge_text)
    data = os.urandom(64 * MIB)
    assert module.decrypt_bytes(module.encrypt_bytes(data, PASSWORD, 0), PASSWORD) == (
        data
    )
    long_path = str(files.dir / ("n" * 5000))
    with path_failure(module, "encrypt_file", errno.ENAMETOOLONG):
        module.encrypt_file(str(files.plain), long_path, PASSWORD, 0)
    with path_failure(module, "decrypt_file", errno.ENAMETOOLONG):
        module.decrypt_file(long_path, str(files.output), PASSWORD)
    with pytest.raises(MemoryError):
        module.decrypt_file(
            str(files.sealed), str(files.output), PASSWORD, io_buf_mb=2**31 - 1
        )


# A NUL ends a text where the core reads it.
@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_embedded_nul_ends_the_text(
    files: types.SimpleNamespace, module: types.ModuleType
) -> None:
    assert module.hash_password(PASSWORD + "\0more", 0, SALT) == module.hash_password(
        PASSWORD, 0, SALT
    )
    assert module.hash_password(PASSWORD, 0, "ab\0cd").startswith("$ab$/$")
    module.encrypt_file(
        str(files.plain), str(files.output), PASSWORD + "\0x", 0, **morvex01(module)
    )
    opened = files.dir / "opened"
    module.decrypt_file(str(files.output), str(opened), PASSWORD.encode() + b"\0y")
    assert opened.read_bytes() == files.plain.read_bytes()


def test_embedded_nul_ends_a_path_in_the_extension(
    files: types.SimpleNamespace,
) -> None:
    _morvex.encrypt_file(
        str(files.plain), str(files.output) + "\0.ignored", PASSWORD, 0
    )
    assert files.output.exists()
    assert [path.name for path in files.dir.iterdir() if "ignored" in path.name] == []


@pytest.mark.parametrize(
    "suffix", ["\0.ignored", b"\0.ignored", bytearray(b"\0.ignored")]
)
def test_package_refuses_a_path_with_a_nul(
    files: types.SimpleNamespace, suffix: str | bytes | bytearray
) -> None:
    output = (
        str(files.output) + suffix
        if isinstance(suffix, str)
        else os.fsencode(files.output) + suffix
    )
    with pytest.raises(ValueError, match="embedded null byte"):
        morvex.encrypt_file(files.plain, output, PASSWORD, 0)
    with pytest.raises(ValueError, match="embedded null byte"):
        morvex.decrypt_file(output, files.output, PASSWORD)
    assert not files.output.exists()


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_bytes_that_are_not_utf8(
    files: types.SimpleNamespace, module: types.ModuleType
) -> None:
    password = b"\xff\xfe\x80"
    container = module.encrypt_bytes(b"data", password, 0)
    assert module.decrypt_bytes(container, bytearray(password)) == b"data"
    assert module.hash_password(password, 0, SALT) == module.hash_password(
        bytearray(password), 0, SALT
    )
    # The hash string carries the salt, and str results are strict UTF-8.
    with pytest.raises(UnicodeDecodeError):
        module.hash_password(PASSWORD, 0, b"\xff salt")
    # Linux file names are bytes.
    output = os.fsencode(files.dir) + b"/\xff\xfe"
    module.encrypt_file(os.fsencode(files.plain), output, password, 0)
    opened = files.dir / "opened"
    module.decrypt_file(output, str(opened), password)
    assert opened.read_bytes() == files.plain.read_bytes()


def test_package_takes_path_objects_whose_names_are_not_utf8(
    files: types.SimpleNamespace,
) -> None:
    output = pathlib.Path(os.fsdecode(os.fsencode(files.dir) + b"/\xff\xfe"))
    morvex.encrypt_file(files.plain, output, PASSWORD, 0)
    morvex.decrypt_file(output, files.output, PASSWORD)
    assert files.output.read_bytes() == files.plain.read_bytes()


type Encryption = Callable[[types.SimpleNamespace, Any], object]
EMPTY_PASSWORD_ENCRYPTIONS: dict[str, Encryption] = {
    "encrypt_bytes": lambda files, password: morvex.encrypt_bytes(b"data", password, 0),
    "encrypt_bytes morvex01": lambda files, password: morvex.encrypt_bytes(
        b"data", password, 0, format="morvex01"
    ),
    "encrypt_file": lambda files, password: morvex.encrypt_file(
        files.plain, files.output, password, 0
    ),
    "encrypt_stream": lambda files, password: morvex.encrypt_stream(
        io.BytesIO(b"data"), files.sink, password, cost=0
    ),
    "open w": lambda files, password: morvex.open(files.output, "w", password, cost=0),
    "open wt": lambda files, password: morvex.open(
        files.sink, "wt", password, cost=0, format="morvex01", encoding="utf-8"
    ),
}


@pytest.mark.parametrize("empty", ["", b"", bytearray()])
@pytest.mark.parametrize("encryption", list(EMPTY_PASSWORD_ENCRYPTIONS))
def test_an_empty_password_makes_no_container(
    files: types.SimpleNamespace, encryption: str, empty: object
) -> None:
    files.sink = io.BytesIO()
    with pytest.raises(ValueError, match=r"^password is empty: a new container"):
        EMPTY_PASSWORD_ENCRYPTIONS[encryption](files, empty)
    assert not files.output.exists()
    assert files.sink.getvalue() == b""


# b"data" sealed at cost 0 under the empty password, by morvex before the
# rule that refuses it.
EMPTY_PASSWORD_SEALED = bytes.fromhex(
    "4d4f5256455853430100000001005a562d3037683b5b68672f71722846601abedf6d"
    "677bef4b39b1a2de8fb76d3d4271d99e9cb77f006ab7fe09828c2e80724c39461dcd"
    "073586873ac9f51aebc3ac4ac63d"
)


@pytest.mark.parametrize("format", ["sealed", "morvex01"])
def test_a_container_made_with_an_empty_password_opens(
    files: types.SimpleNamespace, format: str
) -> None:
    # Made before the rule, or by the extension, which takes it.
    container = (
        EMPTY_PASSWORD_SEALED
        if format == "sealed"
        else _morvex.encrypt_bytes(b"data", "", 0)
    )
    assert morvex.decrypt_bytes(container, "") == b"data"
    with morvex.open(io.BytesIO(container), "r", b"") as reader:
        assert reader.read() == b"data"
    sink = io.BytesIO()
    morvex.decrypt_stream(io.BytesIO(container), sink, bytearray())
    assert sink.getvalue() == b"data"
    files.sealed.write_bytes(container)
    morvex.decrypt_file(files.sealed, files.output, "")
    assert files.output.read_bytes() == b"data"
