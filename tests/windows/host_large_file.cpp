#include "host_large_file.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host_files.h"

namespace host {

namespace {

const char* const kLargeProductFile = "large_products.csv";

const char* const kProductHeading =
    "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,Barcode,"
    "PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n";

// About 105 bytes a row on average, as in a large catalogue's export.
std::string productRow(long long i) {
    char row[256];
    std::snprintf(row, sizeof row,
                  "%lld,%lld,Product number %lld,%lld.49,kg,W,0.010,7,10,Deli,%lld,3,7,,,7.0,"
                  "Spain,Pork; salt; pepper; spices,chill,,,L%06lld\n",
                  i + 1, 500000 + i, i, i % 9 + 1, i % 50 + 1, i % 1000000);
    return row;
}

// Rows until the file holds at least `bytes`; false if it cannot be written.
bool writeProductFile(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kProductHeading;
    long long written = static_cast<long long>(std::char_traits<char>::length(kProductHeading));
    std::string chunk;
    for (long long i = 0; written < bytes && out; ++i) {
        chunk += productRow(i);
        if (chunk.size() >= (1 << 20) || written + static_cast<long long>(chunk.size()) >= bytes) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            written += static_cast<long long>(chunk.size());
            chunk.clear();
        }
    }
    out.close();
    return static_cast<bool>(out);
}

double mebibytes(unsigned long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The address space the process has for itself: 2 GiB unless the program is
// marked large-address-aware.
unsigned long long userAddressSpace() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalVirtual;
}

// The free part of the address space, and its largest piece: a block larger
// than that piece cannot be had, however much is free in all.
void printFreeAddressSpace() {
    unsigned long long freeBytes = 0;
    unsigned long long largest = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_FREE) {
            freeBytes += region.RegionSize;
            if (region.RegionSize > largest) largest = region.RegionSize;
        }
    }
    std::printf("  free address space %.0f MiB, its largest piece %.0f MiB\n", mebibytes(freeBytes),
                mebibytes(largest));
}

void printPeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        std::printf("  peak working set %.0f MiB\n", mebibytes(counters.PeakWorkingSetSize));
    }
}

}  // namespace

bool parseLargeFileSetup(const std::vector<std::string>& args, LargeFileSetup& setup) {
    if (args.size() < 5) return false;
    setup.workRoot = args[1];
    setup.examplesDir = args[2];
    setup.fileBytes = std::atoll(args[3].c_str()) << 20;
    setup.scales.assign(args.begin() + 4, args.end());
    return setup.fileBytes > 0;
}

void runLargeFileCheck(Checks& checks, const Exports& exports, const LargeFileSetup& setup) {
    checks.section("SendPluFile with a product file too large for the address space");
    const unsigned long long space = userAddressSpace();
    std::printf("  address space %.0f MiB\n", mebibytes(space));
    // A large-address-aware host would have room the case does not count on.
    HOST_CHECK(checks, space > 0 && space <= (2ull << 30));

    CaseDirectory dir(setup.workRoot, "large_file");
    copyDirectoryFiles(setup.examplesDir + "/dll_config_files", "dll_config_files");
    {
        std::ofstream ips("ips.txt");
        for (const std::string& scale : setup.scales) ips << scale << "\n";
    }
    if (!HOST_CHECK(checks, writeProductFile(kLargeProductFile, setup.fileBytes))) return;
    std::printf("  %s: %.0f MiB, %zu scales\n", kLargeProductFile, mebibytes(setup.fileBytes),
                setup.scales.size());

    printFreeAddressSpace();
    const std::string before = localTimestamp();
    const DWORD started = ::GetTickCount();
    const HostBuffer name(exports.sendPluFile("ips.txt", kLargeProductFile), exports.releaseBuffer);
    const DWORD took = ::GetTickCount() - started;
    // Reached: the export returned to its host.
    std::printf("  the export returned after %.1f s: %s\n", took / 1000.0,
                name.empty() ? "(null)" : name.text().c_str());
    printPeakWorkingSet();
    HOST_CHECK(checks, !name.empty());
    HOST_CHECK(checks, isLogName(name.text(), "plu_log_"));
    // The log, when there is one, is one whole document; when the job ran out
    // of memory before its log there is none, and its failure line is on
    // standard output, for the driver script to find.
    const bool logged = fileExists("log_files/" + name.text());
    const std::vector<Json::Value> documents =
        logged ? readJobLog(checks, name.text()) : std::vector<Json::Value>();
    HOST_CHECK(checks, documents.size() == (logged ? 1u : 0u));
    if (documents.size() == 1) {
        const Json::Value& log = documents.front();
        std::printf("  log: %s\n", log["status_message"].asString().c_str());
        HOST_CHECK(checks, log["start_time"].asString() >= before);
        HOST_CHECK_EQ(checks, log["plu_file_path"].asString(), std::string(kLargeProductFile));
        HOST_CHECK_EQ(checks, log["download_status"].size(), setup.scales.size());
    } else {
        std::printf("  no log\n");
    }
    std::remove(kLargeProductFile);
    // The driver script reads this line.
    std::printf("large file job: %s\n", logged ? "log" : "no log");
}

}  // namespace host
