"""What the two QEMU rigs (run_rig.py, power_rig.py) share as commands: the options every rig
takes, the reading of each rig's own options from one table, and the exit status an outcome
gives: 0 when every check passed, 1 when one failed or the rig could not go on, 77 (skipped)
when something the rig needs is not on this machine."""

import argparse
import sys

SKIPPED = 77


class RigError(Exception):
    """The guest or QEMU did not keep step; the rig cannot go on."""


class Skip(Exception):
    """Something the rig needs is not on this machine."""


# Every rig boots the machine's own kernel and keeps its unpacked image in a work folder.
SHARED_OPTIONS = {
    "--work-dir": dict(required=True, help="where the unpacked kernel is kept"),
    "--kernel": dict(default="/boot/vmlinuz-*", help="glob for the guest kernel"),
}


def parse_arguments(description, options, argv=None):
    """The command line read against the shared options and `options`, a table of flag ->
    the keyword arguments of argparse's add_argument."""
    parser = argparse.ArgumentParser(description=description)
    for flag, settings in {**SHARED_OPTIONS, **options}.items():
        parser.add_argument(flag, **settings)
    return parser.parse_args(argv)


def run_command(doc, options, run, argv=None):
    """Parses the command line (the description is the first line of `doc`), runs `run` with
    the arguments and returns the exit status: what `run` returned, SKIPPED for a Skip, 1 for
    a RigError."""
    args = parse_arguments(doc.splitlines()[0], options, argv)
    try:
        return run(args)
    except Skip as reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    except RigError as error:
        print(f"FAIL: {error}")
        return 1


def main(doc, options, run):
    sys.exit(run_command(doc, options, run))
