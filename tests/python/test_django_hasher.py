"""morvex.django.MorvexPasswordHasher inside Django's password machinery,
with real settings and no server."""

from collections.abc import Iterator

import pytest
from django.conf import settings

if not settings.configured:
    settings.configure(
        PASSWORD_HASHERS=["morvex.django.MorvexPasswordHasher"],
        USE_I18N=False,
    )

from django.contrib.auth import hashers
from django.test import override_settings

import morvex
from morvex import _password_hasher
from morvex.django import MorvexPasswordHasher

pytestmark = pytest.mark.framework_only

PASSWORD = "lètmein"


class CheapHasher(MorvexPasswordHasher):
    cost = 2


class DearerHasher(MorvexPasswordHasher):
    cost = 4


class CheapPBKDF2Hasher(hashers.PBKDF2PasswordHasher):  # type: ignore[misc]
    iterations = 1000


def configured(*hasher_classes: type) -> list[str]:
    return [f"{cls.__module__}.{cls.__qualname__}" for cls in hasher_classes]


@pytest.fixture(autouse=True)
def cheap_hashers() -> Iterator[None]:
    names = configured(CheapHasher, CheapPBKDF2Hasher)
    with override_settings(PASSWORD_HASHERS=names):
        yield


def test_make_and_check_password() -> None:
    encoded = hashers.make_password(PASSWORD)
    assert encoded.startswith("morvex$v=1$c=2$")
    assert len(encoded) <= 128  # Django's password column
    assert morvex.PasswordHasher().verify("$" + encoded, PASSWORD)
    assert hashers.check_password(PASSWORD, encoded)
    assert not hashers.check_password("letmein", encoded)
    assert not hashers.check_password(None, encoded)
    assert hashers.identify_hasher(encoded).algorithm == "morvex"
    assert hashers.is_password_usable(encoded)


def test_make_password_with_a_salt() -> None:
    salt = "Kq%7}zR(a]wxY3pL"
    encoded = hashers.make_password(PASSWORD, salt)
    assert encoded == hashers.make_password(PASSWORD, salt)
    assert encoded.split("$")[3] == salt
    for unusable in ("seasalt", "Kq%7}zR(a]wxY3p$"):
        with pytest.raises(ValueError):
            hashers.make_password(PASSWORD, unusable)


def test_a_cost_change_upgrades_at_login() -> None:
    old = hashers.make_password(PASSWORD)
    with override_settings(PASSWORD_HASHERS=configured(DearerHasher)):
        assert hashers.get_hasher().must_update(old)
        upgraded: list[str] = []

        def setter(raw: str) -> None:
            upgraded.append(hashers.make_password(raw))

        assert not hashers.check_password("wrong", old, setter)
        assert upgraded == []
        assert hashers.check_password(PASSWORD, old, setter)
        assert upgraded[0].startswith("morvex$v=1$c=4$")
        assert not hashers.get_hasher().must_update(upgraded[0])


def test_other_hashers_upgrade_to_morvex() -> None:
    pbkdf2 = hashers.make_password(PASSWORD, hasher="pbkdf2_sha256")
    upgraded: list[str] = []
    assert hashers.check_password(PASSWORD, pbkdf2, upgraded.append)
    assert upgraded == [PASSWORD]


def test_safe_summary_masks_salt_and_digest() -> None:
    encoded = hashers.make_password(PASSWORD)
    salt, digest = encoded.split("$")[3:]
    summary = CheapHasher().safe_summary(encoded)
    assert summary["algorithm"] == "morvex"
    assert (summary["version"], summary["work factor"]) == (1, 2)
    assert summary["salt"] == salt[:6] + "*" * 10
    assert summary["hash"] == digest[:6] + "*" * 37


def test_decode() -> None:
    encoded = hashers.make_password(PASSWORD)
    decoded = CheapHasher().decode(encoded)
    assert decoded["work_factor"] == 2
    assert encoded.endswith(f"${decoded['salt']}${decoded['hash']}")


@pytest.mark.parametrize(
    "encoded",
    ["morvex$v=9$c=2$Kq%7}zR(a]wxY3pL$x", "morvex$/$digest", "pbkdf2_sha256$1$s$h"],
)
def test_malformed_values_are_refused(encoded: str) -> None:
    hasher = CheapHasher()
    for hook in (hasher.verify, hasher.harden_runtime):
        with pytest.raises(ValueError):
            hook(PASSWORD, encoded)
    with pytest.raises(ValueError):
        hasher.must_update(encoded)


def test_harden_runtime_makes_up_the_missing_work(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    costs: list[int] = []

    def recording(password: str | bytes, cost: int, salt: str) -> str:
        costs.append(cost)
        return "$" + salt + "$/$x"

    old = CheapHasher().encode(PASSWORD, CheapHasher().salt())
    current = DearerHasher().encode(PASSWORD, DearerHasher().salt())
    monkeypatch.setattr(_password_hasher, "_run_hash", recording)
    DearerHasher().harden_runtime(PASSWORD, old)
    # 2^2 + 2^3 more rounds make up the 2^4 of cost 4 beside the 2^2 run.
    assert costs == [2, 3]
    costs.clear()
    CheapHasher().harden_runtime(PASSWORD, old)
    DearerHasher().harden_runtime(PASSWORD, current)
    assert costs == []


class BoundedHasher(MorvexPasswordHasher):
    cost = 2
    max_cost = 3


def test_a_stored_cost_above_max_cost_is_refused_before_any_hashing(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    costly = DearerHasher().encode(PASSWORD, DearerHasher().salt())  # cost 4

    def no_hashing(*args: object) -> str:
        raise AssertionError("hashed above max_cost")

    with (
        monkeypatch.context() as patch,
        override_settings(PASSWORD_HASHERS=configured(BoundedHasher)),
    ):
        patch.setattr(_password_hasher, "_run_hash", no_hashing)
        for hook in (
            lambda: BoundedHasher().verify(PASSWORD, costly),
            lambda: BoundedHasher().must_update(costly),
            lambda: hashers.check_password(PASSWORD, costly),
        ):
            with pytest.raises(morvex.InvalidHashError, match="max_cost"):
                hook()
    # The default bound, 24, takes every cost a login can afford.
    assert MorvexPasswordHasher.max_cost == 24
    assert CheapHasher().verify(PASSWORD, costly)
