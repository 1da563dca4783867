"""The build-time paths reach the program byte for byte: the probe build of build_paths/ is
configured with paths holding the characters a C++ string literal would take for escapes or
its end (backslash, double quote, tab, other control characters), and characters that CMake
itself might expand, and the program it builds must print exactly those paths.

    check_build_paths.py CMAKE GENERATOR SOURCE_DIR WORK_DIR
"""

import shutil
import subprocess
import sys
import unittest
from pathlib import Path

CMAKE, GENERATOR, SOURCE_DIR, WORK_DIR = sys.argv[1:5]
PROBE = Path(__file__).resolve().parent / "build_paths"

# Three paths a build, one for each of the logger's path settings.
BUILDS = {
    "escapes": ("/dev/tty\tS0", "C:\\dmm\\com2", 'drive "A"'),
    "ends": ("/tmp/back\\", "\\x41\\101\\n", 'quote"\\"tab\t\\t'),
    "cmake": ("a;b", "${PROJECT_NAME}@DMM_DRIVE_A@$<CONFIG>", "/tmp/\x01\x1f\x7f\n\r\xc2\xb5"),
}


def run(arguments, what):
    result = subprocess.run(arguments, capture_output=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"{what} failed ({result.returncode}):\n"
                             f"{result.stdout.decode(errors='replace')}"
                             f"{result.stderr.decode(errors='replace')}")
    return result.stdout


class BuildPaths(unittest.TestCase):
    def test_paths_reach_the_program_exactly(self):
        for name, (com1, com2, drive_a) in BUILDS.items():
            with self.subTest(build=name):
                build = Path(WORK_DIR) / name
                shutil.rmtree(build, ignore_errors=True)
                run([CMAKE, "-S", str(PROBE), "-B", str(build), "-G", GENERATOR,
                     f"-DDMM_SOURCE_DIR={SOURCE_DIR}", f"-DDMM_COM1_DEVICE={com1}",
                     f"-DDMM_COM2_DEVICE={com2}", f"-DDMM_DRIVE_A={drive_a}"], "configuring")
                run([CMAKE, "--build", str(build)], "building")
                printed = run([str(build / "build_paths_probe")], "the probe")
                expected = b"".join(path.encode("utf-8", "surrogateescape") + b"\0"
                                    for path in (com1, com2, drive_a))
                self.assertEqual(printed, expected)
                shutil.rmtree(build, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
