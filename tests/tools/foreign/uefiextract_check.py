#!/usr/bin/python3
"""Checks a deliverables' volume with UEFIExtract, a parser written elsewhere.

usage: uefiextract_check.py VOLUME LIST IMAGES
LIST is build/images/volume_files.txt ("Name FileGuid Version Protocol..." per line); IMAGES the
folder of the .efi files the volume was built from. The report must show one FFSv2 volume and the
listed files as DXE drivers with their GUIDs and names, in order; UEFIExtract must print nothing
but its note that a volume without a reset vector holds no volume top file; every PE32 section it
extracts must be the .efi file byte for byte.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

# Printed for any volume that holds no reset vector; the deliverables' volume is one of those.
EXPECTED_NOTES = {"parse: not a single Volume Top File is found, the image may be corrupted"}


def main(volume, listing, images):
    expected = [line.split()[:2] for line in pathlib.Path(listing).read_text().splitlines() if line.strip()]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        copy = pathlib.Path(work) / "volume.fv"
        shutil.copyfile(volume, copy)
        for mode in ("report", "all"):
            run = subprocess.run(["UEFIExtract", str(copy), mode], capture_output=True, text=True, cwd=work)
            notes = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
            failures += [f"UEFIExtract {mode}: {note}" for note in notes if note not in EXPECTED_NOTES]
            if run.returncode != 0:
                failures.append(f"UEFIExtract {mode} exited {run.returncode}")
        rows = [[cell.strip() for cell in line.split("|")] for line in (pathlib.Path(work) / "volume.fv.report.txt").read_text().splitlines()[1:]]
        volumes = [row for row in rows if row[0] == "Volume"]
        if len(volumes) != 1 or volumes[0][1] != "FFSv2":
            failures.append(f"volumes in the report: {volumes}")
        files = [row for row in rows if row[0] == "File"]
        found = [[row[5].split("|")[0].strip("- ").strip(), row[6] if len(row) > 6 else ""] for row in files]
        wanted = [[guid, name] for name, guid in expected]
        if found != wanted:
            failures.append(f"files in the report: {found}, expected {wanted}")
        for row in files:
            if row[1] != "DXE driver":
                failures.append(f"file {row}: type {row[1]}, expected DXE driver")
        dump = next((pathlib.Path(work) / "volume.fv.dump").glob("0 *"))
        for index, (name, _) in enumerate(expected):
            bodies = list(dump.glob(f"{index} {name}/* PE32 image section/body.bin"))
            if len(bodies) != 1:
                failures.append(f"{name}: {len(bodies)} PE32 sections extracted")
            elif bodies[0].read_bytes() != (pathlib.Path(images) / f"{name}.efi").read_bytes():
                failures.append(f"{name}: the extracted PE32 section differs from {name}.efi")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
