"""The password and encryption commands of the morvex command line."""

import argparse
import os
import shutil
import stat
import sys
import threading
from collections.abc import Callable
from dataclasses import dataclass

import morvex
from morvex._errors import EXIT_MISMATCH, EXIT_OK, CommandError
from morvex._header import ContainerError, ContainerHeader, read_header
from morvex._password_hasher import DEFAULT_COST, LegacyHash, parse_hash
from morvex._passwords import obtain_password
from morvex._progress import LARGE_FILE, Progress
from morvex._staging import STDIO, StagedOutput

ENCRYPTED_SUFFIX = ".mvx"
BARE_HASH_COST = 10  # the default cost of hash_password
_POLL_SECONDS = 0.05


def hash_command(args: argparse.Namespace) -> int:
    password = obtain_password(args.password_file, new=True)
    if args.legacy:
        cost = BARE_HASH_COST if args.cost is None else args.cost
        print(morvex.hash_password(password, cost))
    else:
        cost = DEFAULT_COST if args.cost is None else args.cost
        print(morvex.PasswordHasher(cost).hash(password))
    return EXIT_OK


def verify_command(args: argparse.Namespace) -> int:
    hash_string: str = args.hash
    if hash_string == STDIO:
        hash_string = sys.stdin.readline().removesuffix("\n").removesuffix("\r")
    # A malformed hash is reported before the password is asked for.
    try:
        parsed = parse_hash(hash_string)
    except morvex.InvalidHashError:
        raise CommandError("malformed hash string") from None
    # A bare hash string does not record its cost: --cost gives it (10 when
    # left out, the default it was made with); any other records its own.
    legacy_cost = None
    if isinstance(parsed, LegacyHash):
        legacy_cost = BARE_HASH_COST if args.cost is None else args.cost
    elif args.cost not in (None, parsed.cost):
        raise CommandError(
            f"the hash string records cost {parsed.cost}, not {args.cost}"
        )
    password = obtain_password(args.password_file, new=False)
    try:
        morvex.PasswordHasher().verify(hash_string, password, legacy_cost=legacy_cost)
    except morvex.VerifyMismatchError:
        raise CommandError("the password does not match", EXIT_MISMATCH) from None
    print("the password matches")
    return EXIT_OK


@dataclass(frozen=True)
class InputFile:
    path: str  # handed to the core
    name: str  # shown to the user
    size: int | None  # None when not a regular file (a pipe)


def open_input(name: str) -> InputFile:
    """Check that the input can be read, so its failures get clear messages."""
    if name == STDIO:
        descriptor = sys.stdin.fileno()
        return InputFile(f"/dev/fd/{descriptor}", "standard input", _size(descriptor))
    try:
        status = os.stat(name)
    except FileNotFoundError:
        raise CommandError(f"input file not found: {name}") from None
    if stat.S_ISDIR(status.st_mode):
        raise CommandError(f"input is a directory: {name}")
    if not os.access(name, os.R_OK):
        raise CommandError(f"permission denied: {name}")
    size = status.st_size if stat.S_ISREG(status.st_mode) else None
    return InputFile(name, name, size)


def _size(descriptor: int) -> int | None:
    status = os.fstat(descriptor)
    return status.st_size if stat.S_ISREG(status.st_mode) else None


def output_name(output: str | None, input_name: str, *, encrypting: bool) -> str:
    """The -o value, else the input's name with the suffix added or removed."""
    if output is not None:
        return output
    if input_name == STDIO:
        return STDIO
    if encrypting:
        return input_name + ENCRYPTED_SUFFIX
    if input_name.endswith(ENCRYPTED_SUFFIX) and len(input_name) > len(
        ENCRYPTED_SUFFIX
    ):
        return input_name.removesuffix(ENCRYPTED_SUFFIX)
    raise CommandError(
        f"cannot name the output of {input_name} (no {ENCRYPTED_SUFFIX} suffix); "
        "use -o FILE"
    )


def _describe(destination: str) -> str:
    return "standard output" if destination == STDIO else destination


