#!/usr/bin/env python3
"""Zips a folder so that the same files give the same bytes: entries sorted
by name, every time SOURCE_DATE_EPOCH, fixed permissions, no extra fields.
    deterministic_zip.py ARCHIVE BASE FOLDER   (FOLDER relative to BASE)"""

import os
import sys
import time
import zipfile


def main():
    archive, base, folder = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip times are local calendar times from 1980 on, two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    paths = []
    for directory, subdirectories, files in os.walk(os.path.join(base, folder)):
        for name in subdirectories + files:
            paths.append(os.path.relpath(os.path.join(directory, name), base))
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for path in sorted(p.replace(os.sep, "/") for p in paths):
            full = os.path.join(base, path)
            is_dir = os.path.isdir(full)
            info = zipfile.ZipInfo(path + "/" if is_dir else path, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below count
            if is_dir:
                info.external_attr = (0o40755 << 16) | 0x10
                out.writestr(info, b"")
            else:
                executable = os.access(full, os.X_OK)
                info.external_attr = (0o100755 if executable else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(full, "rb") as source:
                    out.writestr(info, source.read(), compresslevel=9)


if __name__ == "__main__":
    main()
