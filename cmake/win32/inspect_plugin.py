#!/usr/bin/env python3
"""Inspects a Windows plug-in (NAME.mexw32, or NAME.mexw64 of the tree run under Wine) with mingw's
objdump.

Checks that the DLL
  - exports mexFunction;
  - imports from each vendor library (--vendor-def) exactly the ordinals its .def file binds,
    all by ordinal, none by name;
  - imports from each vendor library of C++ classes (--class-def) exactly the ordinals and the
    (decorated) names its .def file lists (for `ours == theirs`, the library's name), and no
    name under GCC's decoration (`_Z...`): the vendors build with Microsoft's compiler;
  - imports from the host's libraries (--host-def) only names their .def files list;
  - imports no other DLL than those, KERNEL32.dll, msvcrt.dll and the --allow-dll ones (the
    host machine has no compiler runtime DLLs);
  - holds every string of the STRINGTABLE in --resources under its number.
Prints what it found and exits 1 on the first list of problems."""
import argparse
import re
import subprocess
import sys

BASE_DLLS = {"kernel32.dll", "msvcrt.dll"}
RT_STRING = 6


def read_def(path):
    """(DLL name, {ordinal: name} for NONAME entries, set of plain names)."""
    library, ordinals, names = None, {}, set()
    with open(path) as f:
        for raw in f:
            line = raw.split(";", 1)[0].strip()
            if not line or line.upper() == "EXPORTS":
                continue
            m = re.match(r"LIBRARY\s+(\S+)", line, re.I)
            if m:
                library = m.group(1)
                continue
            m = re.match(r"(\S+?)(?:@\d+)?\s+@(\d+)\s+NONAME$", line)
            if m:
                ordinals[int(m.group(2))] = m.group(1)
                continue
            # `ours == theirs`: the import library binds our symbol to the library's name.
            m = re.match(r"(\S+)\s*==\s*(\S+)$", line)
            if m:
                names.add(m.group(2))
                continue
            m = re.match(r"(\S+)$", line)
            if m:
                names.add(m.group(1))
                continue
            raise SystemExit(f"{path}: cannot read line: {raw.rstrip()}")
    if library is None:
        raise SystemExit(f"{path}: no LIBRARY line")
    return library, ordinals, names


def read_rc_strings(path):
    strings = {}
    with open(path) as f:
        for line in f:
            m = re.match(r'\s*(\d+)\s+"((?:[^"\\]|\\.)*)"', line)
            if m:
                strings[int(m.group(1))] = m.group(2)
    return strings


def parse_private_headers(text):
    """Imports {dll: {"ordinals": set, "names": set}}, exports [names], image base, and the
    resource leaves [(path of ids, rva, size)]."""
    imports, exports, leaves = {}, [], []
    image_base = None
    current = None
    in_export_names = False
    stack = []  # (indent, id) of the resource entries above the current line
    for line in text.splitlines():
        m = re.match(r"ImageBase\s+([0-9a-fA-F]+)", line)
        if m:
            image_base = int(m.group(1), 16)
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = imports.setdefault(m.group(1).lower(), {"ordinals": set(), "names": set()})
            continue
        if current is not None:
            m = re.match(r"\s+([0-9a-f]+)\s+([0-9a-f]+)\s+(\S+)", line)
            if m:
                # The thunk has the ordinal flag in its top bit (bit 63 in a 64-bit DLL, where
                # objdump prints the ordinal in hexadecimal) and the ordinal in its low 16 bits.
                thunk = int(m.group(1), 16)
                if thunk & (1 << (63 if len(m.group(1)) > 8 else 31)):
                    current["ordinals"].add(thunk & 0xFFFF)
                else:
                    current["names"].add(m.group(3))
                continue
            # A blank line ends the list (the import directory's rows follow).
            if not line.strip().startswith("vma:"):
                current = None
        if "[Ordinal/Name Pointer] Table" in line:
            in_export_names = True
            continue
        if in_export_names:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if m:
                exports.append(m.group(1))
                continue
            in_export_names = False
        m = re.match(r"[0-9a-f]+(\s+)Entry: ID: 0x([0-9a-f]+)", line)
        if m:
            indent = len(m.group(1))
            while stack and stack[-1][0] >= indent:
                stack.pop()
            stack.append((indent, int(m.group(2), 16)))
            continue
        m = re.match(r"[0-9a-f]+(\s+)Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)", line)
        if m:
            leaves.append(([i for _, i in stack], int(m.group(2), 16), int(m.group(3), 16)))
    return imports, exports, image_base, leaves


