"""The encrypt and decrypt commands of the morvex command line."""

import argparse
import contextlib
import functools
import os
import sys
import threading
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import BinaryIO

from morvex._arguments import checked_container_lanes
from morvex._binary_io import BinarySink
from morvex._costs import (
    MADE_SALT_LENGTH,
    check_container_work,
    default_container_cost,
    rounds_exponent,
)
from morvex._exceptions import WRONG_PASSWORD, DecryptionError
from morvex._files import checked_input
from morvex._functions import decrypt_file_into, encrypt_file_into
from morvex._header import Header
from morvex._interrupt import raise_signalled
from morvex._keys import PasswordOpener, WriterKey, new_container
from morvex._streams import decrypt_stream, encrypt_stream_with
from morvex.cli._armor import ArmoredWriter, starts_armored, unarmored
from morvex.cli._command_error import (
    EXIT_MISMATCH,
    EXIT_OK,
    CommandError,
    report,
    warn,
)
from morvex.cli._container_header import container_header, payload_shape
from morvex.cli._file_names import ENCRYPTED_SUFFIX, STDIO
from morvex.cli._io import (
    InputFile,
    PrintableTerminal,
    binary_standard_output,
    describe,
    open_input,
    refuse_output_is_input,
    standard_input,
    standard_output,
    widen_pipe,
)
from morvex.cli._password_input import PasswordSource, obtain_password
from morvex.cli._progress import LARGE_FILE, CountingSink, Progress
from morvex.cli._staged_output import CommandOutput, check_destination

_POLL_SECONDS = 0.05
# MiB read at a time from a regular input, as the package's file functions.
_IO_BUFFER_MB = 4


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


def _shows_progress(
    args: argparse.Namespace, destination: str, total: int | None
) -> bool:
    """--progress, on stderr whatever the output; without it, on a terminal
    for a file output of a large or unknown size (not for standard output,
    which a pipeline may be reading from the same terminal)."""
    if args.progress is not None:
        return bool(args.progress)
    return (
        destination != STDIO
        and sys.stderr.isatty()
        and (total is None or total >= LARGE_FILE)
    )


def _progress(
    action: str, written: Callable[[], int | None], total: int | None
) -> Progress:
    return Progress(sys.stderr, action, written, total, interactive=sys.stderr.isatty())


def run_file_operation(
    operation: Callable[[], None], progress: Progress | None
) -> None:
    """Run a file or stream function of the package on this thread, where
    an interrupt reaches it (the package stops its native work within a
    hash round or a chunk), while another thread follows its progress."""
    if progress is None:
        operation()
        return
    stop = threading.Event()

    def follow() -> None:
        progress.update()
        while not stop.wait(_POLL_SECONDS):
            progress.update()

    follower = threading.Thread(target=follow, name="morvex-progress", daemon=True)
    # The clock starts with the work: the key derivation is timed alone.
    progress.start()
    try:
        follower.start()
        operation()
    except BaseException as error:
        stop.set()
        if follower.is_alive():  # an interrupt may come before it started
            follower.join()
        progress.abandon()
        raise_signalled(error)
    stop.set()
    follower.join()


def _password_source(args: argparse.Namespace) -> PasswordSource:
    """Where the password comes from; refused when that is standard input
    while the data comes from there too."""
    source = PasswordSource.of(args)
    if args.input == STDIO:
        source.refuse_standard_input("data")
    return source


@contextlib.contextmanager
def _destination(
    name: str, *, force: bool, private: bool, text: bool
) -> Iterator[CommandOutput | None]:
    """A staged output for a file, None for standard output, which is
    written to as the data flows. Standard output may be a terminal only for
    ``text`` (armor, or a plaintext checked as it goes)."""
    if name == STDIO:
        if not text:
            binary_standard_output()
        yield None
    else:
        with CommandOutput(name, force=force, private=private) as staged:
            yield staged


def _input_stream(name: str) -> contextlib.AbstractContextManager[BinaryIO]:
    # Standard input is read from where it stands, never reopened.
    if name == STDIO:
        source = standard_input()
        widen_pipe(source)
        return contextlib.nullcontext(source)
    return open(name, "rb")


