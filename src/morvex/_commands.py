"""The password and encryption commands of the morvex command line."""

import argparse
import os
import shutil
import sys
import threading
from collections.abc import Callable

import morvex
from morvex._cli_io import (
    STDIO,
    InputFile,
    describe,
    open_input,
    standard_input,
)
from morvex._errors import EXIT_MISMATCH, EXIT_OK, CommandError
from morvex._header import ContainerError, ContainerHeader, read_header
from morvex._limits import check_container_work
from morvex._passwords import obtain_password
from morvex._progress import LARGE_FILE, Progress
from morvex._staging import StagedOutput

ENCRYPTED_SUFFIX = ".mvx"
_POLL_SECONDS = 0.05
# No shorter password can make a verifier too long for a container.
_SHORTEST_TOO_LONG_PASSWORD = 1024


def hash_command(args: argparse.Namespace) -> int:
    password = obtain_password(args.password_file, new=True)
    print(morvex.hash_password(password, args.cost))
    return EXIT_OK


def verify_command(args: argparse.Namespace) -> int:
    hash_string: str = args.hash
    if hash_string == STDIO:
        standard_input()  # refuses a closed one
        hash_string = sys.stdin.readline().removesuffix("\n").removesuffix("\r")
    # A malformed hash is reported before the password is asked for.
    try:
        morvex.extract_salt(hash_string)
    except (ValueError, TypeError, UnicodeError):
        raise CommandError("malformed hash string") from None
    password = obtain_password(args.password_file, new=False)
    if not morvex.verify_password(password, hash_string, args.cost):
        raise CommandError("the password does not match", EXIT_MISMATCH)
    print("the password matches")
    return EXIT_OK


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


def _progress(
    args: argparse.Namespace, action: str, staged: StagedOutput, total: int | None
) -> Progress | None:
    interactive = sys.stderr.isatty()
    show: bool | None = args.progress
    if show is None:
        show = interactive and (total is None or total >= LARGE_FILE)
    written = staged.written
    if not show or written() is None:
        return None
    return Progress(sys.stderr, action, written, total, interactive=interactive)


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
    # for the package call, whose output is an unnamed file that goes with it.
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


def _staged_input(name: str, staged: StagedOutput) -> InputFile:
    """A regular file holding the input: the named file itself, else a copy
    of the stream, read from where it stands, in an unnamed file."""
    if name != STDIO:
        named = open_input(name)
        if named.size is not None:
            return named
    spool = staged.scratch_file()
    with open(spool, "wb") as copy:
        if name == STDIO:
            shutil.copyfileobj(standard_input(), copy)
        else:
            with open(name, "rb") as pipe:
                shutil.copyfileobj(pipe, copy)
    return InputFile(spool, describe(name), os.stat(spool).st_size)


def _password_fault(password: bytes, cost: int) -> str | None:
    """Why the package cannot encrypt with this password, if that is why it
    failed: the verifier, a hash of a hash of the password, grows with the
    password and must fit the container's 16-bit length field."""
    if len(password) < _SHORTEST_TOO_LONG_PASSWORD:
        return None
    try:
        morvex.encrypt_bytes(b"", password, cost)
    except RuntimeError:
        return f"the password is too long ({len(password)} bytes) for a container"
    return None


def encrypt_command(args: argparse.Namespace) -> int:
    destination = output_name(args.output, args.input, encrypting=True)
    if args.input != STDIO:
        open_input(args.input)
    with StagedOutput(destination, force=args.force, private=False) as staged:
        source = _staged_input(args.input, staged)
        password = obtain_password(args.password_file, new=True)
        progress = _progress(args, "encrypt", staged, source.size)
        try:
            run_file_operation(
                lambda: morvex.encrypt_file(
                    source.path, staged.path, password, args.cost, args.threads
                ),
                progress,
            )
        except ValueError as error:  # the package's checks of its arguments
            raise CommandError(f"encryption failed: {error}") from None
        except RuntimeError:
            reason = _password_fault(password, args.cost) or (
                f"error reading {source.name} "
                f"or writing {describe(destination, output=True)}"
            )
            raise CommandError(f"encryption failed: {reason}") from None
        if progress is not None:
            assert source.size is not None  # a regular file, or a spooled copy
            progress.finish(source.size)
        staged.commit()
    return EXIT_OK


def decrypt_command(args: argparse.Namespace) -> int:
    destination = output_name(args.output, args.input, encrypting=False)
    if args.input != STDIO:
        open_input(args.input)
    with StagedOutput(destination, force=args.force, private=True) as staged:
        source = _staged_input(args.input, staged)
        header = _container_header(source)
        # The key is derived with the cost and salt the file names: a crafted
        # file could demand days of work before the password is even checked.
        try:
            check_container_work(header.cost, len(header.salt), args.max_cost)
        except ValueError:
            raise CommandError(
                f"{source.name} asks for more work (cost {header.cost & 31}, "
                f"{len(header.salt)}-byte salt) than --max-cost {args.max_cost} "
                "allows; raise --max-cost to decrypt it"
            ) from None
        assert source.size is not None  # a regular file, or a spooled copy
        payload_size = source.size - header.size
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
                f"or writing {describe(destination, output=True)}"
            ) from None
        if progress is not None:
            progress.finish(payload_size)
        staged.commit()
    return EXIT_OK


def _container_header(source: InputFile) -> ContainerHeader:
    with open(source.path, "rb") as stream:
        try:
            return read_header(stream)
        except ContainerError as error:
            raise CommandError(f"{error}: {source.name}") from None
