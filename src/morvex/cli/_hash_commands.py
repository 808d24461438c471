"""The hash and verify commands of the morvex command line."""

import argparse
import sys

from morvex._costs import BARE_HASH_DEFAULT_COST, HASHER_DEFAULT_COST
from morvex._exceptions import InvalidHashError, VerifyMismatchError
from morvex._functions import hash_password
from morvex._hash_string import LegacyHash, parse_hash
from morvex._password_hasher import PasswordHasher
from morvex.cli._command_error import EXIT_MISMATCH, EXIT_OK, CommandError, warn
from morvex.cli._file_names import STDIO
from morvex.cli._io import standard_input
from morvex.cli._password_input import PasswordSource, obtain_password


def hash_command(args: argparse.Namespace) -> int:
    if args.legacy:
        warn(
            "the bare hash accepts near misses (a password one character off "
            "may match) and does not record its cost; leave out --legacy"
        )
    password = obtain_password(PasswordSource.of(args), new=True)
    if args.legacy:
        cost = BARE_HASH_DEFAULT_COST if args.cost is None else args.cost
        try:
            print(hash_password(password, cost))
        except ValueError as error:  # a password too long for the bare hash
            raise CommandError(str(error)) from None
    else:
        cost = HASHER_DEFAULT_COST if args.cost is None else args.cost
        print(PasswordHasher(cost).hash(password))
    return EXIT_OK


def verify_command(args: argparse.Namespace) -> int:
    hash_string: str = args.hash
    password_source = PasswordSource.of(args)
    if hash_string == STDIO:
        standard_input()  # refuses a closed one
        password_source.refuse_standard_input("hash string")
        hash_string = sys.stdin.readline().removesuffix("\n").removesuffix("\r")
    # A malformed hash is reported before the password is asked for.
    try:
        parsed = parse_hash(hash_string)
    except InvalidHashError:
        raise CommandError("malformed hash string") from None
    # A bare hash string does not record its cost: --cost gives it (10 when
    # left out, the default it was made with); any other records its own.
    legacy_cost = None
    if isinstance(parsed, LegacyHash):
        legacy_cost = cost = BARE_HASH_DEFAULT_COST if args.cost is None else args.cost
    elif args.cost not in (None, parsed.cost):
        raise CommandError(
            f"the hash string records cost {parsed.cost}, not {args.cost}"
        )
    else:
        cost = parsed.cost
    # Each step of the cost doubles the work: a string from elsewhere could
    # ask for hours of it. Refused before the password is asked for.
    if cost > args.max_cost:
        raise CommandError(
            f"the hash string needs cost {cost}, above --max-cost "
            f"{args.max_cost}; raise --max-cost to check it"
        )
    password = obtain_password(password_source, new=False)
    try:
        PasswordHasher().verify(
            hash_string, password, legacy_cost=legacy_cost, max_cost=args.max_cost
        )
    except VerifyMismatchError:
        raise CommandError("the password does not match", EXIT_MISMATCH) from None
    except ValueError as error:  # a password too long for the bare hash
        raise CommandError(str(error)) from None
    print("the password matches")
    return EXIT_OK
