#!/usr/bin/python3
"""Checks every metal image with pefile, a PE/COFF reader written elsewhere.

usage: pe_check.py DELIVERABLES IMAGES
DELIVERABLES is build/images/deliverables.txt ("Name kind budget" per line). Each IMAGES/Name.efi
must be PE32+ for x86-64 with subsystem 11 (dxe) or 12 (smm), import no DLL, be relocatable
(relocations not stripped) with a base relocation at every 8-byte value in its data sections
that points into the image (an image whose code reaches everything RIP-relative needs none),
enter inside an executable section, and have no section both writable and executable.
"""
import pathlib
import sys

import pefile

SUBSYSTEM = {"dxe": 11, "smm": 12}
MACHINE_X64 = 0x8664
SCN_EXECUTE = 0x20000000
SCN_WRITE = 0x80000000
RELOCS_STRIPPED = 0x0001
REL_BASED_DIR64 = 10
# pefile's note about a file mostly of zero bytes: zero-filled data sections are normal here.
ZERO_BYTES_NOTE = "Byte 0x00 makes up"


def unrelocated_pointers(pe):
    """RVAs of data qwords that hold an address inside the image but have no DIR64 relocation."""
    relocated = {entry.rva for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for entry in block.entries
                 if entry.type == REL_BASED_DIR64}
    low = pe.OPTIONAL_HEADER.ImageBase
    high = low + pe.OPTIONAL_HEADER.SizeOfImage
    missing = []
    for section in pe.sections:
        if section.Characteristics & SCN_EXECUTE:
            continue
        data = section.get_data()[:section.Misc_VirtualSize]
        for offset in range(0, len(data) - 7, 8):
            value = int.from_bytes(data[offset:offset + 8], "little")
            rva = section.VirtualAddress + offset
            if low <= value < high and rva not in relocated:
                missing.append(rva)
    return missing


def check(path, kind):
    pe = pefile.PE(str(path))
    problems = []
    if pe.OPTIONAL_HEADER.Magic != 0x20B:
        problems.append("not PE32+")
    if pe.FILE_HEADER.Machine != MACHINE_X64:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x}")
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEM[kind]:
        problems.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem} for a {kind} driver")
    if getattr(pe, "DIRECTORY_ENTRY_IMPORT", None):
        problems.append("has an import directory")
    if pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED:
        problems.append("relocations stripped")
    for rva in unrelocated_pointers(pe):
        problems.append(f"address at RVA {rva:#x} has no base relocation")
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    holder = next((s for s in pe.sections if s.VirtualAddress <= entry < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)), None)
    if holder is None or not holder.Characteristics & SCN_EXECUTE:
        problems.append(f"entry {entry:#x} not in an executable section")
    for section in pe.sections:
        if section.Characteristics & SCN_EXECUTE and section.Characteristics & SCN_WRITE:
            problems.append(f"section {section.Name.rstrip(bytes(1)).decode()} is writable and executable")
    for warning in pe.get_warnings():
        if not warning.startswith(ZERO_BYTES_NOTE):
            problems.append(f"pefile: {warning}")
    return problems


def main(deliverables, images):
    failures = []
    for line in pathlib.Path(deliverables).read_text().splitlines():
        if not line.strip():
            continue
        name, kind = line.split()[:2]
        failures += [f"{name}: {problem}" for problem in check(pathlib.Path(images) / f"{name}.efi", kind)]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