def section_bytes(objdump, plugin, section):
    """{address: byte} of a section's contents as objdump -s prints them (addresses are VMAs)."""
    # A DLL without the section: no bytes, so every string is reported missing.
    out = subprocess.run([objdump, "-s", "-j", section, plugin], capture_output=True, text=True).stdout
    memory = {}
    for line in out.splitlines():
        m = re.match(r"^ ([0-9a-f]+) (.{35})", line)
        if not m:
            continue
        data = bytes.fromhex(m.group(2).replace(" ", ""))
        base = int(m.group(1), 16)
        for k, b in enumerate(data):
            memory[base + k] = b
    return memory


def string_table(memory, address, size, block):
    """The 16 strings of a string-table block: {id: text}."""
    raw = bytes(memory.get(address + k, 0) for k in range(size))
    strings, pos = {}, 0
    for index in range(16):
        if pos + 2 > len(raw):
            break
        length = int.from_bytes(raw[pos:pos + 2], "little")
        pos += 2
        text = raw[pos:pos + 2 * length].decode("utf-16-le", errors="replace")
        pos += 2 * length
        if length:
            strings[(block - 1) * 16 + index] = text
    return strings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--vendor-def", action="append", default=[])
    parser.add_argument("--class-def", action="append", default=[])
    parser.add_argument("--host-def", action="append", default=[])
    parser.add_argument("--allow-dll", action="append", default=[])
    parser.add_argument("--resources", required=True)
    parser.add_argument("plugin")
    args = parser.parse_args()

    text = subprocess.run([args.objdump, "-p", args.plugin], check=True, capture_output=True, text=True).stdout
    imports, exports, image_base, leaves = parse_private_headers(text)
    problems = []

    if "mexFunction" not in exports:
        problems.append(f"mexFunction is not exported (exports: {exports})")

    allowed = set(BASE_DLLS) | {dll.lower() for dll in args.allow_dll}
    for path in args.vendor_def:
        library, ordinals, names = read_def(path)
        allowed.add(library.lower())
        if names:
            problems.append(f"{path}: vendor calls must be bound by ordinal, not by name: {sorted(names)}")
        found = imports.get(library.lower())
        if found is None:
            problems.append(f"nothing imported from {library}")
            continue
        if found["names"]:
            problems.append(f"{library}: imported by name: {sorted(found['names'])}")
        if found["ordinals"] != set(ordinals):
            missing = sorted(set(ordinals) - found["ordinals"])
            extra = sorted(found["ordinals"] - set(ordinals))
            problems.append(f"{library}: ordinals missing {missing}, not in {path}: {extra}")
        else:
            print(f"{library}: by ordinal " + ", ".join(f"{o} ({ordinals[o]})" for o in sorted(ordinals)))
    for path in args.class_def:
        library, ordinals, names = read_def(path)
        allowed.add(library.lower())
        found = imports.get(library.lower(), {"ordinals": set(), "names": set()})
        gcc = sorted(n for n in found["names"] if n.startswith("_Z"))
        if gcc:
            problems.append(f"{library}: imported under GCC's decoration, which a library built with Microsoft's "
                            f"compiler does not export: {gcc}")
        if found["ordinals"] != set(ordinals) or found["names"] != names:
            problems.append(f"{library}: ordinals missing {sorted(set(ordinals) - found['ordinals'])}, "
                            f"not in {path}: {sorted(found['ordinals'] - set(ordinals))}; names missing "
                            f"{sorted(names - found['names'])}, not in {path}: {sorted(found['names'] - names)}")
        else:
            print(f"{library}: by ordinal " + ", ".join(f"{o} ({ordinals[o]})" for o in sorted(ordinals)))
            print(f"{library}: by name " + ", ".join(sorted(names)))
    for path in args.host_def:
        library, ordinals, names = read_def(path)
        allowed.add(library.lower())
        found = imports.get(library.lower())
        if found is None:
            continue
        unknown = found["names"] - names
        if unknown or found["ordinals"]:
            problems.append(f"{library}: unexpected imports {sorted(unknown)} {sorted(found['ordinals'])}")
        else:
            print(f"{library}: " + ", ".join(sorted(found["names"])))
    for dll in sorted(set(imports) - allowed):
        problems.append(f"imports {dll}, which the host machine need not have")

    wanted = read_rc_strings(args.resources)
    if not wanted:
        problems.append(f"{args.resources}: no strings")
    if image_base is None:
        problems.append("no ImageBase in the headers")
    else:
        memory = section_bytes(args.objdump, args.plugin, ".rsrc")
        held = {}
        for path, rva, size in leaves:
            if len(path) >= 2 and path[0] == RT_STRING:
                held.update(string_table(memory, image_base + rva, size, path[1]))
        for number, expected in sorted(wanted.items()):
            if held.get(number) != expected:
                problems.append(f"string {number}: {held.get(number)!r}, expected {expected!r}")
            else:
                print(f"string {number}: {expected!r}")

    if problems:
        for problem in problems:
            print("PROBLEM: " + problem, file=sys.stderr)
        return 1
    print(f"{args.plugin}: exports mexFunction; imports and strings as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
