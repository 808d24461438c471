"""The morvex package: re-exports, verify_password, path objects, the interpreter
lock, and the type information it ships."""

import ast
import functools
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import types
from collections.abc import Callable
from errno import EISDIR, ENOENT, ENOTDIR

import pytest
from support import WATCHED, cost_taking, dynamic_symbols, ticks_during
from ticker import run_with_ticker

import morvex
from morvex import _exceptions, _morvex, _open, _password_hasher, _unlocked

SALT = "abcdefghijklmnop"


def test_public_names() -> None:
    assert sorted(morvex.__all__) == sorted(
        [
            "ContainerError",
            "ContainerHeader",
            "DecryptionError",
            "DerivedKey",
            "InvalidHashError",
            "MorvexError",
            "PasswordHasher",
            "SealedHeader",
            "VerificationError",
            "VerifyMismatchError",
            "__version__",
            "hash_password",
            "verify_password",
            "extract_salt",
            "encrypt_bytes",
            "decrypt_bytes",
            "encrypt_file",
            "decrypt_file",
            "open",
            "encrypt_stream",
            "decrypt_stream",
            "read_container_header",
            "derive_key",
        ]
    )
    assert all(hasattr(morvex, name) for name in morvex.__all__)
    assert morvex.__version__ == _morvex.__version__ == "0.1.0"
    assert morvex.extract_salt is _morvex.extract_salt


@pytest.mark.parametrize(
    ("format", "kind"), [("sealed", "SealedHeader"), ("morvex01", "ContainerHeader")]
)
def test_a_header_is_of_a_public_type(format: str, kind: str) -> None:
    container = morvex.encrypt_bytes(b"", "pw", 0, format=format)
    header = morvex.read_container_header(io.BytesIO(container))
    assert isinstance(header, getattr(morvex, kind))
    # Shown under the name it is imported by.
    assert f"{type(header).__module__}.{type(header).__name__}" == f"morvex.{kind}"


# The container functions document both formats in their own words.
@pytest.mark.parametrize("name", ["hash_password"])
def test_wrappers_carry_the_extension_docstring(name: str) -> None:
    _, _, body = getattr(_morvex, name).__doc__.partition("\n\n")
    assert body.strip() in getattr(morvex, name).__doc__


@pytest.mark.parametrize("name", ["hash_password", "verify_password", "extract_salt"])
def test_the_bare_hash_lives_in_low_level_too(name: str) -> None:
    assert getattr(morvex.low_level, name) is getattr(morvex, name)
    assert name in morvex.low_level.__all__
    if name != "extract_salt":  # reads a salt, and checks no password
        doc = getattr(morvex, name).__doc__
        assert doc.startswith("The bare hash: it accepts near misses.")
        assert "use morvex.PasswordHasher" in doc


@pytest.mark.parametrize(
    ("password", "cost", "salt"),
    [
        ("password", 0, SALT),
        (b"password", 1, SALT.encode()),
        ("p\u00e4ssw\u00f6rd", 2, bytearray(b"salt")),
        ("", 5, ""),
        ("cut\0here", 3, SALT),
    ],
)
def test_hash_password_matches_the_extension(
    password: str | bytes, cost: int, salt: str | bytes | bytearray
) -> None:
    assert morvex.hash_password(password, cost, salt) == _morvex.hash_password(
        password, cost, salt
    )


@pytest.mark.parametrize(
    ("encrypt", "decrypt"),
    [
        (
            functools.partial(morvex.encrypt_bytes, format="morvex01"),
            _morvex.decrypt_bytes,
        ),
        (_morvex.encrypt_bytes, morvex.decrypt_bytes),
    ],
)
def test_containers_are_interchangeable_with_the_extension(
    encrypt: Callable[..., bytes], decrypt: Callable[..., bytes]
) -> None:
    data = bytes(range(256)) * 9
    assert decrypt(encrypt(data, "pw", 1), "pw") == data


def decrypt_through(entry: str, container: bytes, tmp: pathlib.Path) -> None:
    """Decrypt ``container`` with a wrong password through an entry point."""
    (tmp / "sealed").write_bytes(container)
    calls: dict[str, Callable[[], object]] = {
        "decrypt_bytes": lambda: morvex.decrypt_bytes(container, "wrong"),
        "decrypt_file": lambda: morvex.decrypt_file(
            tmp / "sealed", tmp / "opened", "wrong"
        ),
        "decrypt_stream": lambda: morvex.decrypt_stream(
            io.BytesIO(container), io.BytesIO(), "wrong"
        ),
        "open": lambda: morvex.open(io.BytesIO(container), "rb", "wrong"),
    }
    calls[entry]()


