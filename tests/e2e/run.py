#!/usr/bin/python3
"""Runs end-to-end test modules against the program.

Usage, inside an X server and a D-Bus session of their own:
  bash tests/run_in_session.sh /usr/bin/python3 tests/e2e/run.py PROGRAM MODULE...
PROGRAM is the built vantu-desktop (its web-process extension beside it at ../lib);
MODULE names a test module of this folder, e.g. test_server_page.
"""
import os
import sys
import unittest

import harness


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("DISPLAY"):
        sys.exit("run.py: needs a session bus and an X display (tests/run_in_session.sh)")
    harness.PROGRAM = os.path.abspath(sys.argv[1])
    if not os.access(harness.PROGRAM, os.X_OK):
        sys.exit(f"run.py: {harness.PROGRAM} is not a built program; build the target "
                 "vantu-desktop first")
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[2:])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
