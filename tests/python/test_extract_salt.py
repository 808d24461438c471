"""Reading the salt back out of a hash string."""

import pytest

from morvex import _morvex

MALFORMED = "Malformed hash string -- cannot extract salt"


@pytest.mark.parametrize(
    ("hash_text", "salt"),
    [
        ("$abcdefghijklmnop$/$digest", "abcdefghijklmnop"),
        ("$$/$digest", ""),
        ("$$", ""),
        ("$salt$anything at all", "salt"),
        ("$salt$/$digest$tail", "salt"),
        ("$" + "s" * 255 + "$/$d", "s" * 255),
        ("$s\u00e9l$/$d", "s\u00e9l"),
        ("$a b\tc$", "a b\tc"),
    ],
)
def test_salt_is_text_between_first_two_dollars(hash_text: str, salt: str) -> None:
    assert _morvex.extract_salt(hash_text) == salt
    assert _morvex.extract_salt(hash_text.encode()) == salt


@pytest.mark.parametrize(
    "hash_text",
    [
        "",
        "$",
        "no dollar",
        "salt$/$digest",
        " $salt$",
        "$salt-without-end",
        "$" + "s" * 256 + "$/$d",
        "$" + "s" * 1000 + "$",
        "$salt\0$/$digest",
    ],
)
def test_malformed_hash_strings(hash_text: str) -> None:
    with pytest.raises(ValueError, match=f"^{MALFORMED}$"):
        _morvex.extract_salt(hash_text)


def test_nul_ends_the_hash_string() -> None:
    assert _morvex.extract_salt("$ab$\0$cd$") == "ab"
    assert _morvex.extract_salt(b"$ab$cd\0") == "ab"


def test_salt_that_is_not_utf8_raises_unicode_decode_error() -> None:
    with pytest.raises(UnicodeDecodeError):
        _morvex.extract_salt(b"$\xff\xfe$/$digest")
    assert _morvex.extract_salt(b"$ok$/$\xff") == "ok"