def _output_stream(
    staged: CommandOutput | None,
) -> contextlib.AbstractContextManager[BinaryIO]:
    if staged is None:
        sink = standard_output()
        widen_pipe(sink)
        return contextlib.nullcontext(sink)
    return open(staged.path, "wb")


def _plaintext_output(
    staged: CommandOutput | None, stack: contextlib.ExitStack
) -> BinarySink:
    """Where decryption writes: on a terminal, only printable text."""
    output = stack.enter_context(_output_stream(staged))
    if staged is None and output.isatty():
        return stack.enter_context(PrintableTerminal(output))
    return output


def _starts_armored(source: InputFile) -> bool:
    with open(source.path, "rb") as stream:
        return starts_armored(stream)


def _by_path(
    source: InputFile | None, staged: CommandOutput | None, *, progress: bool
) -> bool:
    """Whether the package's file functions serve: a regular input and a
    file output, one that shows its growth when progress is shown. Anything
    else streams, through a counter when progress is shown."""
    return (
        source is not None
        and source.size is not None
        and staged is not None
        and (not progress or staged.written() is not None)
    )


def _counted(sink: BinarySink, progress: bool) -> tuple[BinarySink, Callable[[], int]]:
    """The sink a stream function writes to, and what it has written so far
    (by the counter in its way when progress is shown)."""
    if not progress:
        return sink, lambda: 0
    counter = CountingSink(sink)
    return counter, lambda: counter.count


def encrypt_command(args: argparse.Namespace) -> int:
    """Encrypt each input to its own output under one password, its key
    derived once. A file that fails is reported and the others go on: the
    exit status is then the highest of their failures'."""
    inputs: list[str] = args.inputs
    if len(inputs) > 1 and args.output is not None:
        raise CommandError(
            f"-o names the output of one input; several inputs are each "
            f"written to IN{ENCRYPTED_SUFFIX}"
        )
    if len(inputs) > 1 and STDIO in inputs:
        raise CommandError("standard input (-) is encrypted alone, not with files")
    _refuse_missing_inputs(inputs)
    cost, lanes = _new_container_work(args)
    password_source = PasswordSource.of(args)
    if inputs == [STDIO]:
        password_source.refuse_standard_input("data")
    if args.format == "morvex01":
        warn(
            "a morvex01 container is not authenticated: changes to it go "
            "unnoticed; leave out --format for a sealed one"
        )
    status = EXIT_OK
    ready: list[_Encryption] = []
    for name in inputs:
        try:
            ready.append(_encryption(args, name))
        except CommandError as error:
            status = max(status, report(error))
    if not ready:
        return status
    password = obtain_password(password_source, new=True)
    try:
        derive = new_container(password, cost, lanes, args.format)
    except ValueError as error:  # the package's checks
        raise CommandError(f"encryption failed: {error}") from None
    # Derived once, within the first file's operation: its progress shows the
    # derivation, and an interrupt during it finds that file's output staged.
    key = functools.cache(derive)
    for encryption in ready:
        try:
            _encrypt(args, encryption, key)
        except CommandError as error:
            status = max(status, report(error))
    return status


def _refuse_missing_inputs(inputs: list[str]) -> None:
    """Of several inputs, one that does not exist is a usage error that does
    not name it: a password typed after the file (``morvex encrypt notes.txt
    hunter2``) is taken for another input, and would be shown. Nothing is
    done then. A single input is named, as it always was."""
    if len(inputs) < 2:
        return
    for number, name in enumerate(inputs, 1):
        if not os.path.lexists(name):
            raise CommandError(
                f"input {number} of {len(inputs)} does not exist (not shown, in "
                "case it is a password typed in the wrong place; see 'morvex "
                "encrypt --help')"
            )


