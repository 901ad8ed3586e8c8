"""Runs the shell commands of a README as written, from a folder that stands for the checkout
after scripts/run-sample.sh: its build/linux is the build tree under test. Every ```sh block that
calls a tool of build/linux runs, in order, with bash -e -o pipefail; the other blocks (set-up
commands, placeholders) are left alone. Fails with the block and the shell's output when one
fails.

    python3 readme_commands.py README.md --build BUILD_DIR --work WORK_DIR
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys


def blocks(text):
    for match in re.finditer(r"^```sh\n(.*?)^```", text, re.S | re.M):
        block = match.group(1)
        if "build/linux/tools/" in block:
            yield block


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("readme")
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    (work / "build").mkdir(parents=True)
    (work / "build" / "linux").symlink_to(pathlib.Path(args.build).resolve())
    environment = dict(os.environ, PELRO_REGISTRY_STORE=str(work / "registry"))
    found = list(blocks(pathlib.Path(args.readme).read_text()))
    if not found:
        sys.exit(f"{args.readme}: no block of tool commands")
    for block in found:
        run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block], cwd=work,
                             env=environment, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{args.readme}: this block ended with {run.returncode}:\n{block}\n"
                     f"--- output ---\n{run.stdout}\n--- errors ---\n{run.stderr}")
    print(f"{args.readme}: {len(found)} blocks ran")


if __name__ == "__main__":
    main()
