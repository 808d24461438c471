"""The encrypt and decrypt commands of the morvex command line."""

import argparse
import contextlib
import functools
import sys
import threading
from collections.abc import Buffer, Callable, Iterator
from typing import BinaryIO

from morvex._binary_io import BinarySink
from morvex._costs import check_container_work, default_container_cost, rounds_exponent
from morvex._exceptions import WRONG_PASSWORD, DecryptionError
from morvex._functions import decrypt_file, encrypt_file
from morvex._interrupt import raise_signalled
from morvex._streams import decrypt_stream, encrypt_stream
from morvex.cli._armor import GROWTH, ArmoredWriter, starts_armored, unarmored
from morvex.cli._command_error import EXIT_MISMATCH, EXIT_OK, CommandError
from morvex.cli._container_header import container_header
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
from morvex.cli._progress import LARGE_FILE, Progress
from morvex.cli._staged_output import StagedOutput

_POLL_SECONDS = 0.05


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
    args: argparse.Namespace,
    action: str,
    staged: StagedOutput | None,
    total: int | None,
    *,
    growth: float = 1,
) -> Progress | None:
    """The progress display, if it is shown: the output's growth against the
    input's size, the output being ``growth`` times the data it carries."""
    interactive = sys.stderr.isatty()
    show: bool | None = args.progress
    if show is None:
        show = interactive and (total is None or total >= LARGE_FILE)
    # The growth of a file output shows the progress; standard output and
    # devices show none.
    written = None if staged is None else staged.written
    if not show or written is None or written() is None:
        return None
    if growth != 1:
        output_written = written

        def written() -> int | None:
            size = output_written()
            return None if size is None else int(size / growth)

    return Progress(sys.stderr, action, written, total, interactive=interactive)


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
) -> Iterator[StagedOutput | None]:
    """A staged output for a file, None for standard output, which is
    written to as the data flows. Standard output may be a terminal only for
    ``text`` (armor, or a plaintext checked as it goes)."""
    if name == STDIO:
        if not text:
            binary_standard_output()
        yield None
    else:
        with StagedOutput(name, force=force, private=private) as staged:
            yield staged


def _input_stream(name: str) -> contextlib.AbstractContextManager[BinaryIO]:
    # Standard input is read from where it stands, never reopened.
    if name == STDIO:
        source = standard_input()
        widen_pipe(source)
        return contextlib.nullcontext(source)
    return open(name, "rb")


def _output_stream(
    staged: StagedOutput | None,
) -> contextlib.AbstractContextManager[BinaryIO]:
    if staged is None:
        sink = standard_output()
        widen_pipe(sink)
        return contextlib.nullcontext(sink)
    return open(staged.path, "wb")


class _Watched:
    """A sink that notes whether anything has gone through it."""

    def __init__(self, sink: BinarySink) -> None:
        self._sink = sink
        self.started = False

    def write(self, data: Buffer) -> int | None:
        written = self._sink.write(data)
        self.started = self.started or bool(written)
        return written

    def flush(self) -> None:
        flush = getattr(self._sink, "flush", None)
        if flush is not None:
            flush()


def _plaintext_output(
    staged: StagedOutput | None, stack: contextlib.ExitStack
) -> BinarySink:
    """Where decryption writes: on a terminal, only printable text."""
    output = stack.enter_context(_output_stream(staged))
    if staged is None and output.isatty():
        return stack.enter_context(PrintableTerminal(output))
    return output


def _starts_armored(source: InputFile) -> bool:
    with open(source.path, "rb") as stream:
        return starts_armored(stream)


def _by_path(source: InputFile | None, staged: StagedOutput | None) -> bool:
    # The package's file functions serve a regular input and a file output;
    # everything else streams.
    return source is not None and source.size is not None and staged is not None


