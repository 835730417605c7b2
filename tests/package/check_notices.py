#!/usr/bin/env python3
"""Checks THIRD-PARTY-NOTICES.txt against what the release builds really put
into their binaries: every file that a linker map says went into a shipped
binary (objects, the archive members it took, the shared libraries it links
to) and every header that the compiler read for it (Ninja's record of the
compiler's -MD dependency files). Each such file outside the sources is
traced to the Debian package that installed it (dpkg -S), or to a library
cross-built from a Debian source package; each package must be named by a notice ("Debian packages:"
lines), and each notice must name a package that the builds used, so that
neither a new dependency nor a stale notice goes unseen.
    check_notices.py NOTICES SOURCE_DIR PREFIX=SOURCE_PACKAGE[,...] BUILD_DIR...
PREFIX=SOURCE_PACKAGE: a library that scripts/build-*-mingw.sh built from
that Debian source package into PREFIX (its notice says "Built from Debian's
source package: SOURCE_PACKAGE").
BUILD_DIR: a Ninja build of the shipped binaries only, configured with
VELDRA_LINK_MAPS=ON (each binary with <binary>.map beside it)."""

import os
import re
import subprocess
import sys



def notice_packages(notices):
    """{package: component} from the notices' "Debian packages:" lines."""
    owners, component = {}, None
    with open(notices, encoding="utf-8") as text:
        for line in text:
            heading = re.match(r"^== (.+) ==$", line.rstrip("\n"))
            if heading:
                component = heading.group(1)
                continue
            field = re.match(r"^Debian packages: (.+)$", line)
            if field and component:
                for package in re.split(r"[,\s]+", field.group(1).strip()):
                    owners[package] = component
            built = re.match(r"^Built from Debian's source package: (\S+)$", line)
            if built and component:
                owners["source:" + built.group(1)] = component
    return owners


def shipped_binaries(build):
    """(binary, map) for every <binary>.map with its binary beside it."""
    found = []
    for directory, _, files in os.walk(build):
        for name in files:
            binary = os.path.join(directory, name[: -len(".map")])
            if name.endswith(".map") and os.path.isfile(binary):
                found.append((binary, os.path.join(directory, name)))
    return sorted(found)


def linked_files(map_file):
    """The objects and shared libraries loaded, and the archives that gave
    members: what ends up in, or is bound to, the binary."""
    files, in_archive_section = set(), False
    with open(map_file, encoding="utf-8", errors="replace") as text:
        for line in text:
            if line.startswith("Archive member included"):
                in_archive_section = True
                continue
            if in_archive_section:
                member = re.match(r"^(\S+)\(([^()]+)\)", line)
                if member:
                    files.add(member.group(1))
                elif line.strip() and not line.startswith(" "):
                    in_archive_section = False
            loaded = re.match(r"^LOAD (\S+)$", line.rstrip("\n"))
            if loaded and not loaded.group(1).endswith(".a"):
                files.add(loaded.group(1))
    return files


def compiled_headers(build):
    """Every dependency that Ninja recorded from the compiler's -MD files."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    return {line.strip() for line in out.splitlines() if line.startswith("    ")}


def package_of(paths):
    """{path: package} by dpkg -S: the package of the path as the build
    named it, else of the file it links to, else of its other merged-/usr
    spelling."""
    spellings_of = {}
    for path in paths:
        spellings = [path, os.path.realpath(path)]
        for spelling in list(spellings):
            if spelling.startswith("/usr/lib/"):
                spellings.append(spelling[len("/usr"):])
            elif spelling.startswith("/lib"):
                spellings.append("/usr" + spelling)
        spellings_of[path] = spellings
    every = sorted({s for spellings in spellings_of.values() for s in spellings})
    out = subprocess.run(["dpkg", "-S", *every], capture_output=True, text=True).stdout
    owner_of_spelling = {}
    for line in out.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, spelling = line.split(": ", 1)
        owner_of_spelling[spelling] = packages.split(",")[0].strip().split(":")[0]
    owners = {}
    for path, spellings in spellings_of.items():
        owned = [owner_of_spelling[s] for s in spellings if s in owner_of_spelling]
        if owned:
            owners[path] = owned[0]
    return owners


def main():
    notices, source, built, builds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    source = os.path.realpath(source)
    # Libraries cross-built from Debian source packages: no binary package
    # owns their files.
    cross_built = [(os.path.realpath(entry.split("=", 1)[0]), "source:" + entry.split("=", 1)[1])
                   for entry in built.split(",") if "=" in entry]
    used = {}  # outside file -> set of binaries or builds that use it
    for build in builds:
        build = os.path.realpath(build)
        binaries = shipped_binaries(build)
        if not binaries:
            print(f"FAIL: no linker maps in {build} (VELDRA_LINK_MAPS=ON?)")
            return 1
        for binary, map_file in binaries:
            for path in linked_files(map_file):
                used.setdefault(os.path.normpath(os.path.join(build, path)), set()).add(
                    os.path.relpath(binary, build))
        for path in compiled_headers(build):
            used.setdefault(os.path.normpath(os.path.join(build, path)), set()).add(
                os.path.basename(build) + " (headers)")

    def outside(path):
        real = os.path.realpath(path)
        # Header-only packages that the cross build copies into its tree.
        copied = re.search(r"/(?:cli11|header-only)/(.+)$", path)
        if copied and os.path.isfile("/usr/include/" + copied.group(1)):
            return "/usr/include/" + copied.group(1)
        for prefix, package in cross_built:
            if real.startswith(prefix + os.sep):
                return package
        if real.startswith(source + os.sep) or path.startswith(source + os.sep):
            return None  # the project's own sources and generated files
        return path

    traced = {}
    for path, users in used.items():
        where = outside(path)
        if where:
            traced.setdefault(where, set()).update(users)
    owners = package_of([p for p in traced if not p.startswith("source:")])
    by_package = {}
    failures = 0
    for path, users in sorted(traced.items()):
        package = path if path.startswith("source:") else owners.get(path)
        if package is None:
            print(f"FAIL: {path} (used by {', '.join(sorted(users))}) belongs to no Debian package")
            failures += 1
            continue
        by_package.setdefault(package, set()).update(users)

    listed = notice_packages(notices)
    for package, users in sorted(by_package.items()):
        if package not in listed:
            print(f"FAIL: {package} goes into {', '.join(sorted(users))} but no notice names it")
            failures += 1
        else:
            print(f"-- {package} ({listed[package]}): {', '.join(sorted(users))}")
    for package, component in sorted(listed.items()):
        if package not in by_package:
            print(f"FAIL: the notice for {component} names {package}, which no build uses")
            failures += 1
    if failures:
        print(f"{failures} failures")
        return 1
    print(f"== the notices name every package of the builds ({len(by_package)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
