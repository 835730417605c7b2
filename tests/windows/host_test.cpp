// The Windows host test: a 32-bit program that uses VELDRADLL1.dll the way a
// back-office host does (LoadLibraryA, GetProcAddress, stdcall calls) and
// checks what the jobs leave behind. Runs under wine from CTest.
//
//   veldra_host_test exports WORKDIR
//       the export table as seen through GetProcAddress, sum/sum1, buffer
//       release, and the job frame without scales
//   veldra_host_test jobs WORKDIR DATA EXAMPLES REFUSED NAK SILENT SCALE...
//       every job export against simulated scales (REFUSED: an address on
//       which nothing listens; NAK: a scale that refuses every first frame;
//       SILENT: one that never answers)
//   veldra_host_test scales WORKDIR DATA EXAMPLES REFUSED NAK SILENT SCALE...
//       afterwards, what the scales recorded (WORKDIR/scales_state.txt)
//   veldra_host_test large WORKDIR EXAMPLES MEBIBYTES SCALE...
//       SendPluFile with a generated product file of MEBIBYTES to the scales
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_checks.h"
#include "host_dll.h"
#include "host_files.h"
#include "host_jobs.h"
#include "host_large_file.h"

namespace {

using host::Checks;

void checkExportTable(Checks& checks, const host::VeldraDll& dll) {
    checks.section("export table");
    const std::string file = dll.fileName();
    const std::string module = "VELDRADLL1.dll";
    HOST_CHECK(checks, file.size() >= module.size() &&
                           file.compare(file.size() - module.size(), module.size(), module) == 0);
    for (const host::ExportName& entry : host::kExports) {
        const FARPROC byName = dll.byName(entry.name);
        const FARPROC byOrdinal = dll.byOrdinal(entry.ordinal);
        if (!HOST_CHECK(checks, byName != nullptr)) {
            std::printf("  export %s is missing\n", entry.name);
            continue;
        }
        if (!HOST_CHECK(checks, byName == byOrdinal)) {
            std::printf("  %s is not at ordinal %d\n", entry.name, entry.ordinal);
        }
        // Hosts bind to the plain names; a decorated one would mean the
        // module-definition file was not applied.
        const std::string bytes = std::to_string(entry.argumentBytes);
        for (const std::string& decorated :
             {std::string(entry.name) + "@" + bytes, "_" + std::string(entry.name) + "@" + bytes,
              "_" + std::string(entry.name)}) {
            if (!HOST_CHECK(checks, dll.byName(decorated.c_str()) == nullptr)) {
                std::printf("  decorated name %s resolves\n", decorated.c_str());
            }
        }
    }
    HOST_CHECK(checks, dll.byOrdinal(29) == nullptr);
}

void checkSums(Checks& checks, const host::Exports& exports) {
    checks.section("sum and sum1");
    struct Case {
        int a, b, total;
    };
    const Case cases[] = {
        {2, 3, 5},
        {-4, -6, -10},
        {0, 0, 0},
        {INT_MAX, 1, INT_MIN},
        {INT_MIN, -1, INT_MAX},
        {INT_MAX, INT_MAX, -2},
    };
    for (const Case& c : cases) {
        HOST_CHECK_EQ(checks, exports.sum(c.a, c.b), c.total);
        HOST_CHECK_EQ(checks, exports.sum1(c.a, c.b), c.total);
    }
}

// The job frame on its own: log names, the log written with CR LF, the
// buffer handed over and released, with no scale involved.
void checkFrameWithoutScales(Checks& checks, const host::Exports& exports,
                             const std::string& workRoot) {
    checks.section("job frame without scales");
    host::CaseDirectory dir(workRoot, "frame");

    exports.releaseBuffer(nullptr);  // ignored, must not crash

    const std::string before = host::localTimestamp();
    const host::HostBuffer name(exports.deletePlu("no_such_ip_list.txt", 5), exports.releaseBuffer);
    const std::string after = host::localTimestamp();
    // The log name carries the local time of the call.
    if (HOST_CHECK(checks, host::isLogName(name.text(), "delete_plu_log_"))) {
        const std::string stamp = name.text().substr(std::strlen("delete_plu_log_"), 14);
        HOST_CHECK(checks, before <= stamp && stamp <= after);
    }
    host::checkLogDocument(checks, host::singleLogDocument(checks, name.text()),
                           {-1002, "File Error", "no_such_ip_list.txt", "", {}}, before, after);

    const host::HostBuffer report(exports.recycleReport("no_such_ip_list.txt", "a", "b"),
                                  exports.releaseBuffer);
    HOST_CHECK(checks, host::isLogName(report.text(), "recycle_report_log"));

    // No IP list: an empty text, one byte with its NUL, handed over all the same.
    const host::HostBuffer text(
        exports.getTransactionInformation("no_such_ip_list.txt", "n", "a", "b", "c", "d", 1),
        exports.releaseBuffer);
    HOST_CHECK(checks, !text.empty());
    HOST_CHECK_EQ(checks, text.text(), std::string());

    // Without ./log_files/ no log is written, but the name still comes back.
    std::filesystem::remove_all("log_files");
    const host::HostBuffer lost(exports.sendPreKey("no_such_ip_list.txt", "no_such_map.json"),
                                exports.releaseBuffer);
    HOST_CHECK(checks, host::isLogName(lost.text(), "prekey_log_"));
    HOST_CHECK(checks, !host::fileExists("log_files/" + lost.text()));
}

// Run with a file-size limit of kLogLimitBytes (run_host_log_limit.sh): a
// job log whose append would pass it fails part-way, and the log file must
// be cut back to what it held, as on POSIX.
constexpr std::size_t kLogLimitBytes = 1 << 20;

void checkLogAppendCutBack(Checks& checks, const host::Exports& exports, const std::string& work) {
    checks.section("a job log append stopped part-way");
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(std::filesystem::path(work) / "log_files");
    std::filesystem::current_path(work);
    // Room for about 100 bytes more: the document (about 250 bytes) is cut
    // inside its text. Prepared under this second's name; a job that
    // started in the next second is run again.
    const std::string earlier(kLogLimitBytes - 100, 'x');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string name = "prekey_log_" + host::localTimestamp() + ".json";
        host::writeBinary("log_files/" + name, earlier);
        const host::HostBuffer run(exports.sendPreKey("no_such_ip_list.txt", "no_such_map.json"),
                                   exports.releaseBuffer);
        if (run.text() != name) {
            std::filesystem::remove("log_files/" + name);
            std::filesystem::remove("log_files/" + run.text());
            continue;
        }
        HOST_CHECK_EQ(checks, std::filesystem::file_size("log_files/" + name), earlier.size());
        HOST_CHECK(checks, host::readBinary("log_files/" + name) == earlier);
        // The limit stops only writes past it: a log that fits is written.
        std::filesystem::remove("log_files/" + name);
        const host::HostBuffer fits(exports.sendPreKey("no_such_ip_list.txt", "no_such_map.json"),
                                    exports.releaseBuffer);
        HOST_CHECK(checks, host::readBinary("log_files/" + fits.text()).find("File Error") !=
                               std::string::npos);
        return;
    }
    checks.record(false, "a job in the prepared second", "three jobs missed it", __FILE__,
                  __LINE__);
}

