#!/usr/bin/env python3
"""Names the class members a vendor library built with Microsoft's compiler exports, for a
plug-in built with mingw.

Compiles a probe source that references each member the plug-in calls twice: with clang for
i686-pc-windows-msvc, which decorates them as Microsoft's compiler does, and with the build's
own compiler, which names them as the plug-in's objects do. Pairs the two by the demangled
signature and writes
  --out-def:  the .def for dlltool: the ordinal lines of --def, then `ours == Microsoft's` per
              member, so that the import library binds our references to Microsoft's names;
  --out-msvc-def: the ordinal lines and Microsoft's names alone, what a build with Microsoft's
              compiler links (it needs no aliases).
Exits 1 when a member has no partner, when the classes' virtual slots differ between the two
(as a virtual destructor or overloaded virtuals would make them), or when a compiler refuses the
probe (its static_asserts check the classes' data layouts under both ABIs)."""
import argparse
import re
import subprocess
import sys


def undefined(nm, obj):
    out = subprocess.run([nm, "-u", obj], check=True, capture_output=True, text=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


def demangle(tool, names):
    """One line per name; llvm-undname also echoes its input, so each is asked alone."""
    texts = []
    for name in names:
        out = subprocess.run([tool, name], check=True, capture_output=True, text=True).stdout
        lines = [line for line in out.splitlines() if line.strip() and line.strip() != name]
        texts.append(lines[-1] if lines else "")
    return texts


def signature(text, classes):
    """`Class::member(arguments)` without access, convention, return type, class keys or blanks."""
    m = re.search(r"\b(%s)::" % "|".join(map(re.escape, classes)), text)
    if not m:
        return None
    text = text[m.start():]
    text = re.sub(r"\b(struct|class|union|enum)\s+", "", text)
    text = text.replace(" ", "").replace("(void)", "()")
    return text


def msvc_slots(dump, classes):
    """{class: [Class::member, ...]} in slot order, from clang's -fdump-vtable-layouts."""
    slots, current = {}, None
    for line in dump.splitlines():
        m = re.match(r"VFTable indices for '(\w+)'", line)
        if m:
            current = m.group(1) if m.group(1) in classes else None
            if current:
                slots[current] = []
            continue
        m = re.match(r"\s+\d+ \| .*?(\w+::~?\w+)\(", line)
        if current and m:
            slots[current].append(m.group(1))
        elif not line.strip():
            current = None
    return slots


def gcc_slots(dump, classes):
    """The same from GCC's -fdump-lang-class: the function entries of each class's vtable."""
    slots, current = {}, None
    for line in dump.splitlines():
        m = re.match(r"Vtable for (\w+)$", line)
        if m:
            current = m.group(1) if m.group(1) in classes else None
            if current:
                slots[current] = []
            continue
        m = re.match(r"\d+\s+\(int \(\*\)\(\.\.\.\)\)(\w+::~?\w+)$", line)
        if current and m:
            slots[current].append(m.group(1))
        elif not line.strip():
            current = None
    return slots


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--cxx", required=True, help="the build's compiler")
    parser.add_argument("--nm", required=True, help="llvm-nm: reads both object formats")
    parser.add_argument("--undname", required=True, help="llvm-undname")
    parser.add_argument("--cxxfilt", required=True, help="llvm-cxxfilt")
    parser.add_argument("--msvc-include", required=True, help="stand-ins for the SDK's headers")
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--class", dest="classes", action="append", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--def", dest="ordinal_def", required=True)
    parser.add_argument("--work", required=True, help="folder for the two objects")
    parser.add_argument("--out-def", required=True)
    parser.add_argument("--out-msvc-def", required=True)
    args = parser.parse_args()

    includes = [f"-I{d}" for d in args.include]
    common = ["-std=c++17", "-fno-exceptions", "-Wno-invalid-offsetof", "-c", args.probe]
    msvc_obj, ours_obj = f"{args.work}/members.msvc.obj", f"{args.work}/members.ours.o"
    msvc = subprocess.run([args.clang, "--target=i686-pc-windows-msvc", "-ffreestanding", f"-I{args.msvc_include}",
                           "-Xclang", "-fdump-vtable-layouts"] + includes + common + ["-o", msvc_obj],
                          check=True, capture_output=True, text=True)
    classes_dump = f"{args.work}/members.ours.classes"
    subprocess.run([args.cxx, "-fno-rtti", f"-fdump-lang-class={classes_dump}"] + includes + common +
                   ["-o", ours_obj], check=True)
    with open(classes_dump) as f:
        ours_slots = gcc_slots(f.read(), args.classes)
    ms_slots = msvc_slots(msvc.stdout, args.classes)
    slot_problems = [f"virtual slots of {c}: Microsoft's {ms_slots.get(c)}, ours {ours_slots.get(c)}"
                     for c in sorted(set(ms_slots) | set(ours_slots)) if ms_slots.get(c) != ours_slots.get(c)]

    ms_names = [n for n in undefined(args.nm, msvc_obj) if n.startswith("?")]
    # i686 C symbols carry a leading underscore before the mangled name.
    our_names = [n[1:] for n in undefined(args.nm, ours_obj) if n.startswith("__Z")]
    ms = {}
    for name, text in zip(ms_names, demangle(args.undname, ms_names)):
        sig = signature(text, args.classes)
        if sig:
            ms[sig] = name
    ours = {}
    for name, text in zip(our_names, demangle(args.cxxfilt, our_names)):
        sig = signature(text, args.classes)
        if sig:
            ours.setdefault(sig, []).append(name)
    problems = slot_problems + [f"no Microsoft name for {s}" for s in sorted(set(ours) - set(ms))]
    problems += [f"no name of ours for {s}" for s in sorted(set(ms) - set(ours))]
    if problems or not ms:
        for problem in problems or ["no class member found in the probe"]:
            print("PROBLEM: " + problem, file=sys.stderr)
        return 1

    with open(args.ordinal_def) as f:
        head = [line.rstrip("\n") for line in f if not line.lstrip().startswith(("_Z", "?"))]
    aliases, plain = [], []
    for sig in sorted(ms, key=lambda s: ms[s]):
        plain.append(f"    {ms[sig]}")
        for name in ours[sig]:
            # Constructors and destructors: the probe makes complete objects (C1, D1); derived
            # classes call the base-object forms (C2, D2), which these classes make the same.
            variants = {name, re.sub(r"C1E", "C2E", name), re.sub(r"D1E", "D2E", name)}
            aliases += [f"    {variant} == {ms[sig]}" for variant in sorted(variants)]
    note = "; Written by cmake/win32/class_imports.py from {} and {}.".format(args.ordinal_def, args.probe)
    with open(args.out_def, "w") as f:
        f.write("\n".join([note] + head + aliases) + "\n")
    with open(args.out_msvc_def, "w") as f:
        f.write("\n".join([note] + head + plain) + "\n")
    for sig in sorted(ms):
        print(f"{ms[sig]:55} {sig}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
