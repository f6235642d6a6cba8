#!/usr/bin/env python3
"""A stopped peer's ports stay its own while its base folder exists: another peer picking ports
meanwhile passes them by; once the base is removed they are free to be picked again."""
import contextlib
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peerlib  # noqa: E402


@contextlib.contextmanager
def drawing_first(ports):
    """The picker draws `ports` before any other."""
    draws = iter(ports)
    real = random.randrange
    random.randrange = lambda low, high: next(draws, None) or real(low, high)
    try:
        yield
    finally:
        random.randrange = real


def main():
    first = tempfile.mkdtemp(prefix="tvr-claims-", dir="/tmp")
    second = tempfile.mkdtemp(prefix="tvr-claims-", dir="/tmp")
    try:
        taken = peerlib.free_ports(2, first)
        # Drawn first, the first peer's ports are passed by.
        with drawing_first(taken * 3):
            others = peerlib.free_ports(2, second)
        assert not set(others) & set(taken), (taken, others)
        # The same base picking again may have its own ports back (a restart on fresh ports).
        with drawing_first(taken):
            again = peerlib.free_ports(2, first)
        assert again == taken, (taken, again)
        # A removed base's claims lapse.
        shutil.rmtree(first)
        with drawing_first(taken):
            reused = peerlib.free_ports(2, second)
        assert reused == taken, (taken, reused)
        assert os.readlink(os.path.join(peerlib.PORT_CLAIMS, str(taken[0]))) == second
    finally:
        shutil.rmtree(first, ignore_errors=True)
        shutil.rmtree(second, ignore_errors=True)
    print("port claims: ok")


if __name__ == "__main__":
    main()
