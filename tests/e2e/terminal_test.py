"""vantrel-cli on an 80-column terminal, read back as a terminal shows it.

Each job runs twice on the emulated device: once into a pipe, which gives
the lines of its log as they are, and once in a pseudo-terminal, whose output
a terminal emulator turns into a screen. After the run every line of the log
must stand whole on that screen (the status lines drawn and erased during
the job may not have cut or erased any of it), in its colours, and the
recovery commands of the closing table of several devices must each be a
whole row that, pasted into a shell, recovers its device.

  terminal_test.py [--wine WINE] CLI      (CLI under WINE for a Windows build)
"""

import argparse
import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from terminal_screen import piped, run_in_terminal, wrapped  # noqa: E402

COLUMNS = 80
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL " + message, file=sys.stderr)
    return condition


def same_rows(name, expected, screen, any_order):
    """The screen's rows are the expected ones (in any order when the jobs of
    several devices ran side by side)."""
    got = [row.text for row in screen]
    if any_order:
        expected, got = sorted(expected), sorted(got)
    if check(got == expected, f"{name}: the screen differs from the log"):
        return
    for line in sorted(set(expected) - set(got))[:8]:
        print(f"  missing from the screen: {line!r}", file=sys.stderr)
    for line in sorted(set(got) - set(expected))[:8]:
        print(f"  on the screen only:      {line!r}", file=sys.stderr)


def find_row(screen, text):
    return next((row for row in screen if row.text.startswith(text)), None)


class Runner:
    def __init__(self, cli, wine, work):
        self.prefix = ([wine] if wine else []) + [cli]
        self.work = work
        self.env = dict(os.environ, NO_COLOR="")
        self.env.pop("NO_COLOR")

    def fresh(self, name):
        directory = os.path.join(self.work, name)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        return directory

    def argv(self, args):
        return self.prefix + ["--simulate", "--virtual-time", "--no-session-log", "--no-history"] + args

    def both(self, name, args):
        """The job's lines through a pipe, and the screen after it ran in a
        terminal, each from the same start (the backup directory and the
        emulated devices' state made afresh, at the same place)."""
        directory = self.fresh(name)
        piped_status, lines = piped(self.argv(args), env=self.env, cwd=directory)
        check(not any("\x1b" in line for line in lines), f"{name}: escape codes into a pipe")
        directory = self.fresh(name)
        status, screen = run_in_terminal(self.argv(args), COLUMNS, 24, env=self.env, cwd=directory)
        check(status == piped_status, f"{name}: exit {status} in a terminal, {piped_status} in a pipe")
        return status, wrapped(lines, COLUMNS), screen


def one_device(runner):
    # The labels of the version and type wait for their values while the
    # status line stands under them.
    status, expected, screen = runner.both("version", ["version"])
    check(status == 0, f"version: exit {status}")
    same_rows("version", expected, screen, any_order=False)
    for label, value in (("Your device firmware version is ", "0.0.1.5"),
                         ("Your device type is ", "PV4-STANDARD")):
        row = find_row(screen, label)
        if check(row is not None and row.text == label + value, f"version: {label!r} line is {row!r}"):
            label_colours = row.colour_of(0, len(label))
            value_colours = row.colour_of(len(label), len(value))
            check(len(label_colours) == 1 and len(value_colours) == 1 and label_colours != value_colours,
                  f"version: {label!r}: label {label_colours}, value {value_colours}")
    red = find_row(screen, ">DO NOT plug USB cable!")
    check(red is not None and {colour for colour, _ in red.colour_of(0, 5)} & {"ff0000", "red"},
          f"version: the notice is not red: {red and red.colour_of(0, 5)}")

    # An upgrade draws a progress bar over 161 pages among the page lines.
    status, expected, screen = runner.both("upgrade", ["upgrade"])
    check(status == 0, f"upgrade: exit {status}")
    same_rows("upgrade", expected, screen, any_order=False)


def without_colours(runner):
    # --no-color: the same screen, all of it in the terminal's own colour.
    status, expected, screen = runner.both("plain", ["--no-color", "version"])
    same_rows("--no-color", expected, screen, any_order=False)
    colours = {(cell.fg, cell.bold) for row in screen for cell in row.cells}
    check(colours <= {("default", False)}, f"--no-color: colours on the screen: {colours}")

    # The log into a file, from a terminal: the file has the lines and no
    # escape code; the status lines went to the terminal and are gone.
    directory = runner.fresh("file")
    argv = ["/bin/sh", "-c", 'exec "$@" >out.txt', "sh"] + runner.argv(["version"])
    status, screen = run_in_terminal(argv, COLUMNS, 24, env=runner.env, cwd=directory)
    with open(os.path.join(directory, "out.txt"), encoding="utf-8") as out:
        text = out.read().replace("\r\n", "\n")
    check(status == 0 and "\x1b" not in text and wrapped(text.splitlines(), COLUMNS) == expected,
          f"the log into a file: exit {status}, {text[:200]!r}")
    check(not any(row.text for row in screen), f"the log into a file left {screen} on the terminal")


def several_devices(runner):
    # One device drops off in the middle of its programming pass and does
    # not come back; the others pass. The backups go to the start-up
    # directory, so the commands name no backup directory and fit on a row.
    args = ["--sim-devices", "3", "--sim-state", "state",
            "--sim-fault", "sim-2:unplug-at-page=150", "--all", "upgrade"]
    status, expected, screen = runner.both("several", args)
    check(status == 1, f"several: exit {status}")
    same_rows("several", expected, screen, any_order=True)

    texts = [row.text for row in screen]
    header = next((i for i, text in enumerate(texts) if text.startswith("PORT ")), None)
    if not check(header is not None, "several: no closing table"):
        return
    commands = [text for text in texts[header:] if "vantrel-cli" in text]
    # Its programming did not end, so the one way out is the boot loader
    # mode upgrade.
    check(len(commands) == 1, f"several: {len(commands)} recovery commands in {texts[header:]}")
    directory = os.path.join(runner.work, "several")
    for command in commands:
        words = shlex.split(command)
        check(words[0] == "vantrel-cli" and len(command) < COLUMNS,
              f"several: not a whole command on its row: {command!r}")
        if words[-1] != "bootloader-upgrade":
            continue
        # Pasted, it recovers the device (the emulated one, from its state).
        recovered, lines = piped(runner.argv(["--sim-devices", "3", "--sim-state", "state"] + words[1:]),
                                 env=runner.env, cwd=directory)
        check(recovered == 0 and any("Update your device OK" in line for line in lines),
              f"several: {command!r} did not recover the device: exit {recovered}, {lines[-3:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine")
    parser.add_argument("cli")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vantrel-terminal-") as work:
        runner = Runner(os.path.abspath(options.cli), options.wine, work)
        one_device(runner)
        without_colours(runner)
        several_devices(runner)
    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    print("PASS every log line whole on an 80-column screen")
    return 0


if __name__ == "__main__":
    sys.exit(main())