int usage() {
    std::fprintf(stderr,
                 "usage: veldra_host_test exports WORKDIR\n"
                 "       veldra_host_test jobs|scales WORKDIR DATA EXAMPLES REFUSED NAK "
                 "SILENT SCALE...\n"
                 "       veldra_host_test large WORKDIR EXAMPLES MEBIBYTES SCALE...\n"
                 "       veldra_host_test log-limit WORKDIR   (under a 1 MiB file-size limit)\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    // Job progress lines and check lines share stdout; keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return usage();
    Checks checks;

    host::JobSetup setup;
    const bool withScales = args[0] == "jobs" || args[0] == "scales";
    if (withScales && !host::parseJobSetup(args, setup)) return usage();
    host::LargeFileSetup largeFile;
    if (args[0] == "large" && !host::parseLargeFileSetup(args, largeFile)) return usage();
    if (args[0] == "scales") {
        host::checkScaleStates(checks, setup);
        return checks.finish();
    }

    host::VeldraDll dll("VELDRADLL1.dll");
    checks.section("load");
    if (!HOST_CHECK(checks, dll.loaded())) {
        std::printf("LoadLibraryA failed: %lu\n", ::GetLastError());
        return checks.finish();
    }
    const host::Exports exports(dll);
    if (!HOST_CHECK(checks, exports.complete())) return checks.finish();

    if (args[0] == "exports") {
        checkExportTable(checks, dll);
        checkSums(checks, exports);
        checkFrameWithoutScales(checks, exports, args[1]);
    } else if (args[0] == "jobs") {
        host::runJobChecks(checks, exports, setup);
    } else if (args[0] == "large") {
        host::runLargeFileCheck(checks, exports, largeFile);
    } else if (args[0] == "log-limit") {
        checkLogAppendCutBack(checks, exports, args[1]);
    } else {
        return usage();
    }
    return checks.finish();
}
