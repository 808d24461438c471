"""A short tour of morvex: read the salt back out of a hash string."""

import morvex


def main() -> None:
    print(f"morvex {morvex.__version__}")
    stored = "$saltsaltsaltsalt$/$digest"
    print(f"hash string:    {stored}")
    print(f"extracted salt: {morvex.extract_salt(stored)}")


if __name__ == "__main__":
    main()
