#!/usr/bin/env python3
"""make package-windows's zip, built by CPack from this Windows build: its
name (qv16jtag-X.Y.Z-win64.zip or -win32.zip), exactly the programs,
README.txt and the examples in one folder; README.txt the README with CR LF
line ends; both programs stripped, for the build's machine, with a version
resource of file version X.Y.Z; and the unpacked qv16jtag.exe printing the
version under wine and running the production example against the
qv16sim.exe beside it.
Usage: zip_test.py BUILD-FOLDER VERSION ARCH CPACK WINE SOURCE-FOLDER"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

MACHINES = {"win64": 0x8664, "win32": 0x14C}   # IMAGE_FILE_MACHINE_AMD64, _I386
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)

failures = []


def bad(text):
    print("zip:", text)
    failures.append(text)


def check_program(name, data, version, arch):
    """PE machine, stripped, VS_FIXEDFILEINFO file version."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return bad(f"{name} is no PE program")
    machine, sections, _, symbols_at, symbols, optional_size = struct.unpack_from("<HHIIIH", data, pe + 4)
    if machine != MACHINES[arch]:
        bad(f"{name} is for machine {machine:#x}, not {arch}")
    # Stripped: no symbols, and no debug section. A name longer than 8 bytes
    # (".debug_info", ".eh_frame") stands in the string table, after the
    # symbols, as "/OFFSET".
    strings = symbols_at + 18 * symbols
    table = pe + 24 + optional_size
    names = []
    for i in range(sections):
        n = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        if n.startswith(b"/") and n[1:].isdigit():
            at = strings + int(n[1:])
            n = data[at:data.index(b"\0", at)]
        names.append(n)
    debug = [n.decode() for n in names if n.startswith(b".debug")]
    if symbols or debug:
        bad(f"{name} is not stripped ({symbols} symbols, sections {debug})")
    at = data.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0:
        return bad(f"{name} has no version resource")
    ms, ls = struct.unpack_from("<II", data, at + 8)
    have = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
    if have != version or ls & 0xFFFF:
        bad(f"{name} has file version {have}.{ls & 0xFFFF}, not {version}")


def main():
    build, version, arch, cpack, wine, src = sys.argv[1:7]
    work = tempfile.mkdtemp(prefix="qv16zip.")
    try:
        run = subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "ZIP", "-B", work],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        top = f"qv16jtag-{version}-{arch}"
        path = os.path.join(work, top + ".zip")
        if not os.path.isfile(path):
            bad(f"no {top}.zip among {os.listdir(work)}")
            return 1
        examples = sorted(f for f in os.listdir(os.path.join(src, "examples")) if not f.endswith(".sh"))
        want = sorted([f"{top}/qv16jtag.exe", f"{top}/qv16sim.exe", f"{top}/README.txt"] +
                      [f"{top}/examples/{f}" for f in examples])
        with zipfile.ZipFile(path) as z:
            have = sorted(n for n in z.namelist() if not n.endswith("/"))
            if have != want:
                bad(f"files {have}, not {want}")
            readme = z.read(f"{top}/README.txt")
            with open(os.path.join(src, "README.md"), "rb") as f:
                if readme != f.read().replace(b"\n", b"\r\n"):
                    bad("README.txt is not README.md with CR LF line ends")
            for program in ("qv16jtag.exe", "qv16sim.exe"):
                check_program(program, z.read(f"{top}/{program}"), version, arch)
            z.extractall(work)

        folder = os.path.join(work, top)
        env = dict(os.environ)
        env.pop("QV16SIM", None)   # the unpacked tool finds qv16sim.exe beside itself
        out = subprocess.run([wine, os.path.join(folder, "qv16jtag.exe"), "--version"], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL, env=env)
        if out.returncode != 0 or f"qv16jtag {version}" not in out.stdout:
            bad(f"qv16jtag.exe --version: status {out.returncode}, {out.stdout!r} {out.stderr!r}")
        flow = os.path.join(folder, "examples")
        env.update(JTAG_PORT_ADDR="sim", JTAG_EXIT_STATUS="1")
        out = subprocess.run([wine, os.path.join(folder, "qv16jtag.exe"), "-f", "production.jtag"], cwd=flow,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, env=env)
        if out.returncode != 0:
            print(out.stderr[-3000:])
            bad(f"the unpacked qv16jtag.exe ended the production example with status {out.returncode}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
