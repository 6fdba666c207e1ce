#!/usr/bin/env python3
"""Runs the command lines of README.md and docs/*.md, so that the pages
cannot drift from the programs they describe.

Every line of a shell block (```sh, or a plain ``` block's "$ " lines) is
either run here, in the order of its page, in a scratch folder with a state
folder of its own, and its exit code checked; or named in NOT_HERE with the
reason it cannot run in a test. A line that is neither fails the test, so a
new command in the docs is run or explained.

Usage: docs_commands.py SOURCE_DIR BUILD_BIN_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

# Lines that cannot run here, by pattern, and why.
NOT_HERE = [
    (r"^bash scripts/(demo|test)\.sh", "the whole build and test run, of which this test is a part"),
    (r"^cmake --preset|^cmake --build|^ctest ", "a build or test run of a preset: the test run is one"),
    (r"^cmake --install|^cc examples/(first_program|record_two_modules)\.c", "run by tests/install_check.sh (install_first_program)"),
    (r"^export WINEPREFIX|^wineserver|^wineboot", "the Windows half: bash scripts/test.sh windows"),
    (r"^sigrok-cli", "needs sigrok-cli and a bus recording (not installed by scripts/deps.sh)"),
    (r"^benchmarks/run\.sh", "a benchmark run: not part of the test run, and machine-dependent"),
    (r"^mkdir -p build/fuzz", "a fuzzing run of the fuzz preset"),
    (r"^/usr/bin/python3 -m venv", "installs into a virtual environment (run by python/tests/test_install.py)"),
    (r"^k5216a bench load my-bench\.json", "shows the message of the reader's own bad bench file"),
    (r"^k5216a --wait 1s read", "shows the wait for a monitor that another terminal runs (tests/test_tool.cpp, ToolState)"),
    (r"^(ORVSDK_REPLAY_EXIT=3 )?LD_LIBRARY_PATH=build/default/bin/replay",
     "needs a trace recorded on the controller (test_trace_dropin replays its own and the kept ones)"),
    (r"^k5216a monitor ", "the full-screen panel needs a terminal (tests/test_tool_monitor.cpp runs it in tmux)"),
]

# Lines run here whose documented outcome is not 0: the exit code.
EXIT_CODE = [
    (r"^k5216a read --slot 0 --channel 9$", 2),
    (r"^k5216a scan --slot 1 --channels 0,1 --rate 250000", 1),   # the FIFO of 64 samples overflows
    (r"--continuous", 130),                                        # stopped by Ctrl-C
]

# Commands that need the operator's answers on their standard input.
STDIN = [(r"--operator", "-5.0012\n\ny\n")]

# A trace file the docs name, by a kept one of the tests.
TRACES = {"read.k5t": "tracer/traces/read-standin.k5t"}


def shell_lines(text):
    """The command lines of a page's shell blocks, in order."""
    lines, block, fence = [], None, False
    for line in text.splitlines():
        if line.startswith("```"):
            if not fence:
                block = line[3:].strip()
            fence = not fence
            continue
        if not fence or block not in ("", "sh"):
            continue
        if lines and lines[-1].endswith("\\"):   # a command continued on the next line
            lines[-1] = lines[-1][:-1].rstrip() + " " + line.strip()
        elif line.startswith("$ "):
            lines.append(line[2:].strip())
        elif block == "sh" and line.strip() and not line.startswith("#"):
            lines.append(line.strip())
    return lines


def first(table, line):
    for pattern, value in table:
        if re.search(pattern, line):
            return value
    return None


def run(line, source, bin_dir, work, env):
    """Runs one line; returns (exit code, output)."""
    cmd = re.sub(r"\s+#.*$", "", line)
    for name, kept in TRACES.items():
        cmd = cmd.replace(name, str(source / kept))
    cmd = re.sub(r"(^(?:[A-Z_][A-Z0-9_]*=\S*\s+)*|\| )k5216a ", lambda m: m.group(1) + str(bin_dir / "k5216a") + " ", cmd)
    cmd = re.sub(r"^build/default/bin/", str(bin_dir) + "/", cmd)
    cmd = cmd.replace("cd python &&", "cd " + str(source / "python") + " &&")
    stdin = first(STDIN, line) or ""
    proc = subprocess.Popen(["bash", "-c", cmd], cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    if "--continuous" in line:
        try:
            out, _ = proc.communicate(stdin, timeout=1.5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGINT)
            out, _ = proc.communicate(timeout=30)
    else:
        try:
            out, _ = proc.communicate(stdin, timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            return -1, out + "\n(killed after 120 s)"
    return proc.returncode, out


def manual_page_faults(source, page):
    """What the manual page lacks or leaks: the parser's own words, an exit
    code, a file, a variable that the tool or the stand-in host reads."""
    text = page.read_text(encoding="utf-8")
    faults = [f"parser text {m!r}" for m in re.findall(r"[A-Z]+:[A-Z]+|in \\?\[[^]]*\]| x [0-9]+", text)]
    sections = {name: body for name, body in re.findall(r"^\.SH (.+)\n((?:(?!^\.SH ).*\n?)*)", text, re.M)}
    for code in ("0", "1", "2", "130"):
        if not re.search(rf"^\.B {code}$", sections.get("EXIT STATUS", ""), re.M):
            faults.append(f"EXIT STATUS lacks {code}")
    if "STATE/backups/" not in sections.get("FILES", ""):
        faults.append("FILES lacks STATE/backups/")
    read = set()
    for folder in ("tools", "host", "sim", "standin", "tracer"):
        for f in (source / folder).glob("*.cpp"):
            read |= set(re.findall(r'(?:getenv|env)\("([A-Z][A-Z0-9_]+)"\)', f.read_text(encoding="utf-8")))
    for name in sorted(read):
        if name not in sections.get("ENVIRONMENT", ""):
            faults.append(f"ENVIRONMENT lacks {name}")
    if "--target docs" in text.replace("\\-", "-") and "--preset default --target docs" not in text.replace("\\-", "-"):
        faults.append("SEE ALSO's docs command lacks --preset default")
    return faults


def main():
    source, bin_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    page = bin_dir.parent / "docs" / "k5216a.1"
    failures = [f"{page}: {f}" for f in manual_page_faults(source, page)] if page.exists() else []
    pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    ran, skipped = 0, []
    have_h5py = subprocess.run(["/usr/bin/python3", "-c", "import h5py"], capture_output=True).returncode == 0
    for page in pages:
        work = Path(tempfile.mkdtemp(prefix="k5216a-docs-"))
        env = dict(os.environ, K5216A_STATE=str(work / "state"), K5216A_BENCH="", LC_ALL="C.UTF-8")
        env.pop("LD_LIBRARY_PATH", None)
        try:
            for line in shell_lines(page.read_text(encoding="utf-8")):
                where = f"{page.relative_to(source)}: {line}"
                reason = first(NOT_HERE, line)
                if reason is None and "h5py" in line and not have_h5py:
                    reason = "needs h5py (python3-h5py)"
                if reason is not None:
                    skipped.append(f"{where}\n    not run here: {reason}")
                    continue
                expected = first(EXIT_CODE, line) or 0
                code, out = run(line, source, bin_dir, work, env)
                ran += 1
                if code != expected:
                    failures.append(f"{where}\n    exit {code}, the page shows {expected}:\n{out[-2000:]}")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for s in skipped:
        print(s)
    print(f"{ran} command lines ran, {len(skipped)} cannot run here (above)")
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