def encrypt_command(args: argparse.Namespace) -> int:
    cost = default_container_cost(args.format) if args.cost is None else args.cost
    # No one should make a file that decrypt refuses by default: a cost above
    # the bound must be asked for twice, here and when decrypting.
    if cost > args.max_cost:
        raise CommandError(
            f"--cost {cost} is above --max-cost {args.max_cost}, and "
            "'morvex decrypt' refuses such a file unless given --max-cost "
            f"{cost}; add --max-cost {cost} to encrypt it anyway"
        )
    destination = output_name(args.output, args.input, encrypting=True)
    source = None if args.input == STDIO else open_input(args.input)
    refuse_output_is_input(args.input, destination)
    password_source = _password_source(args)
    with (
        _destination(
            destination, force=args.force, private=False, text=args.armor
        ) as staged,
        contextlib.ExitStack() as stack,
    ):
        password = obtain_password(password_source, new=True)
        total = None if source is None else source.size
        progress = _progress(
            args, "encrypt", staged, total, growth=GROWTH if args.armor else 1
        )
        operation: Callable[[], None]
        if _by_path(source, staged) and not args.armor:
            assert source is not None and staged is not None
            path, output_path = source.path, staged.path
            operation = functools.partial(
                encrypt_file,
                path,
                output_path,
                password,
                cost,
                args.threads,
                format=args.format,
            )
        else:
            stream = stack.enter_context(_output_stream(staged))
            output: BinarySink = stream
            if args.armor:
                output = stack.enter_context(ArmoredWriter(stream))
            operation = functools.partial(
                encrypt_stream,
                stack.enter_context(_input_stream(args.input)),
                output,
                password,
                cost=cost,
                threads=args.threads,
                format=args.format,
            )
        _run_to_output(
            operation,
            progress,
            staged,
            stack,
            action="encryption",
            source_name=describe(args.input),
            destination=destination,
            processed=total,
        )
    return EXIT_OK


def _run_to_output(
    operation: Callable[[], None],
    progress: Progress | None,
    staged: StagedOutput | None,
    stack: contextlib.ExitStack,
    *,
    action: str,
    source_name: str,
    destination: str,
    processed: int | None,
    streamed: _Watched | None = None,
) -> None:
    """Run an encryption or decryption, report its failure as one line, and
    put the output in place once it is complete. A staged output appears
    only then; standard output has had the plaintext of the chunks that
    were authenticated (what went through ``streamed``), which a failure
    says is incomplete."""
    try:
        run_file_operation(operation, progress)
    except CommandError as error:  # damaged armor, found as it is read
        if streamed is None or not streamed.started:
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
    except RuntimeError:
        raise CommandError(
            f"{action} failed: error reading {source_name} "
            f"or writing {describe(destination, output=True)}"
        ) from None
    if progress is not None:
        progress.finish(_written(staged, processed))
    if staged is not None:
        stack.close()  # the output is complete once its stream is closed
        staged.commit()


def _written(staged: StagedOutput | None, known: int | None) -> int:
    if known is not None:
        return known
    written = None if staged is None else staged.written()
    return written or 0


def decrypt_command(args: argparse.Namespace) -> int:
    destination = output_name(args.output, args.input, encrypting=False)
    source = None if args.input == STDIO else open_input(args.input)
    refuse_output_is_input(args.input, destination)
    password_source = _password_source(args)
    name = describe(args.input)
    with (
        _destination(destination, force=args.force, private=True, text=True) as staged,
        contextlib.ExitStack() as stack,
    ):
        # An armored file is read through its armor, as a stream.
        by_path = _by_path(source, staged)
        if by_path:
            assert source is not None
            by_path = not _starts_armored(source)
        armored = False
        if by_path:
            assert source is not None
            with open(source.path, "rb") as stream:
                header = container_header(stream, name)
        else:
            src = stack.enter_context(_input_stream(args.input))
            src, armored = unarmored(src, name)
            header = container_header(src, name)
        # The key is derived with the cost and salt the file names: a crafted
        # file could demand days of work before the password is even checked.
        try:
            check_container_work(header.cost, len(header.salt), args.max_cost)
        except ValueError:
            raise CommandError(
                f"{name} asks for more work (cost {rounds_exponent(header.cost)}, "
                f"{len(header.salt)}-byte salt) than --max-cost {args.max_cost} "
                "allows; raise --max-cost to decrypt it"
            ) from None
        password = obtain_password(password_source, new=False)
        payload_size = (
            None
            if source is None or source.size is None or armored
            else source.size - header.size
        )
        progress = _progress(args, "decrypt", staged, payload_size)
        operation: Callable[[], None]
        streamed: _Watched | None = None
        if by_path:
            assert source is not None and staged is not None
            path, output = source.path, staged.path
            operation = functools.partial(
                decrypt_file,
                path,
                output,
                password,
                args.threads,
                max_cost=args.max_cost,
            )
        else:
            streamed = _Watched(_plaintext_output(staged, stack))
            operation = functools.partial(
                decrypt_stream,
                src,
                streamed,
                password,
                threads=args.threads,
                max_cost=args.max_cost,
                header=header,
            )
        _run_to_output(
            operation,
            progress,
            staged,
            stack,
            action="decryption",
            source_name=name,
            destination=destination,
            processed=payload_size,
            streamed=streamed if staged is None else None,
        )
    return EXIT_OK
