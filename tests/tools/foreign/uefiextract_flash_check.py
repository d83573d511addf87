#!/usr/bin/python3
"""Checks the simulated board's own flash volumes (sim/fv) with UEFIExtract.

usage: uefiextract_flash_check.py WRITER
WRITER writes the volumes into a folder. Each must parse as one FFSv2 volume with no message but
the note about a missing volume top file, and the ROM table file must appear with its GUID and
name.
"""
import pathlib
import subprocess
import sys
import tempfile

EXPECTED_NOTES = {"parse: not a single Volume Top File is found, the image may be corrupted"}
ROM_TABLE_FILE = "FD44820B-F1AB-41C0-AE4E-0C55556EB9BD"


def main(writer):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([writer, work], check=True)
        volumes = sorted(pathlib.Path(work).glob("BoardFlash*.fv"))
        if len(volumes) != 2:
            failures.append(f"{len(volumes)} volumes written")
        names = []
        for volume in volumes:
            run = subprocess.run(["UEFIExtract", str(volume), "report"], capture_output=True, text=True, cwd=work)
            notes = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
            failures += [f"{volume.name}: {note}" for note in notes if note not in EXPECTED_NOTES]
            rows = [[cell.strip() for cell in line.split("|")]
                    for line in pathlib.Path(f"{volume}.report.txt").read_text().splitlines()[1:]]
            if [row[1] for row in rows if row[0] == "Volume"] != ["FFSv2"]:
                failures.append(f"{volume.name}: not one FFSv2 volume")
            names += [" | ".join(row[5:]).strip("- ") for row in rows if row[0] == "File"]
        if not any(name.startswith(ROM_TABLE_FILE) and name.endswith("RomTable") for name in names):
            failures.append(f"no ROM table file among {names}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