@pytest.mark.parametrize(
    "entry", ["decrypt_bytes", "decrypt_file", "decrypt_stream", "open"]
)
def test_a_wrong_password_raises_decryption_error(
    entry: str, tmp_path: pathlib.Path
) -> None:
    container = _morvex.encrypt_bytes(b"data", "right", 0)
    with pytest.raises(morvex.DecryptionError, match=r"^Wrong password$") as raised:
        decrypt_through(entry, container, tmp_path)
    # Code written for the extension's ValueError keeps catching it.
    assert isinstance(raised.value, ValueError)
    assert isinstance(raised.value, morvex.MorvexError)
    assert raised.value.__cause__ is None and raised.value.__suppress_context__
    assert repr(raised.value) == "DecryptionError('Wrong password')"
    # The extension itself is unchanged.
    with pytest.raises(ValueError, match=r"^Wrong password$") as bare:
        _morvex.decrypt_bytes(container, "wrong")
    assert type(bare.value) is ValueError
    assert not (tmp_path / "opened").exists()


# verify_password

STORED = _morvex.hash_password("plumtree", 2, SALT)


@pytest.mark.parametrize(
    ("password", "hash_string", "cost", "matches"),
    [
        ("plumtree", STORED, 2, True),
        (b"plumtree", STORED.encode(), 2, True),
        (bytearray(b"plumtree"), bytearray(STORED.encode()), 2, True),
        ("plumtree", STORED, 3, False),
        ("plum", STORED, 2, False),
        ("plumtree", STORED + "x", 2, False),
        ("plumtree", STORED[:-1], 2, False),
        # A salt of the caller's own may hold any text.
        ("pw", _morvex.hash_password("pw", 1, "s\u00e9l \u2603"), 1, True),
        # A salt holding "$" is read back cut short, so the hash never matches.
        ("pw", _morvex.hash_password("pw", 1, "ab$cd"), 1, False),
    ],
)
def test_verify_password(
    password: str | bytes, hash_string: str | bytes, cost: int, matches: bool
) -> None:
    assert morvex.verify_password(password, hash_string, cost) is matches


def test_verify_password_default_cost_is_ten() -> None:
    stored = morvex.hash_password("pw")
    assert morvex.verify_password("pw", stored)
    assert not morvex.verify_password("pw", stored, 9)


@pytest.mark.parametrize("malformed", ["", "no-dollar", "$only-one", "x$salt$/$d"])
def test_verify_password_malformed_hash(malformed: str) -> None:
    with pytest.raises(ValueError, match=r"^Malformed hash string -- cannot extract"):
        morvex.verify_password("pw", malformed)


@pytest.mark.parametrize("cost", [31, 63, -1])
@pytest.mark.parametrize(
    "call",
    [
        lambda cost: morvex.hash_password("pw", cost),
        lambda cost: morvex.verify_password("plumtree", STORED, cost),
        lambda cost: morvex.encrypt_bytes(b"data", "pw", cost),
        lambda cost: morvex.encrypt_stream(io.BytesIO(), io.BytesIO(), "pw", cost=cost),
        lambda cost: morvex.open(io.BytesIO(), "wb", "pw", cost=cost),
    ],
    ids=["hash_password", "verify_password", "encrypt_bytes", "encrypt_stream", "open"],
)
def test_a_cost_without_rounds_is_refused_by_name(
    call: Callable[[int], object], cost: int
) -> None:
    with pytest.raises(ValueError, match=rf"^cost {cost} is refused: only its low"):
        call(cost)
    # The extension keeps its own report.
    with pytest.raises(RuntimeError, match=r"^hash_password\(\) returned NULL$"):
        _morvex.hash_password("pw", cost)


# File functions


