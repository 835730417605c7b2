#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt and debian/copyright from the copyright
files that Debian installs for the components in the shipped binaries
(/usr/share/doc/<package>/copyright, /usr/share/common-licenses). Run it on
a Debian 12 build machine when a component comes or goes; the release check
(tests/package/check_notices.py) says when that is.
    scripts/third-party-notices.py [SOURCE_DIR]"""

import os
import re
import sys

DOC = "/usr/share/doc"
COMMON = "/usr/share/common-licenses"

# name, Debian packages (binary ones whose files the builds use), where it
# is used, the package whose copyright file holds the notice, the licence
# paragraphs taken from it, the full licence texts it needs.
COMPONENTS = [
    {
        "name": "JsonCpp",
        "packages": ["libjsoncpp-dev", "libjsoncpp25"],
        "source_package": "libjsoncpp",
        "used": "Linux: libVELDRADLL1.so.1, veldra and veldra-scalesim link it "
                "(libjsoncpp25). Windows: linked into VELDRADLL1.dll, veldra.exe and "
                "veldra-scalesim.exe, built from Debian's source package.",
        "copyright_of": "libjsoncpp-dev",
        "files_paragraph": "*",
    },
    {
        "name": "CLI11",
        "packages": ["libcli11-dev"],
        "used": "compiled into veldra, veldra-scalesim, veldra.exe and veldra-scalesim.exe "
                "(header-only).",
        "copyright_of": "libcli11-dev",
        "files_paragraph": "*",
    },
    {
        "name": "Asio",
        "packages": ["libasio-dev"],
        "used": "compiled into veldra-scalesim, veldra (its sim subcommand), "
                "veldra-sim-page.so (veldra's live page) and veldra-scalesim.exe "
                "(header-only).",
        "copyright_of": "libasio-dev",
        "files_paragraph": "*",
    },
    {
        "name": "cpp-httplib",
        "packages": ["libcpp-httplib-dev"],
        "used": "Linux only: veldra-scalesim and veldra-sim-page.so (the simulator's "
                "live page, which `veldra sim --http` loads) are compiled with its header "
                "and link its library (libcpp-httplib0.11).",
        "copyright_of": "libcpp-httplib-dev",
        "files_paragraph": "*",
    },
    {
        "name": "OpenSSL headers",
        "packages": ["libssl-dev"],
        "used": "Linux only: cpp-httplib's header includes them, so their inline "
                "functions and macros are compiled into veldra-sim-page.so and "
                "veldra-scalesim; the "
                "library itself is reached through libcpp-httplib0.11 (libssl3).",
        "copyright_of": "libssl-dev",
        "files_paragraph": "*",
        "full_texts": ["Apache-2.0"],
    },
    {
        "name": "zlib headers",
        "packages": ["zlib1g-dev"],
        "used": "Linux only: included by cpp-httplib's header into veldra-sim-page.so "
                "and veldra-scalesim.",
        "copyright_of": "zlib1g-dev",
        "files_paragraph": "*",
    },
    {
        "name": "Brotli headers",
        "packages": ["libbrotli-dev"],
        "used": "Linux only: included by cpp-httplib's header into veldra-sim-page.so "
                "and veldra-scalesim.",
        "copyright_of": "libbrotli-dev",
        "files_paragraph": "*",
    },
    {
        "name": "GCC runtime libraries (libgcc, libstdc++)",
        "packages": ["libgcc-12-dev", "libgcc-s1", "libstdc++-12-dev",
                     "gcc-mingw-w64-i686-posix", "g++-mingw-w64-i686-posix"],
        "used": "Linux: every binary links libstdc++6 and libgcc-s1 and carries GCC's "
                "start-up code and libgcc.a parts; Windows: libstdc++, libgcc and libgcc_eh "
                "are linked into VELDRADLL1.dll, veldra.exe and veldra-scalesim.exe. "
                "Their templates and inline functions are compiled into every binary.",
        "copyright_of": "gcc-12-base",
        "gcc_exception": True,
        "full_texts": ["GPL-3"],
    },
    {
        "name": "mingw-w64 runtime and winpthreads",
        "packages": ["mingw-w64-i686-dev", "mingw-w64-common"],
        "used": "Windows: the C run-time start-up code, libmingw32, libmingwex, the "
                "import libraries of the system DLLs and winpthreads (the threads of "
                "std::thread, built for Windows XP from Debian's source package) are linked into VELDRADLL1.dll, veldra.exe and "
                "veldra-scalesim.exe; the headers are compiled into them.",
        "source_package": "mingw-w64",
        "copyright_of": "mingw-w64-i686-dev",
        "mingw_licences": ["ZPL-2.1", "public-domain", "expat", "BSD-3-clause-Lockless",
                           "Lucent", "David-Gay", "Permissive-Sun", "BSD-3-clause"],
    },
    {
        "name": "GNU C Library",
        "packages": ["libc6", "libc6-dev"],
        "used": "Linux: every binary links libc.so.6 and libm.so.6 and carries its "
                "start-up files (Scrt1.o, crti.o, crtn.o) and libc_nonshared.a parts; "
                "its headers are compiled into every binary.",
        "copyright_of": "libc6",
        "glibc": True,
        "full_texts": ["LGPL-2.1"],
    },
    {
        "name": "Linux kernel headers",
        "packages": ["linux-libc-dev"],
        "used": "Linux: the C library's headers include them (constants and types of "
                "the system calls); each says \"SPDX-License-Identifier: GPL-2.0 WITH "
                "Linux-syscall-note\", the note saying that programs using the kernel's "
                "services by system calls are not derived works of the kernel.",
        "copyright_of": "linux-libc-dev",
        "files_paragraph": "*",
        "full_texts": ["GPL-2"],
    },
]


def paragraphs(path):
    with open(path, encoding="utf-8") as text:
        return [p for p in re.split(r"\n\s*\n", text.read()) if p.strip()]


def fields(paragraph):
    result, key = {}, None
    for line in paragraph.splitlines():
        match = re.match(r"^([A-Za-z-]+):\s?(.*)$", line)
        if match and not line.startswith(" "):
            key = match.group(1)
            result[key] = match.group(2)
        elif key:
            result[key] += "\n" + line
    return result


def dep5_licence(path, files=None, name=None):
    """(copyright, licence name, licence text) of the Files paragraph, or
    the text of the standalone licence paragraph NAME."""
    paras = [fields(p) for p in paragraphs(path)]
    if files is not None:
        para = next(p for p in paras if p.get("Files", "").split() and
                    p["Files"].split()[0] == files)
        name = para["License"].splitlines()[0].strip()
        copyright_text = para.get("Copyright", "").strip()
        text = "\n".join(para["License"].splitlines()[1:])
    else:
        copyright_text, text = "", ""
    if not text.strip():
        standalone = next(p for p in paras if "Files" not in p and "License" in p and
                          p["License"].splitlines()[0].strip() == name)
        text = "\n".join(standalone["License"].splitlines()[1:])
    return copyright_text, name, undent(text)


def undent(text):
    lines = []
    for line in text.splitlines():
        line = line[1:] if line.startswith(" ") else line
        lines.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(lines).strip("\n")


def gcc_notice(path):
    with open(path, encoding="utf-8") as text:
        whole = text.read()
    start = whole.index("The following runtime libraries are licensed")
    end = whole.index("The libbacktrace library")
    exception_start = whole.index("GCC RUNTIME LIBRARY EXCEPTION")
    exception_end = whole.index("libquadmath/*.[hc]:")
    return ("Free Software Foundation, Inc.",
            "GPL-3+ with the GCC Runtime Library Exception 3.1",
            whole[start:end].strip() + "\n\n" + whole[exception_start:exception_end].strip())


def glibc_notice(path):
    with open(path, encoding="utf-8") as text:
        whole = text.read()
    start = whole.index("* Most of the GNU C library")
    end = whole.index("* The utilities associated")
    return ("1991-2015 Free Software Foundation, Inc.", "LGPL-2.1+",
            "\n".join(line.rstrip() for line in whole[start:end].strip().splitlines()))


def mingw_notice(path, names):
    paras = [fields(p) for p in paragraphs(path)]
    top = next(p for p in paras if p.get("Files", "").strip() == "*")
    parts = []
    for name in names:
        inline = [p for p in paras if "License" in p and
                  p["License"].splitlines()[0].strip() == name and
                  len(p["License"].splitlines()) > 1]
        if not inline:
            continue
        para = inline[0]
        where = " ".join(para.get("Files", "(licence of several files)").split())
        who = " ".join(para.get("Copyright", "").split())
        header = f"-- {name}" + (f" (for example {where.split()[0]})" if "Files" in para else "")
        parts.append(header + (f"\n   Copyright: {who}" if who else "") + "\n\n" +
                     undent("\n".join(para["License"].splitlines()[1:])))
    parts.append("The mingw-w64 copyright file names further licences for parts (DirectX "
                 "and driver headers, tools) that these programs do not use.")
    return (top["Copyright"].strip(), "ZPL-2.1, public domain, Expat and others, as below",
            "\n\n".join(parts))


def notice(component):
    path = os.path.join(DOC, component["copyright_of"], "copyright")
    if component.get("gcc_exception"):
        return gcc_notice(path)
    if component.get("glibc"):
        return glibc_notice(path)
    if "mingw_licences" in component:
        return mingw_notice(path, component["mingw_licences"])
    return dep5_licence(path, files=component["files_paragraph"])


OWN = """VELDRADLL1's own files: no licence has been granted yet. The project's
owner has not decided under which terms others may use, copy, modify or
distribute them; until that decision is published with the project, all
rights are reserved by the owner."""


def notices_text(entries):
    out = ["VELDRADLL1: third-party notices", "",
           "The shipped binaries (libVELDRADLL1.so.1, VELDRADLL1.dll, veldra, veldra.exe,",
           "veldra-scalesim, veldra-scalesim.exe) contain, or are linked with, the",
           "components below. Each notice is as the build machine's Debian 12 packages",
           "state it (/usr/share/doc/<package>/copyright); the full texts of the GNU",
           "and Apache licences follow at the end.", "", OWN, ""]
    for component, (copyright_text, licence, text) in entries:
        out += ["=" * 72, f"== {component['name']} ==",
                "Debian packages: " + ", ".join(component["packages"])]
        if "source_package" in component:
            out.append("Built from Debian's source package: " + component["source_package"])
        out += ["Used: " + component["used"]]
        if copyright_text:
            out.append("Copyright: " + " ".join(copyright_text.split()))
        out += ["Licence: " + licence, "", text, ""]
    texts = sorted({t for c, _ in entries for t in c.get("full_texts", [])})
    for name in texts:
        with open(os.path.join(COMMON, name), encoding="utf-8") as licence:
            out += ["=" * 72, f"Full text: {name} (/usr/share/common-licenses/{name})", "",
                    licence.read().rstrip("\n"), ""]
    return "\n".join(out) + "\n"


def dep5_text(text):
    lines = []
    for line in text.splitlines():
        lines.append(" ." if not line.strip() else " " + line)
    return "\n".join(lines)


def copyright_text(entries):
    out = ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
           "Upstream-Name: VELDRADLL1",
           "Comment: The binaries of these packages contain, or are linked with, the",
           " third-party components of the License paragraphs below this one's; the",
           " Windows archive's THIRD-PARTY-NOTICES.txt holds the same notices.",
           "",
           "Files: *",
           "Copyright: 2026 the owner of the VELDRADLL1 project",
           "License: no-licence-granted", "",
           "License: no-licence-granted", dep5_text(OWN), ""]
    for component, (copyright_notice, licence, text) in entries:
        text = text.replace("\t", "    ")
        refs = [f"/usr/share/common-licenses/{n}" for n in component.get("full_texts", [])]
        body = (f"{component['name']}, Debian packages {', '.join(component['packages'])}.\n"
                f"Used: {component['used']}\n")
        if copyright_notice:
            body += "Copyright: " + " ".join(copyright_notice.split()) + "\n"
        body += "\n" + text
        if refs:
            body += "\n\nOn Debian systems the full licence text is in " + ", ".join(refs) + "."
        out += [f"License: {slug(component['name'])}", dep5_text(body), ""]
    return "\n".join(out).rstrip("\n") + "\n"


def slug(name):
    return re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-") + "-notice"


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    entries = [(c, notice(c)) for c in COMPONENTS]
    with open(os.path.join(source, "THIRD-PARTY-NOTICES.txt"), "w", encoding="utf-8") as out:
        out.write(notices_text(entries))
    with open(os.path.join(source, "debian", "copyright"), "w", encoding="utf-8") as out:
        out.write(copyright_text(entries))


if __name__ == "__main__":
    main()
