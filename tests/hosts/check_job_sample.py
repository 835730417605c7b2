"""Checks what a host sample printed for its two jobs against the job logs.

    check_job_sample.py OUTPUT HEALTHY UNSERVED SLOW

The samples print, in the work directory that holds north/ and south/:
    VELDRADLL1 <version>
    <shop>: <job> <log name>: <outcome>
    <shop> <address>: ok|<reason>[ at frame F], A of T frames acknowledged
"""

import json
import os
import re
import sys

JOB_LINE = re.compile(r"^(north|south): (\w+) (\S+): (.+)$")
SCALE_LINE = re.compile(r"^(north|south) (\S+): (ok|[a-z_]+)(?: at frame (\d+))?, "
                        r"(\d+) of (\d+) frames acknowledged$")


def last_document(path):
    with open(path, encoding="utf-8") as log:
        text = log.read()
    decoder, position, document = json.JSONDecoder(), 0, None
    while text[position:].strip():
        while text[position].isspace():
            position += 1
        document, position = decoder.raw_decode(text, position)
    return document


def main(output, healthy, unserved, slow):
    with open(output, encoding="utf-8", errors="replace") as printed:
        lines = [line.rstrip("\r\n") for line in printed]
    problems = []

    def expect(condition, what):
        if not condition:
            problems.append(what)

    expect(any(re.match(r"^VELDRADLL1 \d+\.\d+\.\d+$", line) for line in lines),
           "no version line")
    expected_version = os.environ.get("VELDRA_VERSION")
    if expected_version:
        expect("VELDRADLL1 " + expected_version in lines, "not version " + expected_version)

    jobs = {m.group(1): m.groups() for m in map(JOB_LINE.match, lines) if m}
    scales = {(m.group(1), m.group(2)): m.groups() for m in map(SCALE_LINE.match, lines) if m}

    logs = {}
    for shop, job in (("north", "SendPluFile"), ("south", "SendPluJsonData")):
        if shop not in jobs:
            problems.append("no job line for " + shop)
            continue
        _, name, log_name, outcome = jobs[shop]
        expect(name == job, "%s ran %s, not %s" % (shop, name, job))
        path = os.path.join(shop, "log_files", log_name)
        if not os.path.isfile(path):
            problems.append("%s: no log %s" % (shop, path))
            continue
        logs[shop] = last_document(path)
        expect(outcome == logs[shop]["status_message"],
               "%s: outcome %r, the log says %r" % (shop, outcome, logs[shop]["status_message"]))
        expect(logs[shop]["status_code"] == -1001, "%s: status %s" % (shop, logs[shop]["status_code"]))

    def logged_ok(shop, address):
        entries = [e for e in logs.get(shop, {}).get("download_status", [])
                   if e["ip_address"] == address]
        return entries[0]["ok"] if entries else None

    cases = [("north", healthy, "ok"), ("north", unserved, "refused"), ("south", slow, "cancelled")]
    for shop, address, reason in cases:
        line = scales.get((shop, address))
        if line is None:
            problems.append("no line for %s %s" % (shop, address))
            continue
        _, _, said, frame, acknowledged, total = line
        acknowledged, total = int(acknowledged), int(total)
        expect(said == reason, "%s %s: %s, expected %s" % (shop, address, said, reason))
        expect(logged_ok(shop, address) == (reason == "ok"),
               "%s %s: the log says ok=%s" % (shop, address, logged_ok(shop, address)))
        if reason == "ok":
            expect(frame is None and 0 < acknowledged == total,
                   "%s %s: %d of %d acknowledged" % (shop, address, acknowledged, total))
        if reason == "cancelled":
            # Stopped in the middle: some frames went through, not all.
            expect(0 < acknowledged < total and frame is not None and int(frame) > 1,
                   "%s %s: cancelled at frame %s after %d of %d" % (
                       shop, address, frame, acknowledged, total))

    for problem in problems:
        print("FAILED: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(64)
    sys.exit(main(*sys.argv[1:]))