@pytest.mark.parametrize(
    "as_path",
    [
        str,
        os.fsencode,
        lambda path: bytearray(os.fsencode(path)),
        pathlib.Path,
        lambda path: pathlib.Path(os.fsencode(path).decode()),
    ],
    ids=["str", "bytes", "bytearray", "Path", "Path-from-bytes"],
)
def test_file_functions_accept_paths(
    tmp_path: pathlib.Path, as_path: Callable[[pathlib.Path], object]
) -> None:
    plain, sealed, opened = (tmp_path / name for name in ("in", "sealed", "out"))
    plain.write_bytes(b"file contents " * 500)
    morvex.encrypt_file(as_path(plain), as_path(sealed), "pw", cost=0)  # type: ignore[arg-type]
    morvex.decrypt_file(as_path(sealed), as_path(opened), "pw")  # type: ignore[arg-type]
    assert opened.read_bytes() == plain.read_bytes()


def test_file_functions_keep_the_extension_keywords_and_errors(
    tmp_path: pathlib.Path,
) -> None:
    plain, sealed, opened = (tmp_path / name for name in ("in", "sealed", "out"))
    plain.write_bytes(b"x" * 3000)
    morvex.encrypt_file(
        input_file=plain,
        output_file=sealed,
        password="pw",
        cost=0,
        threads=2,
        io_buf_mb=1,
        format="morvex01",
    )
    with pytest.raises(ValueError, match=r"^Wrong password$"):
        morvex.decrypt_file(sealed, opened, "other")
    assert not opened.exists()
    with pytest.raises(TypeError):
        morvex.encrypt_file(3, sealed, "pw")  # type: ignore[arg-type]
    morvex.decrypt_file(
        input_file=sealed, output_file=opened, password="pw", threads=0, io_buf_mb=0
    )
    assert opened.read_bytes() == plain.read_bytes()


def file_failures(
    tmp: pathlib.Path,
) -> list[tuple[Callable[[], object], type[Exception], int | None, object]]:
    """Calls of the file functions that cannot work, each with what open()
    or shutil would raise: its type, errno and filename (None: none)."""
    plain, folder, sealed = tmp / "plain", tmp / "folder", tmp / "sealed"
    plain.write_bytes(b"not a container")
    folder.mkdir()
    _morvex.encrypt_file(str(plain), str(sealed), "pw", 0)
    (tmp / "link").symlink_to(plain)
    encrypt, decrypt = morvex.encrypt_file, morvex.decrypt_file
    missing, nowhere = str(tmp / "missing"), str(tmp / "no" / "out")
    as_folder = os.fsencode(tmp / "out") + b"/"
    in_a_file = plain / "out"
    same, container = shutil.SameFileError, morvex.ContainerError
    return [
        (lambda: encrypt(missing, tmp / "out", "pw"), OSError, ENOENT, missing),
        (lambda: encrypt(folder, tmp / "out", "pw"), OSError, EISDIR, str(folder)),
        (lambda: encrypt(plain, nowhere, "pw"), OSError, ENOENT, nowhere),
        (lambda: encrypt(plain, folder, "pw"), OSError, EISDIR, str(folder)),
        (lambda: encrypt(plain, as_folder, "pw"), OSError, EISDIR, as_folder),
        (lambda: encrypt(plain, in_a_file, "pw"), OSError, ENOTDIR, str(in_a_file)),
        (lambda: encrypt(plain, plain, "pw"), same, None, None),
        (lambda: encrypt(plain, tmp / "link", "pw"), same, None, None),
        (lambda: decrypt(missing, tmp / "out", "pw"), OSError, ENOENT, missing),
        (lambda: decrypt(folder, tmp / "out", "pw"), OSError, EISDIR, str(folder)),
        (lambda: decrypt(plain, tmp / "out", "pw"), container, None, None),
        (
            lambda: decrypt(plain, tmp / "out", "pw", max_cost=None),
            container,
            None,
            None,
        ),
        (lambda: decrypt(sealed, nowhere, "pw"), OSError, ENOENT, nowhere),
        (lambda: decrypt(sealed, sealed, "pw"), same, None, None),
    ]


def test_file_functions_raise_what_open_raises(tmp_path: pathlib.Path) -> None:
    for index, (call, kind, code, filename) in enumerate(file_failures(tmp_path)):
        with pytest.raises(kind) as raised:
            call()
        if code is not None:
            error = raised.value
            assert isinstance(error, OSError)
            # OSError(errno, ...) is the subclass that open() raises.
            assert type(error) is type(OSError(code, "")), index
            assert (error.errno, error.filename) == (code, filename), index
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "folder",
        "link",
        "plain",
        "sealed",
    ]
    assert (tmp_path / "plain").read_bytes() == b"not a container"


