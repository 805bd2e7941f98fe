#!/usr/bin/env python3
"""Reads the built DLL as a PE file and checks what a Windows host relies on:
a 32-bit x86 DLL, exactly the two exports by name, and one version resource
with the fields the module declares, and no other resource.
    python3 windows/check_dll.py build-windows/bin/tgawr.dll"""
import sys

import pefile

RT_VERSION = 16
LANGUAGE_US_ENGLISH = 0x409
EXPECTED_STRINGS = {
    "FileDescription": "Targa Writer DLL",
    "FileVersion": "8,0,0,4",
    "ProductVersion": "8,0,0,4",
    "Comments": "",
    "LegalTrademarks": "",
    "PrivateBuild": "",
    "SpecialBuild": "",
}
NAMED_STRINGS = ("CompanyName", "LegalCopyright", "ProductName", "InternalName", "OriginalFilename")

results = {"passed": 0, "failed": 0}


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    results["passed" if condition else "failed"] += 1


def main(path):
    pe = pefile.PE(path)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], "machine i386")
    check(pe.is_dll(), "a DLL")
    exports = sorted(e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols)
    check(exports == ["moduleIdentify", "newOvraFileAnalyzer"], f"exports {exports}")
    imports = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
    check(imports <= {"kernel32.dll", "msvcrt.dll"}, f"imports only the system's DLLs: {sorted(imports)}")

    resources = [(t.id, e.id, lang.id) for t in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 for e in t.directory.entries for lang in e.directory.entries]
    check(resources == [(RT_VERSION, 1, LANGUAGE_US_ENGLISH)], f"one version resource in US English: {resources}")

    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00080000, 0x00000004), "fixed file version 8.0.0.4")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00080000, 0x00000000),
          "fixed product version 8.0.0.0")
    check(fixed.FileType == 0x2, "file type VFT_DLL")
    check(fixed.FileOS == 0x40004, "operating system VOS_NT_WINDOWS32")
    check(fixed.FileFlagsMask == 0x3F and fixed.FileFlags & fixed.FileFlagsMask == 0x2,
          "file flags VS_FF_PRERELEASE within the mask 0x3F")

    strings = {}
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                check(table.LangID == b"040904b0", f"string table 040904b0: {table.LangID}")
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            translations = [{k.decode(): v.decode() if isinstance(v, bytes) else v for k, v in var.entry.items()}
                            for var in info.Var]
    for key, value in EXPECTED_STRINGS.items():
        check(strings.get(key) == value, f"{key} = {value!r}: {strings.get(key)!r}")
    for key in NAMED_STRINGS:
        check(bool(strings.get(key)), f"{key} names something: {strings.get(key)!r}")
    check(translations == [{"Translation": "0x0409 0x04b0"}], f"translation US English: {translations}")

    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
