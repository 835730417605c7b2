"""Two jobs at once in two work directories, one of them cancelled.

    python3 job_sample.py NORTH SOUTH PRODUCTS

Sends PRODUCTS to the scales of NORTH/ips.txt (SendPluFile) and, at the same
time, to those of SOUTH/ips.txt one message each (SendPluJsonData); cancels
the south job once a scale has acknowledged two products, and prints each
job's outcome and every scale's reason. Each directory holds
dll_config_files/, log_files/, ips.txt and PRODUCTS.
"""

import sys

import veldradll1


def describe(shop, job):
    report = job.report()
    print("%s: %s %s: %s" % (shop, report["job"], report["log"], report["outcome"] or "(no log)"))
    for scale in report["scales"]:
        said = "ok" if scale["ok"] else scale["reason"]
        if scale["frame"] is not None:
            said += " at frame %d" % scale["frame"]
        print("%s %s: %s, %d of %d frames acknowledged" % (
            shop, scale["address"], said, scale["frames_acknowledged"], scale["frames_total"]))


def main(north_directory, south_directory, products):
    library = veldradll1.Library()
    print("VELDRADLL1 " + library.version())
    lines = []
    with veldradll1.Job(library, north_directory, line=lines.append) as north, \
            veldradll1.Job(library, south_directory, line=lines.append) as south:
        steps = south.steps()
        north.start("SendPluFile", "ips.txt", products)
        south.start("SendPluJsonData", "ips.txt", products)
        for step in steps:
            if step.phase == "sending" and step.acknowledged >= 2:
                print("south %s: cancelling after %d of %d products" % (
                    step.address, step.acknowledged, step.total))
                south.cancel()
                break
        for job in (north, south):
            if not job.wait(timeout=60):
                print("a job did not end within a minute", file=sys.stderr)
                return 1
        describe("north", north)
        describe("south", south)
    print("%d console lines from the two jobs" % len(lines))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("usage: job_sample.py NORTH SOUTH PRODUCTS", file=sys.stderr)
        sys.exit(64)
    sys.exit(main(*sys.argv[1:]))