def _new_container_work(args: argparse.Namespace) -> tuple[int, int | None]:
    """The cost and lanes of the containers to make, refused when decrypt
    would refuse their work by default: no one should make a file that
    decrypt refuses unless asked twice, here and when decrypting."""
    cost = default_container_cost(args.format) if args.cost is None else args.cost
    try:
        lanes = checked_container_lanes(args.lanes, args.format)
    except ValueError:
        raise CommandError("--lanes is for sealed containers, not morvex01") from None
    try:
        check_container_work(cost, lanes or 1, MADE_SALT_LENGTH, args.max_cost)
    except ValueError:
        # The lowest --max-cost that allows lanes x 2^cost.
        needed = cost + ((lanes or 1) - 1).bit_length()
        work = f"--cost {cost}"
        if lanes is not None:
            plural = "s" if lanes > 1 else ""
            work += f" with {lanes} lane{plural} (work {lanes} x 2^{cost})"
        raise CommandError(
            f"{work} is above --max-cost {args.max_cost}, and 'morvex decrypt' "
            f"refuses such a file unless given --max-cost {needed}; add "
            f"--max-cost {needed} to encrypt it anyway"
        ) from None
    return cost, lanes


@dataclass(frozen=True)
class _Encryption:
    """One input to encrypt, checked before the password is asked for."""

    name: str
    source: InputFile | None  # None for standard input
    destination: str


def _encryption(args: argparse.Namespace, name: str) -> _Encryption:
    destination = output_name(args.output, name, encrypting=True)
    source = None if name == STDIO else open_input(name)
    refuse_output_is_input(name, destination)
    if destination != STDIO:
        check_destination(destination, force=args.force)
    elif not args.armor:
        binary_standard_output()  # refused on a terminal, before the password
    return _Encryption(name, source, destination)


def _encrypt(
    args: argparse.Namespace, encryption: _Encryption, key: Callable[[], WriterKey]
) -> None:
    name, source = encryption.name, encryption.source
    destination = encryption.destination
    total = None if source is None else source.size
    shows_progress = _shows_progress(args, destination, total)
    with (
        _destination(
            destination, force=args.force, private=False, text=args.armor
        ) as staged,
        contextlib.ExitStack() as stack,
    ):
        operation: Callable[[], None]
        written: Callable[[], int | None]
        if _by_path(source, staged, progress=shows_progress) and not args.armor:
            assert source is not None and staged is not None
            source_path, staged_path = os.fsencode(source.path), staged.path
            shown = (source.name, destination)

            def operation() -> None:
                encrypt_file_into(
                    source_path, staged_path, shown, key(), args.threads, _IO_BUFFER_MB
                )

            written = staged.written
        else:
            stream = stack.enter_context(_output_stream(staged))
            output: BinarySink = stream
            if args.armor:
                output = stack.enter_context(ArmoredWriter(stream))
            # The container's bytes, before any armor.
            output, written = _counted(output, shows_progress)
            source_stream = stack.enter_context(_input_stream(name))
            sink = output

            def operation() -> None:
                encrypt_stream_with(source_stream, sink, key(), args.threads)

        _run_to_output(
            operation,
            _progress("encrypt", written, total) if shows_progress else None,
            staged,
            stack,
            action="encryption",
            source_name=describe(name),
            destination=destination,
            processed=total,
        )


def _run_to_output(
    operation: Callable[[], None],
    progress: Progress | None,
    staged: CommandOutput | None,
    stack: contextlib.ExitStack,
    *,
    action: str,
    source_name: str,
    destination: str,
    processed: int | None,
    streamed: CountingSink | None = None,
) -> None:
    """Run an encryption or decryption, report its failure as one line, and
    put the output in place once it is complete. A staged output appears
    only then; standard output has had the plaintext of the chunks that
    were authenticated (what went through ``streamed``), which a failure
    says is incomplete."""
    try:
        run_file_operation(operation, progress)
    except CommandError as error:  # damaged armor, found as it is read
        if streamed is None or streamed.count == 0:
            raise
        raise CommandError(
            f"{error.message}; the output is incomplete", error.exit_status
        ) from None
    except DecryptionError as error:
        message = str(error)
        if message == WRONG_PASSWORD:
            message = "wrong password"
        if staged is None and error.chunk is not None:
            message += "; the output is incomplete"
        raise CommandError(message, EXIT_MISMATCH) from None
    except ValueError as error:  # the package's checks
        raise CommandError(f"{action} failed: {error}") from None
    except OSError as error:
        if error.filename is None:  # not one of the files
            raise
        reason = (error.strerror or str(error)).lower()
        raise CommandError(f"{action} failed: {reason}: {error.filename}") from None
    except RuntimeError:
        raise CommandError(
            f"{action} failed: error reading {source_name} "
            f"or writing {describe(destination, output=True)}"
        ) from None
    if progress is not None:
        progress.finish(processed)
    if staged is not None:
        stack.close()  # the output is complete once its stream is closed
        staged.commit()


