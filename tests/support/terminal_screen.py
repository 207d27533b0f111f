"""A program run in a pseudo-terminal, and the screen a terminal shows of it.

The program's output is fed to a VT100-like terminal emulator (pyte) of the
given size, so that what cursor movements, erasures and wrapping make of the
text is read back as rows of characters, with the colour of each, as an
operator would see them after the run (the rows that scrolled off the top
included).
"""

import fcntl
import os
import select
import struct
import subprocess
import sys
import termios

try:
    import pyte
except ImportError:
    sys.exit("pyte is not installed for " + sys.executable + ": scripts/deps installs python3-pyte "
             "for Debian's /usr/bin/python3")


class Row:
    """One row of the screen: its text (trailing blanks removed) and the
    foreground colour and boldness of each of its characters."""

    def __init__(self, chars, columns):
        cells = [chars[x] for x in range(columns)]
        self.text = "".join(cell.data for cell in cells).rstrip()
        self.cells = cells[: len(self.text)]

    def colour_of(self, start, length):
        """The set of (colour, bold) pairs of the characters start..start+length."""
        return {(cell.fg, cell.bold) for cell in self.cells[start : start + length]}

    def __repr__(self):
        return repr(self.text)


def run_in_terminal(argv, columns=80, rows=24, env=None, cwd=None, timeout=300):
    """Runs argv with its standard input, output and error on a pseudo-terminal
    of `columns` by `rows`; returns (exit status, every row of the screen from
    the first that scrolled away to the last that is not blank)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    process = subprocess.Popen(
        argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd, start_new_session=True
    )
    os.close(slave)
    output = bytearray()
    try:
        while True:
            ready, _, _ = select.select([master], [], [], timeout)
            if not ready:
                process.kill()
                raise TimeoutError(f"{argv[0]} wrote nothing for {timeout} s")
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the last writer has closed the terminal
                break
            if not data:
                break
            output += data
    finally:
        os.close(master)
    status = process.wait(timeout=timeout)

    screen = pyte.HistoryScreen(columns, rows, history=100000, ratio=0.5)
    pyte.ByteStream(screen).feed(bytes(output))
    lines = [Row(chars, columns) for chars in screen.history.top]
    lines += [Row(screen.buffer[y], columns) for y in range(rows)]
    while lines and not lines[-1].text:
        lines.pop()
    return status, lines


def piped(argv, env=None, cwd=None, timeout=300):
    """Runs argv with its output and errors on one pipe; returns (exit status,
    its lines)."""
    result = subprocess.run(
        argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        env=env, cwd=cwd, timeout=timeout,
    )
    text = result.stdout.decode("utf-8").replace("\r\n", "\n")
    return result.returncode, text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


def wrapped(lines, columns=80):
    """The rows that `lines` fill on a screen `columns` wide."""
    rows = []
    for line in lines:
        rows += [line[i : i + columns] for i in range(0, max(len(line), 1), columns)]
    return [row.rstrip() for row in rows]