# The interpreter lock


def unlocked_call(name: str) -> Callable[[], object]:
    cost = cost_taking(WATCHED)
    data = b"payload" * 100
    if name == "verify":
        stored = _morvex.hash_password("pw", cost)
        return lambda: morvex.verify_password("pw", stored, cost)
    if name == "encrypt":
        return lambda: morvex.encrypt_bytes(data, "pw", cost)
    if name == "decrypt":
        container = _morvex.encrypt_bytes(data, "pw", cost)
        return lambda: morvex.decrypt_bytes(container, "pw")
    return lambda: morvex.hash_password("pw", cost)


@pytest.mark.thread_timing
@pytest.mark.parametrize("name", ["hash", "verify", "encrypt", "decrypt"])
def test_other_threads_run_during_hashing(name: str) -> None:
    assert ticks_during(unlocked_call(name)) >= 5


def test_the_extension_keeps_the_lock_while_hashing() -> None:
    # The measure above is sound: the ticker stops while the lock is held.
    cost = cost_taking(WATCHED)
    run = run_with_ticker(lambda: _morvex.hash_password("pw", cost))
    assert run.longest_pause() >= 0.8 * (run.ended - run.started)


def test_unlocked_module_exports_only_its_entry() -> None:
    assert dynamic_symbols(_unlocked.__file__) == ["PyInit__unlocked"]


# Type information


def rendered_signature(function: ast.FunctionDef) -> str:
    """A stub function as the extension's signature line shows it: text
    parameters (str | bytes | bytearray) appear as str, and X | None as
    Optional[X]."""

    def annotation(node: ast.expr | None) -> str:
        assert node is not None
        text = ast.unparse(node)
        if text == "str | bytes | bytearray":
            return "str"
        return re.sub(r"(\w+) \| None", r"Optional[\1]", text)

    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults))
    parameters = [
        f"{argument.arg}: {annotation(argument.annotation)}"
        + ("" if default is None else f" = {ast.unparse(default)}")
        for argument, default in zip(
            arguments.args, [*defaults, *arguments.defaults], strict=True
        )
    ]
    return f"{function.name}({', '.join(parameters)}) -> {annotation(function.returns)}"


@pytest.mark.parametrize("module", [_morvex, _unlocked], ids=lambda m: m.__name__)
def test_stub_matches_the_signature_lines(module: object) -> None:
    stub = pathlib.Path(module.__file__).with_name(  # type: ignore[attr-defined]
        module.__name__.rpartition(".")[2] + ".pyi"  # type: ignore[attr-defined]
    )
    body = ast.parse(stub.read_text()).body
    functions = [node for node in body if isinstance(node, ast.FunctionDef)]
    classes = {node.name for node in body if isinstance(node, ast.ClassDef)}
    public = {
        name: value for name, value in vars(module).items() if not name.startswith("_")
    }
    assert [function.name for function in functions] == [
        name
        for name, value in public.items()
        if isinstance(value, types.BuiltinFunctionType)
    ]
    assert classes == {
        name for name, value in public.items() if isinstance(value, type)
    }
    for function in functions:
        signature_line = getattr(module, function.name).__doc__.splitlines()[0]
        # The module's own classes, which the stub names without it.
        signature_line = signature_line.replace(f"{module.__name__}.", "")  # type: ignore[attr-defined]
        assert rendered_signature(function) == signature_line


