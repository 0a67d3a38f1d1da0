"""kill -9 during BuildupResult.save, in a normal directory and in one that refuses new files.

Each round starts a process that saves two versions of a ~0.6 MB record to the same target
in a loop, kills it with SIGKILL after a random delay, and then checks the target: it must
load and hold one of the versions written (never torn, never empty). It counts the temporary
files the kill left beside the target, saves once more from this process and counts those
still there (stale). The directory that refuses new files is made immutable (chattr +i)
when running as root, whom permission bits do not bind, and read-only (mode 0555)
otherwise; there a save must refuse with PermissionError and leave the file as it was.

    python bench/kill_saves.py [--kills N] [--records N]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import ombrel_core as oc

SAVER = """
import sys, ombrel_core as oc
path, n = sys.argv[1], int(sys.argv[2])
versions = [[oc.BuildupResult.from_dict({"mc": {f"k{i}": float(i + v) for i in range(n)}})] for v in (1, 2)]
try:
    oc.BuildupResult.save(versions[1], path)  # one whole save first: the kill lands in a later one
except PermissionError:
    pass
print("ready", flush=True)
while True:
    for records in versions:
        try:
            oc.BuildupResult.save(records, path)
        except PermissionError:
            pass
"""


def temporaries(directory):
    return [p for p in directory.iterdir() if p.name.endswith(".tmp")]


def run(directory, kills, n, rng, refusing):
    path = directory / "cache.json"
    stats = {"kills": 0, "torn or empty": 0, "unchanged": 0, "temporaries after kill": 0,
             "stale after next save": 0, "refused saves": 0}
    before = path.read_bytes()
    for _ in range(kills):
        child = subprocess.Popen([sys.executable, "-c", SAVER, str(path), str(n)], stdout=subprocess.PIPE)
        assert child.stdout.readline() == b"ready\n"
        time.sleep(rng.uniform(0.0, 0.05))
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        stats["kills"] += 1
        try:
            (record,) = oc.BuildupResult.load(path)
            ok = record.mc.get("k0") in (0.0, 1.0, 2.0) and len(record.mc) in (1, n)
        except Exception:
            ok = False
        stats["torn or empty"] += not ok
        stats["unchanged"] += path.read_bytes() == before
        stats["temporaries after kill"] += len(temporaries(directory))
        try:
            oc.BuildupResult.save([oc.BuildupResult.from_dict({"mc": {"k0": 0.0}})], path)
        except PermissionError:
            stats["refused saves"] += 1
        stats["stale after next save"] += len(temporaries(directory))
        if not refusing:
            before = path.read_bytes()
    return stats


def refuse_new_files(directory):
    """Makes `directory` refuse new files; returns the undo, or None if impossible."""
    if os.geteuid() != 0:
        directory.chmod(0o555)
        return lambda: directory.chmod(0o755)
    if subprocess.run(["chattr", "+i", str(directory)], capture_output=True).returncode != 0:
        return None
    return lambda: subprocess.run(["chattr", "-i", str(directory)], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--records", type=int, default=20000, help="quantities per record (20000: ~0.6 MB)")
    args = parser.parse_args()
    rng = random.Random(2026)
    root = Path(tempfile.mkdtemp(prefix="kill-saves-"))
    try:
        for name, refusing in (("normal directory", False), ("directory refusing new files", True)):
            directory = root / name.replace(" ", "-")
            directory.mkdir()
            oc.BuildupResult.save([oc.BuildupResult.from_dict({"mc": {"k0": 0.0}})], directory / "cache.json")
            undo = refuse_new_files(directory) if refusing else (lambda: None)
            if undo is None:
                print(f"{name}: skipped (cannot make a directory refuse new files for root here)")
                continue
            try:
                stats = run(directory, args.kills, args.records, rng, refusing)
            finally:
                undo()
            print(f"{name}: " + ", ".join(f"{k} {v}" for k, v in stats.items()))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
