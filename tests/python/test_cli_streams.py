"""The command line streams standard input and output: nothing is spooled,
output flows while input arrives, and the input is read from where it
stands."""

import fcntl
import os
import pathlib
import select
import socket
import subprocess

import pytest
from support import SECRET, cli_command

import morvex

pytestmark = pytest.mark.child_processes

# Deadlock guard only: a spooling command would wait for the end of input.
PATIENCE = 60


@pytest.fixture
def secret_file(tmp_path: pathlib.Path) -> pathlib.Path:
    path = tmp_path / "pw"
    path.write_text(SECRET + "\n")
    return path


def read_at_least(stream: int, size: int) -> bytes:
    received = b""
    while len(received) < size:
        ready, _, _ = select.select([stream], [], [], PATIENCE)
        assert ready, f"no output after {len(received)} bytes"
        chunk = os.read(stream, 1 << 20)
        assert chunk, "output ended early"
        received += chunk
    return received


@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_output_flows_while_input_arrives(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, command: str
) -> None:
    # A sealed chunk of 64 KiB goes out once a byte follows it.
    first, rest = os.urandom(64 * 1024 + 100), os.urandom(64 * 1024)
    if command == "encrypt":
        pieces = [first, rest]
    else:
        sealed = morvex.encrypt_bytes(first + rest, SECRET, 0)
        pieces = [sealed[: -len(rest)], sealed[-len(rest) :]]
    with subprocess.Popen(
        [*cli_command(), command, "-", "-o", "-", "--password-file", str(secret_file)]
        + (["--cost", "0"] if command == "encrypt" else []),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        env={**os.environ, "TMPDIR": str(tmp_path)},
    ) as process:
        assert process.stdin is not None and process.stdout is not None
        process.stdin.write(pieces[0])
        process.stdin.flush()
        # Whole chunks of the first piece come out before the rest is sent.
        early = read_at_least(process.stdout.fileno(), len(first) - 1024)
        process.stdin.write(pieces[1])
        process.stdin.close()
        output = early + process.stdout.read()
        assert process.wait(PATIENCE) == 0
    if command == "encrypt":
        assert morvex.decrypt_bytes(output, SECRET) == first + rest
    else:
        assert output == first + rest
    assert sorted(tmp_path.iterdir()) == [secret_file]  # no spool, no staging


def test_standard_input_is_read_from_where_it_stands(
    tmp_path: pathlib.Path, secret_file: pathlib.Path
) -> None:
    data = tmp_path / "data"
    data.write_bytes(b"first line\n" + os.urandom(5000))
    command = " ".join(cli_command())
    with data.open("rb") as stdin:
        subprocess.run(
            [
                "sh",
                "-c",
                f"read -r first; {command} encrypt - -o out.mvx --cost 0"
                " --password-file pw",
            ],
            cwd=tmp_path,
            stdin=stdin,
            check=True,
        )
    sealed = (tmp_path / "out.mvx").read_bytes()
    assert morvex.decrypt_bytes(sealed, SECRET) == data.read_bytes()[11:]


@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_a_socket_as_standard_input(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, command: str
) -> None:
    data = os.urandom(300_000)
    sent = data if command == "encrypt" else morvex.encrypt_bytes(data, SECRET, 0)
    ours, theirs = socket.socketpair()
    with ours:
        with theirs:
            process = subprocess.Popen(
                [*cli_command(), command, "-", "-o", "out", "--password-file", "pw"],
                cwd=tmp_path,
                stdin=theirs.fileno(),
            )
        ours.settimeout(PATIENCE)
        ours.sendall(sent)
        ours.shutdown(socket.SHUT_WR)
        assert process.wait(PATIENCE) == 0
    output = (tmp_path / "out").read_bytes()
    if command == "encrypt":
        output = morvex.decrypt_bytes(output, SECRET)
    assert output == data


@pytest.mark.parametrize(
    ("command", "option", "carries"),
    [
        (["encrypt", "-", "-o", "out"], ["--password-file", "/dev/stdin"], "data"),
        (["decrypt", "-", "-o", "out"], ["--password-file", "/dev/stdin"], "data"),
        (["encrypt", "-", "-o", "out"], ["--password-fd", "0"], "data"),
        (["decrypt", "-", "-o", "out"], ["--password-fd", "0"], "data"),
        (["verify", "-"], ["--password-fd", "0"], "hash string"),
    ],
)
def test_the_password_cannot_come_with_the_data(
    tmp_path: pathlib.Path, command: list[str], option: list[str], carries: str
) -> None:
    sent = b"$morvex$v=1$c=0$abcdefghijklmnop$" + b"A" * 43 + b"\n"
    if command[0] == "decrypt":
        sent = morvex.encrypt_bytes(b"data", SECRET, 0)
    result = subprocess.run(
        [*cli_command(), *command, *option],
        cwd=tmp_path,
        input=SECRET.encode() + b"\n" + sent,
        capture_output=True,
    )
    assert result.returncode == 2
    shown = option[0] if option[0] == "--password-file" else " ".join(option)
    assert (
        result.stderr
        == (
            f"morvex: error: {shown} is standard input, which carries the {carries};"
            " give the password in another file or on the terminal\n"
        ).encode()
    )
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("command", ["encrypt", "decrypt"])
def test_pipes_are_widened_to_hold_a_whole_piece(
    tmp_path: pathlib.Path, secret_file: pathlib.Path, command: str
) -> None:
    # At their default 64 KiB the two ends of a pipeline take turns for
    # every piece; the parent keeps the pipes' other ends to ask after.
    data = os.urandom(1000)
    if command == "decrypt":
        data = morvex.encrypt_bytes(data, SECRET, 0)
    input_read, input_write = os.pipe()
    output_read, output_write = os.pipe()
    try:
        with subprocess.Popen(
            [
                *cli_command(),
                command,
                "-",
                "-o",
                "-",
                "--password-file",
                str(secret_file),
            ]
            + (["--cost", "0"] if command == "encrypt" else []),
            stdin=input_read,
            stdout=output_write,
            env={**os.environ, "TMPDIR": str(tmp_path)},
        ) as process:
            os.close(output_write)
            output_write = -1
            with open(input_write, "wb", closefd=False) as feed:
                feed.write(data)
            os.close(input_write)
            input_write = -1
            read_at_least(output_read, 1)
            assert process.wait(PATIENCE) == 0
        assert fcntl.fcntl(input_read, fcntl.F_GETPIPE_SZ) >= 1 << 20
        assert fcntl.fcntl(output_read, fcntl.F_GETPIPE_SZ) >= 1 << 20
    finally:
        for descriptor in (input_read, input_write, output_read, output_write):
            if descriptor >= 0:
                os.close(descriptor)