def test_installed_package_type_checks(tmp_path: pathlib.Path) -> None:
    package = pathlib.Path(morvex.__file__).parent
    assert (package / "py.typed").is_file()
    # Each ignore must be used (strict mode warns about unused ones), so the
    # run passes only if exactly the marked lines are errors.
    program = tmp_path / "client.py"
    program.write_text(
        textwrap.dedent(
            """\
            import io
            import pathlib

            import morvex
            from morvex import _morvex

            stored: str = morvex.hash_password("pw", cost=4, salt=b"salt")
            matches: bool = morvex.verify_password(b"pw", stored, 4)
            sealed: bytes = morvex.encrypt_bytes(b"data", bytearray(b"pw"))
            opened: bytes = morvex.decrypt_bytes(sealed, "pw")
            morvex.encrypt_file(pathlib.Path("a"), b"b", "pw", threads=0)
            morvex.decrypt_file("b", pathlib.Path("c"), "pw", io_buf_mb=1)
            salt: str = _morvex.extract_salt(stored)
            version: str = morvex.__version__
            bare: str = morvex.low_level.hash_password("pw", cost=4)
            caught: type[morvex.VerificationError] = morvex.VerifyMismatchError
            reader: io.BufferedReader = morvex.open("c", "r", "pw")
            writer: io.BufferedWriter = morvex.open("c", "wb", "pw", cost=4)
            text: io.TextIOWrapper = morvex.open("c", "rt", "pw", encoding="utf-8")
            line: str = text.readline()

            morvex.hash_password(1)  # type: ignore[arg-type]
            morvex.encrypt_bytes(bytearray(b"data"), "pw")  # type: ignore[arg-type]
            wrong: str = morvex.verify_password("", "")  # type: ignore[assignment]
            _morvex.encrypt_file(pathlib.Path("a"), "b", "pw")  # type: ignore[arg-type]
            morvex.decrypt_file("a", "b", "pw", cost=4)  # type: ignore[call-arg]
            n: int = morvex.open("c", "wt", "p").write(b"")  # type: ignore[arg-type]
            """
        )
    )
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--cache-dir",
            os.devnull,
            "client.py",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


# The layers of the package


def imported_modules(tree: ast.Module) -> list[str]:
    """Every module an import statement names, relative ones resolved
    against the package for the purpose here (``from . import x`` counts as
    an import of the package)."""
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            names.append("morvex" if node.level else node.module or "")
    return names


def test_the_layers_of_the_package() -> None:
    package = pathlib.Path(morvex.__file__).parent
    for path in package.rglob("*.py"):
        name = path.relative_to(package).as_posix()
        tree = ast.parse(path.read_text(), name)
        imported = imported_modules(tree)
        # Submodules import what they use from its own module, never from the
        # package face that imports them.
        if name != "__init__.py":
            assert "morvex" not in imported, name
        # The library never depends on the command line.
        if not name.startswith("cli/") and name != "__main__.py":
            assert not any(m.startswith("morvex.cli") for m in imported), name
    face = ast.parse((package / "__init__.py").read_text())
    assert not [
        node
        for node in ast.walk(face)
        if isinstance(node, ast.FunctionDef | ast.AsyncFunctionDef | ast.ClassDef)
    ]


# Start-up: what importing the package and --version load


def modules_loaded_by(program: list[str]) -> set[str]:
    """The morvex modules, and a few heavy standard ones, that a new
    interpreter has loaded after running ``program``."""
    code = "\n".join(
        [
            "import sys",
            *program,
            "watched = ('morvex', 'typing', 'dataclasses', 'inspect', 'tempfile')",
            "loaded = [m for m in sys.modules if m.startswith(watched)]",
            "print(*loaded, file=sys.stderr)",
        ]
    )
    result = subprocess.run(
        [sys.executable, "-c", code], check=True, capture_output=True, text=True
    )
    return set(result.stderr.split())


@pytest.mark.child_processes
def test_importing_the_package_loads_nothing_it_does_not_need() -> None:
    assert modules_loaded_by(["import morvex"]) == {"morvex", "morvex._lazy"}
    assert modules_loaded_by(["from morvex import hash_password"]) >= {
        "morvex._functions"
    }
    for program in ["import morvex.low_level", "morvex.low_level"]:
        assert modules_loaded_by(["import morvex", program]) == {
            "morvex",
            "morvex._lazy",
            "morvex.low_level",
        }
    # The command line's --version loads no command and no library module
    # beyond the extension it reads the version from.
    version = modules_loaded_by(
        [
            "from morvex.cli import main",
            "try:",
            "    main(['--version'])",
            "except SystemExit:",
            "    pass",
        ]
    )
    assert {m for m in version if not m.startswith("morvex.cli")} == {
        "morvex",
        "morvex._costs",
        "morvex._lazy",
        "morvex._morvex",
    }
    assert not {m for m in version if m.endswith("_command") or "commands" in m}


def test_every_public_name_comes_from_its_module() -> None:
    assert set(morvex.__all__) <= set(dir(morvex))
    assert morvex.open is _open.open
    assert morvex.PasswordHasher is _password_hasher.PasswordHasher
    assert morvex.DecryptionError is _exceptions.DecryptionError
    with pytest.raises(AttributeError, match="has no attribute 'hash_pasword'"):
        morvex.hash_pasword  # type: ignore[attr-defined]  # noqa: B018