def decrypt_command(args: argparse.Namespace) -> int:
    destination = output_name(args.output, args.input, encrypting=False)
    source = None if args.input == STDIO else open_input(args.input)
    refuse_output_is_input(args.input, destination)
    password_source = _password_source(args)
    name = describe(args.input)
    # The payload's size is the file's but for the header, which is short:
    # enough to choose whether progress is shown.
    shows_progress = _shows_progress(
        args, destination, None if source is None else source.size
    )
    with (
        _destination(destination, force=args.force, private=True, text=True) as staged,
        contextlib.ExitStack() as stack,
    ):
        # An armored file is read through its armor, as a stream.
        by_path = _by_path(source, staged, progress=shows_progress)
        if by_path:
            assert source is not None
            by_path = not _starts_armored(source)
        armored = False
        if by_path:
            assert source is not None
            # The header is read, and its work checked, from the very file
            # that is then decrypted.
            checked = stack.enter_context(
                checked_input(
                    os.fsencode(source.path),
                    name,
                    functools.partial(_allowed_header, name, args.max_cost),
                )
            )
            header = checked.header
        else:
            src = stack.enter_context(_input_stream(args.input))
            src, armored = unarmored(src, name)
            header = _allowed_header(name, args.max_cost, src)
        password = obtain_password(password_source, new=False)
        # Progress counts the plaintext, as the file's size promises it.
        plaintext_size = (
            None
            if source is None or source.size is None or armored
            else payload_shape(header, source.size - header.size).plaintext_size
        )
        operation: Callable[[], None]
        written: Callable[[], int | None]
        streamed: CountingSink | None = None
        if by_path:
            assert staged is not None
            operation = functools.partial(
                decrypt_file_into,
                checked,
                staged.path,
                (name, destination),
                PasswordOpener(password, None),
                args.threads,
                _IO_BUFFER_MB,
            )
            written = staged.written
        else:
            # The work was checked with the header, before the password was
            # asked for.
            # Counted for the progress, and for a failure to say whether
            # standard output has had part of the plaintext.
            counter = streamed = CountingSink(_plaintext_output(staged, stack))
            written = lambda: counter.count  # noqa: E731
            operation = functools.partial(
                decrypt_stream,
                src,
                streamed,
                password,
                threads=args.threads,
                max_cost=None,
                header=header,
            )
        _run_to_output(
            operation,
            _progress("decrypt", written, plaintext_size) if shows_progress else None,
            staged,
            stack,
            action="decryption",
            source_name=name,
            destination=destination,
            processed=plaintext_size,
            streamed=streamed if staged is None else None,
        )
    return EXIT_OK


def _allowed_header(name: str, max_cost: int, stream: BinaryIO) -> Header:
    """The header at the start of stream, once the work it asks for is
    within --max-cost. The key is derived with the cost and salt the file
    names: a crafted file could demand days of work before the password is
    even checked."""
    header = container_header(stream, name)
    try:
        check_container_work(header.cost, header.lanes, len(header.salt), max_cost)
    except ValueError:
        raise CommandError(
            f"{name} asks for more work (cost {rounds_exponent(header.cost)}, "
            + (f"{header.lanes} lanes, " if header.lanes > 1 else "")
            + f"{len(header.salt)}-byte salt) than --max-cost {max_cost} "
            "allows; raise --max-cost to decrypt it"
        ) from None
    return header