def _progress(
    args: argparse.Namespace, action: str, staged: StagedOutput, total: int | None
) -> Progress | None:
    interactive = sys.stderr.isatty()
    show: bool | None = args.progress
    if show is None:
        show = interactive and (total is None or total >= LARGE_FILE)
    if not show:
        return None
    return Progress(sys.stderr, action, staged.path, total, interactive=interactive)


def run_file_operation(
    operation: Callable[[], None], progress: Progress | None
) -> None:
    """Run a file function on a worker thread while this thread shows its
    progress and stays responsive to an interrupt."""
    failure: list[BaseException] = []

    def work() -> None:
        try:
            operation()
        except BaseException as error:
            failure.append(error)

    # A daemon thread: after an interrupt the process exits without waiting
    # for the core call, whose output is removed with its staging directory.
    worker = threading.Thread(target=work, name="morvex-file", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(_POLL_SECONDS)
            if progress is not None:
                progress.update()
        if failure:
            raise failure[0]
    except BaseException:
        if progress is not None:
            progress.abandon()
        raise


def encrypt_command(args: argparse.Namespace) -> int:
    source = open_input(args.input)
    destination = output_name(args.output, args.input, encrypting=True)
    with StagedOutput(destination, force=args.force) as staged:
        password = obtain_password(args.password_file, new=True)
        progress = _progress(args, "encrypt", staged, source.size)
        try:
            run_file_operation(
                lambda: morvex.encrypt_file(
                    source.path, staged.path, password, args.cost, args.threads
                ),
                progress,
            )
        except RuntimeError:
            raise CommandError(
                f"encryption failed: error reading {source.name} "
                f"or writing {_describe(destination)}"
            ) from None
        if progress is not None:
            progress.finish(_processed(source.size, staged.path))
        staged.commit()
    return EXIT_OK


def _processed(known_size: int | None, output_path: str) -> int:
    return known_size if known_size is not None else os.stat(output_path).st_size


def decrypt_command(args: argparse.Namespace) -> int:
    named = None if args.input == STDIO else open_input(args.input)
    destination = output_name(args.output, args.input, encrypting=False)
    with StagedOutput(destination, force=args.force) as staged:
        if named is not None and named.size is not None:
            source = named
        else:
            source = _spool(args.input, staged)
        header = _container_header(source)
        # The key is derived at the cost the file asks for, and the work
        # doubles with each step: a crafted file could demand days of it.
        if header.rounds > 1 << args.max_cost:
            raise CommandError(
                f"{source.name} asks for cost {header.cost & 31}, above the "
                f"limit of {args.max_cost} (raise it with --max-cost)"
            )
        payload_size = _container_size(source) - header.size
        password = obtain_password(args.password_file, new=False)
        progress = _progress(args, "decrypt", staged, payload_size)
        try:
            run_file_operation(
                lambda: morvex.decrypt_file(
                    source.path, staged.path, password, args.threads
                ),
                progress,
            )
        except ValueError:
            raise CommandError("wrong password", EXIT_MISMATCH) from None
        except RuntimeError:
            raise CommandError(
                f"decryption failed: error reading {source.name} "
                f"or writing {_describe(destination)}"
            ) from None
        if progress is not None:
            progress.finish(os.stat(staged.path).st_size)
        staged.commit()
    return EXIT_OK


def _spool(name: str, staged: StagedOutput) -> InputFile:
    """Copy a container that arrives through a pipe into the staging
    directory, so that its header can be checked before the password is asked
    for."""
    spool = staged.scratch_path("input")
    with open(spool, "wb") as copy:
        if name == STDIO:
            shutil.copyfileobj(sys.stdin.buffer, copy)
        else:
            with open(name, "rb") as pipe:
                shutil.copyfileobj(pipe, copy)
    display = "standard input" if name == STDIO else name
    return InputFile(spool, display, os.stat(spool).st_size)


def _container_size(source: InputFile) -> int:
    assert source.size is not None  # a regular file, or a spooled copy
    return source.size


def _container_header(source: InputFile) -> ContainerHeader:
    with open(source.path, "rb") as stream:
        try:
            return read_header(stream)
        except ContainerError as error:
            raise CommandError(f"{error}: {source.name}") from None
