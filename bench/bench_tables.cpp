// The bench's tables: each runs its cases and floors through the driver and
// writes its heading, what each side includes, its rows and their verdicts.
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_driver.h"

namespace fs = std::filesystem;

namespace veldra::bench::driver {

namespace {

// Runs per side of a table whose runs are short: at a small size factor each
// run takes a fraction of a second, and one run slowed by the machine moves
// a median of three. Even at full size a run of a link table lasts a second
// or so, and such runs move by a fifth between runs on a shared machine: at
// least seven (fewer only when fewer than the default three are asked, as a
// smoke run does).
int shortRunReps(const Settings& settings) {
    // A smaller factor makes each run shorter, so the count grows by the rounded inverse of the
    // factor, held between 1 and 10. With 3 runs asked, a factor of 0.1 gives 3 * 10 = 30 and 0.5
    // gives 3 * 2 = 6. A factor above 1 never lowers the count, because a rounded 0 is clamped
    // back to 1.
    const int scaled =
        settings.reps * std::clamp(static_cast<int>(std::lround(1.0 / settings.factor)), 1, 10);
    // The floor of seven applies after the scaling: the 6 runs of factor 0.5 become 7, while the
    // 30 of factor 0.1 stay. When one or two runs are asked, the scaled count stands; a tiny run
    // therefore keeps its single run at the default factor.
    return std::max(scaled, settings.reps >= 3 ? 7 : settings.reps);
}

// The case program's peak RSS when it runs no case: what its libraries and
// runtime take before any work, the same in every case it runs.
long idleRssKiB(const Settings& settings) {
    // Takes the largest peak over the runs, as Side does for the real cases, so that the figure
    // subtracted from a case's peak is formed the same way as that peak. If one idle run fails the
    // result is 0, and the tables that subtract it demand a value above 0 before they call a
    // memory target met.
    Side idle;
    for (int r = 0; r < settings.reps; ++r) idle.add(runCase(settings, {"idle"}));
    return idle.ok ? idle.peakRssKiB : 0;
}

// ---- inputs -----------------------------------------------------------

constexpr int kColumns = 24;

// Builds one row of kColumns cells without a line end. The price stays within 100 to 999, so a
// shift changes the price but not the row's length: number 100000 gives 100000 % 900 + 100 = 200,
// and with a shift of 1 it gives 201. A row with a six-digit number is 102 bytes including its
// newline.
std::string productLine(int number, int priceShift) {
    std::string line = std::to_string(number) + ",Product " + std::to_string(number) + ",1," +
                       std::to_string((number + priceShift) % 900 + 100);
    // Four cells are already written, so the filler starts at v4 and ends at v23. The count has to
    // stay equal to the number of fields writeJobConfig maps, which loops to the same constant.
    for (int c = 4; c < kColumns; ++c) line += ",v" + std::to_string(c);
    return line;
}

// Returns the consecutive numbers from 100000 in a shuffled order, without duplicates. The fixed
// seed gives both sides, and repeated benches with the same library, the same order. At 1,000,000
// rows the numbers reach 1099999, so six and seven digits mix and sorting them as text would give
// another order than sorting them as numbers.
std::vector<int> shuffledNumbers(int rows, unsigned seed) {
    std::vector<int> numbers(static_cast<std::size_t>(rows));
    std::iota(numbers.begin(), numbers.end(), 100000);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    return numbers;
}

// Writes no header line, which agrees with the import_file_header setting of false in
// writeJobConfig. The stream is closed on return, so the callers can take the file's size and
// start child processes on it straight away.
void writeLines(const fs::path& path, const std::vector<int>& numbers, int priceShift) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (int number : numbers) out << productLine(number, priceShift) << '\n';
}

// Writes one address per line in the numbering the header gives for nthAddress, since the peer
// listens on addresses counted from the same first one. If the two rules drifted apart, clients
// would connect where nobody listens. The folder must exist already; the path comes back as text,
// ready to be a case's argument.
std::string writeAddresses(const fs::path& path, int count) {
    std::ofstream out(path, std::ios::binary);
    int a, b, c, d;
    std::sscanf(firstAddress().c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    for (int i = 0; i < count; ++i) {
        // A zero-based place makes the carry into the third number plain division. Starting from
        // 127.N.0.1, index 249 becomes 127.N.0.250 and index 250 becomes 127.N.1.1, so 300 scales
        // end at 127.N.1.50.
        int place = d - 1 + i;
        out << a << '.' << b << '.' << c + place / 250 << '.' << place % 250 + 1 << '\n';
    }
    return path.string();
}

// The configuration the file job reads in `dir`: every column of the
// product file a field of its own, in order, one of them with a value table.
void writeJobConfig(const fs::path& dir, bool merge) {
    // The three files have to agree with one another: the mapping names the fields F0 to F23 with
    // the column each comes from, and the format file gives a type for the same names. Both are
    // written in one loop so that they cannot differ in number or order.
    const fs::path config = dir / "dll_config_files";
    fs::create_directories(config);
    // This stream is a temporary, so the small file is complete and closed at the end of the
    // statement. The two below stay open through the loop and are closed when the function
    // returns, before a case reads them.
    std::ofstream(config / "product_mapping_select.json", std::ios::binary)
        << "{\"mapping_select_type\": 0, \"tare_number_type\": 0}\n";
    std::ofstream mapping(config / "product_mapping.json", std::ios::binary);
    mapping << "{\"import_file_header\": false, \"import_file_merge\": "
            << (merge ? "true" : "false") << ", \"mapping\": [";
    std::ofstream format(config / "product_format_config.csv", std::ios::binary);
    format << "field,type\n";
    for (int c = 0; c < kColumns; ++c) {
        // The comma goes before every element but the first, which keeps the hand-written JSON
        // array valid. The value table sits on column 2, where productLine writes a 1 in every
        // row, a value the rule names, so the conversion has a rule to apply on each row.
        mapping << (c > 0 ? ", " : "") << "{\"target_field_name\": \"F" << c
                << "\", \"source_index\": \"" << c << "\", \"data_rules\": \""
                << (c == 2 ? "1:0;2:1" : "") << "\"}";
        format << 'F' << c << ",String\n";
    }
    mapping << "]}\n";
}

}  // namespace

constexpr const char* kImportSides =
    "Ours: the file job's own steps up to its first connect (read the product file, convert "
    "every row, sort by PLU number, plan the data frames every scale is sent; they are sent by "
    "gather from the records, never built). The floor: read the file, split it into lines and "
    "cells, sort the lines by number, put each line's bytes into a data frame once.";

// Measures three file sizes once and draws three tables from the same runs: the import's time and
// memory at the largest size, the cost per row over all sizes, and the tool's check against the
// import. The sizes must stay in ascending order, because the first row serves as the smallest and
// the last as the largest.
void importTables(const Settings& settings, Report& report) {
    std::vector<int> sizes{scaled(settings, 10000, 500), scaled(settings, 100000, 1000),
                           scaled(settings, 1000000, 2000)};
    // One file size with the runs made on it. The check side is filled for the largest size alone,
    // so on the other rows it has no runs, and its ok flag still has its initial true; the tables
    // below read it from the largest row.
    struct Row {
        int rows;
        double fileMiB;
        Side ours, floor, check;
    };
    std::vector<Row> rows;
    for (int size : sizes) {
        const fs::path dir = fs::path(settings.work) / ("import-" + std::to_string(size));
        fs::path file = dir / "products.csv";
        writeLines(file, shuffledNumbers(size, 42), 0);
        writeJobConfig(dir, false);
        // The size comes from the file on disk, which writeLines has closed by now. At a million
        // rows it is about 97.5 MiB: 900,000 rows of 102 bytes and 100,000 of 104. The memory
        // ratio divides by it.
        Row row{size, static_cast<double>(fs::file_size(file)) / 1048576.0, {}, {}, {}};
        progress("import, " + std::to_string(size) + " rows");
        const bool largest = size == sizes.back();
        // The largest size's whole processes move by half between runs (the
        // kernel's handling of their fresh memory): more runs for its medians.
        const int reps = largest ? 5 * settings.reps : settings.reps;
        // The sides alternate within a round, so a slow spell of the machine falls on all of them.
        // The check has to follow its import directly, because the pair ratios further down match
        // the two by their index.
        for (int r = 0; r < reps; ++r) {
            row.floor.add(runCase(settings, {"import-floor", file.string()}));
            row.ours.add(runCase(settings, {"import", dir.string(), file.string()}));
            if (largest) {
                // The tool finds the product file by its bare name inside the work directory, and
                // runs on the configuration written there for the import. It goes through
                // runProgram because it is a program of its own, not a case of the bench's case
                // program.
                row.check.add(runProgram({settings.toolPath, "--workdir", dir.string(), "check",
                                          "products.csv", "--show", "0"}));
            }
        }
        rows.push_back(row);
    }

    // This is a reference into the vector, so no row may be added to it from here on: a
    // reallocation would leave the reference dangling while the check table at the end still reads
    // through it.
    const Row& big = rows.back();
    report.heading(
        "Import: the file job up to its first connect, against reading, splitting, "
        "sorting and framing the file");
    // Taken once and used twice, for the job's work here and again in the check table. The two
    // tables therefore report the same figure for the job's memory.
    const long idleKiB = idleRssKiB(settings);
    report.note(std::string(kImportSides) +
                " Runs per side at the largest size: " + std::to_string(big.ours.runs.size()) +
                ". Targets: at most 1.5x the floor's time; the job's work at most 2.0x the file "
                "size, its work being its peak RSS less that of the same program running nothing "
                "(" +
                fixed(mib(idleKiB), 1) + " MiB: its libraries and runtime).");
    report.header({"rows", "file MiB", "ours s", "floor s", "ratio", "peak RSS MiB (ours)",
                   "work MiB (ours)", "work / file", "floor peak RSS MiB", "met"});
    // The targets are judged at the largest size alone, so the loop goes over a list of one row.
    // The smaller sizes appear in the cost table below, without a verdict.
    for (const Row& row : {big}) {
        // The time is the median of the seconds the cases print themselves, not the wall time of
        // their processes. If the floor reported no time, the quotient is infinite or not a
        // number; both fail the comparison with 1.5, so the row reads as not met.
        double ratio = row.ours.time() / row.floor.time();
        // The subtraction is done in KiB before the conversion. A peak of 210,944 KiB over an idle
        // 10,240 KiB is 196 MiB of work; against a file of 97.5 MiB that is a ratio of 2.01, just
        // over the limit of 2.0.
        const double workMiB = mib(row.ours.peakRssKiB - idleKiB);
        double rssRatio = workMiB / row.fileMiB;
        const bool met = row.ours.ok && idleKiB > 0 && ratio <= 1.5 && rssRatio <= 2.0;
        report.row({std::to_string(row.rows), fixed(row.fileMiB, 1), fixed(row.ours.time(), 3),
                    fixed(row.floor.time(), 3), fixed(ratio, 2), fixed(mib(row.ours.peakRssKiB), 1),
                    fixed(workMiB, 1), fixed(rssRatio, 2), fixed(mib(row.floor.peakRssKiB), 1),
                    verdict(met)});
    }
    report.end();

    report.heading("Import: cost per row");
    report.note(
        "The same two sides. Target: flat from the smallest to the largest size (n log n "
        "for the sort).");
    report.header({"rows", "ours ns/row", "floor ns/row", "ratio", "ours per row vs smallest"});
    // The smallest size is the yardstick, so the last column of the first row is 1.00 by
    // construction. If 10,000 rows take 5 ms, that is 500 ns a row; a million rows in 0.6 s are
    // 600 ns a row and show as 1.20.
    const double first = rows.front().ours.time() / rows.front().rows;
    for (const Row& row : rows) {
        double perRow = row.ours.time() / row.rows;
        report.row({std::to_string(row.rows), fixed(perRow * 1e9, 0),
                    fixed(row.floor.time() / row.rows * 1e9, 0),
                    fixed(row.ours.time() / row.floor.time(), 2), fixed(perRow / first, 2)});
    }
    report.end();

    // Both as whole processes: `veldra check` runs the job's own steps too.
    // Each program's start, measured alone, is what its libraries cost before
    // any work: the two programs link different ones.
    Side toolStart;
    // Only the peak and the ok flag of these runs are used, as the tool's counterpart to the idle
    // runs of the case program. No start-up time is subtracted from the check, whose time is that
    // of the whole process.
    for (int r = 0; r < settings.reps; ++r) {
        toolStart.add(runProgram({settings.toolPath, "--version"}));
    }
    // Each program is reduced by its own baseline. Subtracting one baseline from both would charge
    // the difference between their libraries to the work of one of them.
    const long checkWork = big.check.peakRssKiB - toolStart.peakRssKiB;
    const long jobWork = big.ours.peakRssKiB - idleKiB;
    // The wall times are taken by the driver around the whole child process, in the same way for
    // both programs. The seconds used in the tables above are printed by the case and leave its
    // start and exit out.
    std::vector<double> jobWall, checkWall, pairRatios;
    for (const RunResult& run : big.ours.runs) jobWall.push_back(run.wallSeconds);
    for (const RunResult& run : big.check.runs) checkWall.push_back(run.wallSeconds);
    // Each check run beside the job's run just before it: one run's fresh
    // memory can take half as long again as the next one's, on either side.
    for (std::size_t r = 0; r < jobWall.size() && r < checkWall.size(); ++r) {
        // Suppose three pairs of job and check take 1.0 and 1.1, 1.5 and 1.6, and 1.0 and 1.5
        // seconds. The ratios are 1.10, 1.07 and 1.50, with a median of 1.10, while dividing the
        // two medians would give 1.5 / 1.0 = 1.50. The test for a time above zero keeps a run
        // without a wall time out of the division.
        if (jobWall[r] > 0) pairRatios.push_back(checkWall[r] / jobWall[r]);
    }
    report.heading("`veldra check` on the largest product file, against the file job's own import");
    report.note(
        "Ours: `veldra --workdir DIR check products.csv --show 0` (every input read, the records "
        "converted, checked for numbers and duplicates, ordered and their frames counted as the "
        "job would build them, nothing written). The floor: the import above (the job's steps up "
        "to its first connect), interleaved with it run for run. Both timed as whole processes; "
        "the ratio is the median of the runs' pairs (each check run against the job's run just "
        "before it), the times the medians of each side. "
        "Memory: each program's peak RSS, "
        "and its work's part of it, the peak less that of the same program doing nothing "
        "(`veldra --version`; the bench's case program with no case to run), since the two "
        "programs start with different libraries (the tool's command line among them; the "
        "simulator's page, which `veldra sim --http` loads, is not). Targets: at most 1.2x "
        "the job's time, and the check's work no more memory than the job's.");
    report.header({"rows", "check s", "job s", "ratio", "check peak RSS MiB", "job peak RSS MiB",
                   "check work MiB", "job work MiB", "met"});
    // Without pairs the ratio is shown as 0, which would pass the limit of 1.2 by itself. The
    // verdict below therefore also asks that there be at least one pair.
    const double checkRatio = pairRatios.empty() ? 0.0 : median(pairRatios);
    report.row({std::to_string(big.rows), fixed(median(checkWall), 3), fixed(median(jobWall), 3),
                fixed(checkRatio, 2), fixed(mib(big.check.peakRssKiB), 1),
                fixed(mib(big.ours.peakRssKiB), 1), fixed(mib(checkWork), 1),
                fixed(mib(jobWork), 1),
                verdict(big.check.ok && toolStart.ok && idleKiB > 0 && !pairRatios.empty() &&
                        checkRatio <= 1.2 && checkWork <= jobWork)});
    report.end();
}

// Sets up a reference table in number order and an update drawn from the same numbers, then times
// both sides on them. The update replaces rows and adds none, so the merged table keeps its number
// of rows however often the merge is run.
void mergeTable(const Settings& settings, Report& report) {
    const int size = scaled(settings, 1000000, 2000);
    const int changed = std::max(1, size / 10);
    fs::path dir = fs::path(settings.work) / "merge";
    std::vector<int> numbers(static_cast<std::size_t>(size));
    std::iota(numbers.begin(), numbers.end(), 100000);
    writeLines(dir / "dll_config_files" / "product_refer.csv", numbers, 0);
    writeJobConfig(dir, true);
    // Cutting a shuffled list of all the numbers gives a tenth of them, spread over the whole
    // table and without duplicates: 100,000 out of 1,000,000. The shift of 1 in the next write
    // gives each of these rows another price than the table holds.
    std::vector<int> update = shuffledNumbers(size, 7);
    update.resize(static_cast<std::size_t>(changed));
    writeLines(dir / "update.csv", update, 1);
    // Measured before the first run, because both sides rewrite this table. The figure describes
    // the table as it was generated.
    const double fileMiB =
        static_cast<double>(fs::file_size(dir / "dll_config_files" / "product_refer.csv")) /
        1048576.0;
    progress("merge, " + std::to_string(changed) + " into " + std::to_string(size));
    Side ours, floor;
    // The directory is not set up again between runs, so a run starts from the table the previous
    // one left. The numbers in the update are all in the table already, so a later run again has
    // the same numbers to find and replace.
    for (int r = 0; r < settings.reps; ++r) {
        floor.add(runCase(settings, {"merge-floor", dir.string(), (dir / "update.csv").string()}));
        ours.add(runCase(settings, {"merge", dir.string(), (dir / "update.csv").string()}));
    }
    report.heading("Merge: a tenth changed, into the reference table, up to the first connect");
    report.note(
        "Ours: the file job in merge mode up to its first connect (read and convert the update, "
        "merge it into the reference table, rewrite the table, plan the data frames of what is "
        "sent, which go by gather from the records: here the whole table, since the update is a "
        "tenth of it). The floor: read and "
        "split the update, sort it, read and split the table, merge the two sorted lists, write "
        "the table beside it and rename it over, put each merged line's bytes into a data frame "
        "once. Target: at most 1.5x the floor.");
    report.header({"table rows", "changed rows", "table MiB", "ours s", "floor s", "ratio",
                   "peak RSS MiB (ours)", "floor peak RSS MiB", "met"});
    double ratio = ours.time() / floor.time();
    report.row({std::to_string(size), std::to_string(changed), fixed(fileMiB, 1),
                fixed(ours.time(), 3), fixed(floor.time(), 3), fixed(ratio, 2),
                fixed(mib(ours.peakRssKiB), 1), fixed(mib(floor.peakRssKiB), 1),
                verdict(ours.ok && ratio <= 1.5)});
    report.end();
}

// The result of one row of a transfer table. The spreads and the reached count are taken from the
// floor peer's figures; with another peer the spreads stay 0 and reached stays at the number of
// scales, so they say nothing there. The frames are those of one scale, from the latest floor run.
struct TransferRow {
    Side ours, floor;
    int runs = 0;              // counted runs a side
    double spreadMs = 0;       // median over our runs
    double floorSpreadMs = 0;  // median over the floor's runs
    int reached = 0;           // fewest over our runs
    double frames = 0;
};

// A transfer row runs until both sides together have transferred this long,
// or this many runs a side, and never fewer than its runs a side. A one-scale
// run is bound by how fast each side's thread is woken, so it moves by a fifth
// with where the scheduler puts the two threads: seven runs of a second left
// medians a tenth apart from one bench to the next, and 31 runs of a tenth of
// a second (at a tenth of the size) left them 0.98 and 1.09 in two benches.
constexpr double kTransferRowSeconds = 40.0;
constexpr int kTransferRowMostRuns = 61;

// Runs floor and library in turn against a peer and collects both sides. Each run gets a fresh
// peer process, which runWithPeer starts before the client and stops after it. The address file is
// named after the number of scales, so rows of the same width write the same file with the same
// content.
TransferRow transferRow(const Settings& settings, const std::string& peer, const std::string& mode,
                        const fs::path& records, int scales, int reps) {
    const std::string ips = writeAddresses(
        fs::path(settings.work) / ("ips-" + std::to_string(scales) + ".txt"), scales);
    TransferRow row;
    // Starts at the full number because the loop takes the minimum: one run that reached fewer
    // scales lowers the figure for good, and a later complete run cannot raise it again.
    row.reached = scales;
    std::vector<double> spreads, floorSpreads;
    // One run of each side first, not counted: the first runs of a row pay
    // for the page cache, the peer's first accepts and an idle machine's
    // waking cores, and with a few runs a side that is most of a median.
    runWithPeer(settings, peer, scales, {}, {"transfer-floor", mode, records.string(), ips});
    runWithPeer(settings, peer, scales, {}, {"transfer", mode, records.string(), ips});
    double transferred = 0;
    const double budget = settings.tiny ? 0.0 : kTransferRowSeconds;
    // The repetitions asked for come first; then the row goes on until the time is used up or the
    // cap is met. Runs of one second a side use up 40 s in 20 rounds, while runs of a tenth would
    // need 200 rounds and stop at 61. With the tiny budget of 0 the second half is false at once.
    // Where more than 61 repetitions are asked, they are all made.
    for (int r = 0; r < reps || (transferred < budget && r < kTransferRowMostRuns); ++r) {
        PeerRun floor = runWithPeer(settings, peer, scales, {},
                                    {"transfer-floor", mode, records.string(), ips});
        // Has to happen before the run is added, because Side folds the flag into its own at that
        // moment. A missing key reads as 0 as well, so this test catches a reported failure, while
        // a case that ended early is caught by its exit status.
        floor.client.ok = floor.client.ok && floor.client.number("failed") == 0;
        row.floor.add(floor.client);
        if (peer == "floor-peer") {
            floorSpreads.push_back(floor.peer.number("connect_spread_ms"));
        }
        row.frames = floor.client.number("frames");
        PeerRun ours =
            runWithPeer(settings, peer, scales, {}, {"transfer", mode, records.string(), ips});
        ours.client.ok = ours.client.ok && ours.client.number("failed") == 0;
        row.ours.add(ours.client);
        if (peer == "floor-peer") {
            spreads.push_back(ours.peer.number("connect_spread_ms"));
            // The peer's own count is used, so the figure does not rest on what the client
            // believes it connected to. It is taken from the library's runs; the floor's count is
            // not part of the row.
            row.reached = std::min(row.reached, static_cast<int>(ours.peer.number("reached")));
        }
        // Adds the seconds the two cases report, so the start of processes and peers does not use
        // up the budget. If failing runs report no time the sum stands still, and the cap on the
        // runs is what ends the loop.
        transferred += floor.client.number("seconds") + ours.client.number("seconds");
        row.runs = r + 1;
    }
    if (!spreads.empty()) row.spreadMs = median(spreads);
    if (!floorSpreads.empty()) row.floorSpreadMs = median(floorSpreads);
    return row;
}

// Puts the stopping rule of transferRow into words for the report. It reads the same constants, so
// a changed budget or cap shows up by itself, but a changed rule has to be written here too. The
// tiny text is shorter because a tiny row makes exactly the repetitions asked for.
std::string transferRunsNote(const Settings& settings, int reps) {
    if (settings.tiny) return "Runs per side: " + std::to_string(reps) + ".";
    return "Runs per side: at least " + std::to_string(reps) +
           ", and more until the two sides have transferred for " + fixed(kTransferRowSeconds, 0) +
           " s together (at most " + std::to_string(kTransferRowMostRuns) +
           " a side), after one of each not counted; times and spreads are medians. A "
           "one-scale run is bound by how fast each side's thread is woken, which moves by a "
           "fifth from run to run with where the two threads land.";
}

// Sends one product file to a growing number of scales, each of which gets the whole file, and
// judges time, connect spread and memory for each width. The same file serves all rows, so the
// work limit differs between them by the part per scale alone.
void scaleOutTable(const Settings& settings, Report& report) {
    const int products = scaled(settings, 100000, 300);
    fs::path records = fs::path(settings.work) / "scale-out" / "products.csv";
    writeLines(records, shuffledNumbers(products, 3), 0);
    const double fileMiB = static_cast<double>(fs::file_size(records)) / 1048576.0;
    std::vector<int> counts =
        settings.tiny ? std::vector<int>{1, 3} : std::vector<int>{1, 10, 50, 300};
    report.heading("Scale-out: raw transfer to N scales at once");
    const int reps = shortRunReps(settings);
    const long idleKiB = idleRssKiB(settings);
    report.note("Products: " + std::to_string(products) + " (" + fixed(fileMiB, 1) +
                " MiB file). The floor client sends the same frames to the same peer (the floor "
                "peer) in one thread per scale. " +
                transferRunsNote(settings, reps) +
                " Targets: T(N) "
                "at most 1.15x the floor; the "
                "spread of the scales' first connects (first to last, as the peer saw them) "
                "within 20 ms of the floor's own spread in the same run; the client's work at "
                "most 2.5x the file plus 2 MiB per scale, its work being its peak RSS less that "
                "of the same program running nothing (" +
                fixed(mib(idleKiB), 1) + " MiB: its libraries and runtime).");
    report.header({"N", "runs a side", "frames per scale", "ours s", "floor s", "ratio",
                   "connect spread ms (ours)", "floor's spread ms", "peak RSS MiB (ours)",
                   "work MiB (ours)", "work limit MiB", "floor peak RSS MiB", "met"});
    for (int n : counts) {
        progress("scale-out to " + std::to_string(n) + " scales");
        TransferRow row = transferRow(settings, "floor-peer", "raw", records, n, reps);
        double ratio = row.ours.time() / row.floor.time();
        // The file counts once however many scales there are, since the target expects its records
        // to be shared between them. For 100,000 products the file is 9.7 MiB, so the limit is
        // 24.3 + 2 = 26.3 MiB for one scale and 24.3 + 600 = 624.3 MiB for 300.
        double limit = 2.5 * fileMiB + 2.0 * n;
        const double workMiB = mib(row.ours.peakRssKiB - idleKiB);
        // All the conditions have to hold together. The idle figure must be above 0, since a
        // failed idle run would leave nothing to subtract. The spread is compared by a fixed
        // margin of 20 ms and not by a ratio: with a floor spread of 1 ms, 15 ms still passes
        // although it is fifteen times as much.
        bool met = row.ours.ok && idleKiB > 0 && row.reached == n && ratio <= 1.15 &&
                   row.spreadMs <= row.floorSpreadMs + 20 && workMiB <= limit;
        report.row({std::to_string(n), std::to_string(row.runs), fixed(row.frames, 0),
                    fixed(row.ours.time(), 3), fixed(row.floor.time(), 3), fixed(ratio, 2),
                    fixed(row.spreadMs, 1), fixed(row.floorSpreadMs, 1),
                    fixed(mib(row.ours.peakRssKiB), 1), fixed(workMiB, 1), fixed(limit, 1),
                    fixed(mib(row.floor.peakRssKiB), 1), verdict(met)});
        // A missed target shows in the table as a verdict and nothing more. Only runs that went
        // wrong set this flag, which makes main end with status 1 after the report has been
        // written.
        report.failed = report.failed || !row.ours.ok || !row.floor.ok;
    }
    report.end();
}

// Isolates the cost of one exchange by using a single scale, in both modes and against both peers.
// Each mode has a product file of its own in its own folder, and both peers are given the same
// file, so the two rows of a mode differ in the peer alone.
void perFrameTable(const Settings& settings, Report& report) {
    struct Mode {
        const char* name;
        int products;
    };
    const std::vector<Mode> modes{{"raw", scaled(settings, 100000, 300)},
                                  {"json", scaled(settings, 50000, 100)}};
    report.heading("Per frame: one scale, against the ping-pong floor");
    report.note(
        "Each frame waits for its acknowledgement. Ours: dispatchPlu to one scale; the "
        "floor sends the same frames and reads each acknowledgement with one plain "
        "receive. Against the simulator (frame recording off) and against the floor peer. " +
        transferRunsNote(settings, shortRunReps(settings)) + " Target: at most 1.10x the floor.");
    report.header({"mode", "peer", "runs a side", "products", "frames", "ours us/frame",
                   "floor us/frame", "ratio", "peak RSS MiB (ours)", "met"});
    for (const Mode& mode : modes) {
        fs::path records =
            fs::path(settings.work) / ("per-frame-" + std::string(mode.name)) / "products.csv";
        writeLines(records, shuffledNumbers(mode.products, 5), 0);
        // The loop variable is a plain character pointer. The comparison further down wraps the
        // literal in a string so that the text is compared, since comparing two pointers would ask
        // whether they are the same address.
        for (const char* peer : {"simulator-peer", "floor-peer"}) {
            progress(std::string("per frame, ") + mode.name + ", " + peer);
            TransferRow row =
                transferRow(settings, peer, mode.name, records, 1, shortRunReps(settings));
            double ratio = row.ours.time() / row.floor.time();
            // A frame's cost is the median time of the transfer divided by its frames: 1.2 s over
            // 40,000 frames is 30.0 us. Both sides are divided by the same count, taken from the
            // floor, so the ratio of the two columns is the ratio of the times.
            report.row({mode.name, peer == std::string("floor-peer") ? "floor peer" : "simulator",
                        std::to_string(row.runs), std::to_string(mode.products),
                        fixed(row.frames, 0), fixed(row.ours.time() / row.frames * 1e6, 1),
                        fixed(row.floor.time() / row.frames * 1e6, 1), fixed(ratio, 2),
                        fixed(mib(row.ours.peakRssKiB), 1), verdict(row.ours.ok && ratio <= 1.10)});
            report.failed = report.failed || !row.ours.ok || !row.floor.ok;
        }
    }
    report.end();
}

// Reads the same streamed reply with the library and with the least reader, each time from a newly
// started simulator that is told how many records to send. The time is mostly pauses, so the
// target is narrow, and the shares of the mandated and the slept time are shown beside it to tell
// where an excess comes from.
void streamTable(const Settings& settings, Report& report) {
    const int records = scaled(settings, 200, 3);
    progress("streamed reply of " + std::to_string(records) + " records");
    Side ours, floor;
    std::vector<double> sleeps;
    std::vector<double> slept;
    const int reps = shortRunReps(settings);
    for (int r = 0; r < reps; ++r) {
        PeerRun least = runWithPeer(settings, "simulator-peer", 1, {std::to_string(records)},
                                    {"stream-floor", firstAddress()});
        floor.add(least.client);
        PeerRun run = runWithPeer(settings, "simulator-peer", 1, {std::to_string(records)},
                                  {"stream", firstAddress()});
        // A case exits with 0 once it has run to its end, whatever it measured, so a nonzero code
        // from the reader has to be turned into a failed run here, before the run is added.
        run.client.ok = run.client.ok && run.client.number("code") == 0;
        ours.add(run.client);
        sleeps.push_back(run.client.number("sleeps_seconds"));
        slept.push_back(run.client.number("slept_seconds"));
    }
    report.heading("Streamed replies against the mandated sleeps");
    report.note(
        "The reader pauses 10 ms after every receive call of the text and acknowledges every "
        "record as it passes. The floor: the least reader of the same reply from the same "
        "simulator, run for run beside ours: the reply's head, then every receive call's bytes "
        "scanned once, an acknowledgement sent for every record and the same pause after every "
        "call. Beside it, the sum of the pauses the protocol mandates, and the time those same "
        "sleep calls took in our runs (timer slack and scheduling make each one overshoot); the "
        "floor also makes the receive and send calls that every reader must, which on a busy "
        "machine cost about 1 % of a 10 ms pause. Runs: " +
        std::to_string(reps) + " a side (medians). Target: at most 1.01x the floor.");
    report.header({"records", "receive calls (ours)", "receive calls (floor)", "ours s", "floor s",
                   "ratio", "mandated s", "ratio", "slept s", "ratio", "met"});
    // Three yardsticks for one time, of which the first is judged. With 1.000 s mandated, 1.008 s
    // slept, 1.015 s for the floor and 1.020 s for ours, the ratios are 1.0049 to the floor,
    // 1.0200 to the mandated pauses and 1.0119 to the slept ones. The four decimals are needed to
    // see a margin of one per cent.
    const double toFloor = ours.time() / floor.time();
    const double toMandated = ours.time() / median(sleeps);
    const double toSlept = ours.time() / median(slept);
    // The receive counts are those of the last run on each side, while the times are medians over
    // all of them. The last run exists because parse keeps the number of runs at 1 or more.
    report.row({std::to_string(records), fixed(ours.runs.back().number("receives"), 0),
                fixed(floor.runs.back().number("receives"), 0), fixed(ours.time(), 3),
                fixed(floor.time(), 3), fixed(toFloor, 4), fixed(median(sleeps), 3),
                fixed(toMandated, 4), fixed(median(slept), 3), fixed(toSlept, 4),
                verdict(ours.ok && floor.ok && toFloor <= 1.01)});
    report.end();
    report.failed = report.failed || !ours.ok || !floor.ok;
}

// Times the reading of one large report reply and judges it against pauses counted by the floor.
// The floor's run supplies both the yardstick and the expected number of bytes, so in each round
// it has to come before ours.
void reportTable(const Settings& settings, Report& report) {
    const int records = scaled(settings, 10000, 100);
    progress("report reply of " + std::to_string(records) + " records");
    // The peer takes its extra arguments by position, the stream's records first and the report's
    // second. The 0 fills the first place; without it the number of report records would be taken
    // for the stream's.
    const std::vector<std::string> peerExtra{"0", std::to_string(records)};
    Side ours, floor;
    std::vector<double> mandated, slept, oursReceives, floorReceives, oursPauses;
    double bytes = 0;
    for (int r = 0; r < settings.reps; ++r) {
        PeerRun floorRun =
            runWithPeer(settings, "simulator-peer", 1, peerExtra, {"report-floor", firstAddress()});
        floor.add(floorRun.client);
        mandated.push_back(floorRun.client.number("sleeps_seconds"));
        slept.push_back(floorRun.client.number("slept_seconds"));
        floorReceives.push_back(floorRun.client.number("receives"));
        PeerRun oursRun =
            runWithPeer(settings, "simulator-peer", 1, peerExtra, {"report", firstAddress()});
        // The byte count must equal that of the floor's run in the same round. A reader that
        // stopped early would make fewer calls and fewer pauses, and without this test its short
        // time would pass for a good result.
        oursRun.client.ok = oursRun.client.ok && oursRun.client.number("code") == 0 &&
                            oursRun.client.number("bytes") == floorRun.client.number("bytes");
        ours.add(oursRun.client);
        oursReceives.push_back(oursRun.client.number("receives"));
        oursPauses.push_back(oursRun.client.number("sleeps_seconds"));
        bytes = floorRun.client.number("bytes");
    }
    report.heading("Report reply against its mandated pauses");
    report.note(
        "One report reply of " + std::to_string(records) + " sales records (" +
        fixed(bytes / 1048576.0, 2) +
        " MiB) from the simulator. Ours: the library's reply reader on its own socket channel, "
        "which pauses 20 ms after every receive call of the text. The floor: a reader that sets "
        "room for the whole announced text aside at once, so that every call ends because the "
        "socket had no more, with the same pause after each call; its pauses are the ones the "
        "protocol mandates, counted and as slept on this machine. Target: at most 1.3x the "
        "mandated pauses.");
    report.header({"records", "receive calls (ours)", "receive calls (floor)", "ours pauses s",
                   "ours s", "floor s", "mandated s", "ratio", "slept s", "ratio", "met"});
    // The divisor is the floor's pauses, not our own, so that additional receive calls count
    // against the library. If the floor needs 50 calls, 50 * 20 ms make 1.000 s; a reader that
    // needs 65 calls for the same text pauses for 1.300 s and has used up the whole margin of 1.3
    // before any other work.
    const double toMandated = ours.time() / median(mandated);
    const double toSlept = ours.time() / median(slept);
    report.row({std::to_string(records), fixed(median(oursReceives), 0),
                fixed(median(floorReceives), 0), fixed(median(oursPauses), 3),
                fixed(ours.time(), 3), fixed(floor.time(), 3), fixed(median(mandated), 3),
                fixed(toMandated, 2), fixed(median(slept), 3), fixed(toSlept, 2),
                verdict(ours.ok && floor.ok && toMandated <= 1.3)});
    report.end();
    report.failed = report.failed || !ours.ok || !floor.ok;
}

// The examples' layout (22 columns, a header line), as SendPluFile reads it:
// `megabytes` of it, or `products` rows when that is not 0.
void writeJobFile(const fs::path& path, double megabytes, int products = 0) {
    // Writes rows by number or by size, and the number wins when it is above 0. The PLU numbers
    // count up from 1, so unlike the shuffled files this one is already in order. A row has 22
    // cells, some of them empty, to match the header line.
    std::ofstream out(path, std::ios::binary);
    out << "PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,Barcode,"
           "PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n";
    // The header line is not counted, and a row is begun as long as the limit is not reached, so
    // the file ends up larger than asked by the header and at most one row. For 1.0 the limit is
    // 1,048,576 bytes. The callers report the size they then read from the disk.
    const auto limit = static_cast<std::uintmax_t>(megabytes * 1048576.0);
    std::uintmax_t written = 0;
    for (int plu = 1; products > 0 ? plu <= products : written < limit; ++plu) {
        std::string line = std::to_string(plu) + "," + std::to_string(500000 + plu) +
                           ",Smoked Mackerel " + std::to_string(plu) +
                           ",1.69,100g,W,0.010,7,10,Fish,42,3,7,,,7.0,Germany,Mackerel; salt; "
                           "smoke,chill,,,\n";
        out << line;
        written += line.size();
    }
}

// What a job's log in `dir` says: its outcome and how many scales it lists
// and as ok.
struct JobOutcome {
    // This text stays when no log can be read. As it differs from "OK", the tables treat such a
    // run as unsuccessful without a test of their own, and the reader of the report sees why.
    std::string outcome = "no log";
    int ok = 0;
    int listed = 0;
};

// Reads back the log file whose name the case printed. An empty name, a file that does not open
// and text that is not JSON all leave the defaults in place, with no scale listed. The test for an
// empty name is needed because the path would otherwise be the log folder itself.
JobOutcome jobOutcome(const fs::path& dir, const std::string& log) {
    JobOutcome job;
    std::ifstream in(dir / "log_files" / log);
    Json::Value document;
    if (!log.empty() && in && Json::Reader().parse(in, document)) {
        job.outcome = document["status_message"].asString();
        for (const Json::Value& element : document["download_status"]) {
            ++job.listed;
            // An entry without the field reads as a null value, which converts to false. Such a
            // scale is counted as listed but not as ok, so the two numbers part and the gap can be
            // seen in the table.
            job.ok += element["ok"].asBool() ? 1 : 0;
        }
    }
    return job;
}

// The file job's work directory as the examples configure it: `products`
// rows, the first `scales` bench addresses, an empty log folder.
void writeJobDir(const fs::path& dir, int products, double megabytes, int scales) {
    // Starts from nothing, so that no log of an earlier run remains and the copy below does not
    // meet existing files, at which it would throw. The order matters as well: the folder has to
    // exist before the configuration, the product file and the addresses go in.
    fs::remove_all(dir);
    fs::create_directories(dir / "log_files");
    fs::copy(fs::path(VELDRA_SOURCE_DIR) / "examples" / "dll_config_files",
             dir / "dll_config_files");
    // The size and the number of products change places between the two functions, and either type
    // converts silently to the other, so a swapped call would still compile. A number above 0
    // decides the length of the file; with 0 the size does.
    writeJobFile(dir / "products.csv", megabytes, products);
    writeAddresses(dir / "scales.txt", scales);
}

// Makes a single run with no floor beside it, since the question is whether a large job gets
// through within the limit and not how fast it is. What the job's log claims is then held against
// what the peer counted, so that a job which fails but reports it correctly can be told from one
// which misreports.
void addressSpaceTable(const Settings& settings, Report& report) {
    const double megabytes = settings.tiny ? 1.0 : 200.0 * settings.factor;
    const int scales = settings.tiny ? 2 : 16;
    const int limitMiB = 2048;
    fs::path dir = fs::path(settings.work) / "address-space";
    writeJobDir(dir, 0, megabytes, scales);
    const double fileMiB = static_cast<double>(fs::file_size(dir / "products.csv")) / 1048576.0;
    progress("SendPluFile, " + fixed(fileMiB, 0) + " MiB to " + std::to_string(scales) +
             " scales under a " + std::to_string(limitMiB) + " MiB address space");
    PeerRun run = runWithPeer(settings, "floor-peer", scales, {},
                              {"plu-job", dir.string(), std::to_string(limitMiB)});

    const JobOutcome job = jobOutcome(dir, run.client.text("log"));
    const std::string& outcome = job.outcome;
    const int ok = job.ok, listed = job.listed;
    const int reached = static_cast<int>(run.peer.number("reached"));
    // The column shows the limit only if the case reports that it was put in force. Otherwise it
    // reads "unlimited", so that a result obtained without the limit is not taken for one obtained
    // under it.
    const std::string space =
        run.client.number("address_space_limited") != 0 ? std::to_string(limitMiB) : "unlimited";
    // Truthful: the log says what the scales saw, whatever that was.
    const bool truthful = (outcome == "OK") == (ok == scales && reached == scales);
    report.heading("The 32-bit DLL's address space: SendPluFile under ulimit -v");
    report.note("The Linux build with RLIMIT_AS at " + std::to_string(limitMiB) +
                " MiB stands in for the 32-bit DLL's 2 GiB; the scales are the floor peer.");
    report.header({"file MiB", "scales", "address space MiB", "s", "peak RSS MiB", "log outcome",
                   "scales ok in log", "scales reached", "met"});
    report.row({fixed(fileMiB, 1), std::to_string(scales), space,
                fixed(run.client.number("seconds"), 2), fixed(mib(run.client.peakRssKiB), 1),
                outcome, std::to_string(ok) + "/" + std::to_string(listed), std::to_string(reached),
                verdict(run.client.ok && outcome == "OK" && truthful)});
    report.end();
    // A job that fails and says so leaves the verdict at no but does not fail the bench. With 16
    // scales, "OK" with 16 ok and 16 reached is truthful, and so is another outcome with 15 ok.
    // "OK" with 15 reached is not, nor is another outcome when all 16 were ok and reached, and
    // these two set the flag.
    report.failed = report.failed || !run.client.ok || !truthful;
}

namespace {

// The program's file as the shell's PATH finds it, or empty.
std::string onPath(const std::string& program) {
    // Cuts the list at its colons and returns the first hit in the list's order. For
    // "/usr/bin:/bin" the pieces begin at 0 and 9; after the second, begin becomes 14, past the
    // size of 13, and the loop ends. An unset variable is treated as an empty list, and empty
    // pieces are passed over.
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t begin = 0; begin <= dirs.size();) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const fs::path file = fs::path(dirs.substr(begin, end - begin)) / program;
        if (end > begin && access(file.c_str(), X_OK) == 0) return file.string();
        begin = end + 1;
    }
    return "";
}

// The DLL and the bench's host as the release archive ships them, without
// their debug info (the Windows build strips copies there).
fs::path strippedWindowsBin(const Settings& settings) {
    return fs::path(settings.windowsBin) / "stripped";
}

// Why the DLL cannot be measured here, or empty when it can.
std::string wineMissing(const Settings& settings) {
    // The smoke run is turned away first, before the disk or the search path is looked at, so its
    // report is the same whether or not wine is installed. The text returned is put into the
    // report as the reason for skipping.
    if (settings.tiny) return "not in the smoke run (each run starts a wine process)";
    const fs::path bin = strippedWindowsBin(settings);
    for (const char* file : {"VELDRADLL1.dll", "veldra_wine_bench.exe"}) {
        if (!fs::exists(bin / file))
            return std::string("no ") + file + " in " + bin.string() +
                   " (build the windows-i686 preset)";
    }
    // Both programs are asked for because WinePrefix calls both by name: the server to keep the
    // prefix up, and wine to set it up.
    if (onPath("wine").empty() || onPath("wineserver").empty()) return "wine is not installed";
    return "";
}

// A wine prefix of this run's own, under the work directory, with its
// server up until stop() (or 60 s after its last program).
class WinePrefix {
public:
    // The settings go into this process's own environment, from where the shell commands here and
    // the later child processes inherit them. The object must therefore exist before the first run
    // under wine, and two of them at once would overwrite each other's prefix.
    explicit WinePrefix(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        setenv("WINEPREFIX", dir_.c_str(), 1);
        setenv("WINEARCH", "win32", 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // The server and the prefix's system processes outlive the command
        // that starts them: their output goes to a file, not to our pipes.
        const std::string log = " </dev/null >>" + (dir_.string() + ".log") + " 2>&1";
        // The server is started first and told to stay for 60 s after its last client, so that
        // later runs find it up instead of paying for its start. The prefix is set up only if that
        // worked, and ready_ is true when both commands ended with 0.
        ready_ = std::system(("wineserver -p60" + log).c_str()) == 0 &&
                 std::system(("wine wineboot -u" + log).c_str()) == 0;
    }
    // The server has to be stopped while WINEPREFIX is still set, since that variable tells
    // wineserver which server is meant. Doing it here also ends the server before main deletes the
    // work directory that the prefix lies in.
    ~WinePrefix() {
        std::system("wineserver -k >/dev/null 2>&1");
        for (const char* name : {"WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES"})
            unsetenv(name);
    }
    // A copy would stop the server and clear the variables when it goes out of scope, while the
    // other object was still in use.
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;
    bool ready() const { return ready_; }

private:
    fs::path dir_;
    bool ready_ = false;
};

}  // namespace

// Times whole processes under wine, the DLL's host against a ping-pong client that sends frames
// prepared in advance. A machine that lacks the parts gets a note and the bench still counts as
// good, whereas a prefix that does not start, or frames that cannot be built, mark the bench as
// failed. The prefix is shared by all rows and lasts until the function returns.
void wineTable(const Settings& settings, Report& report) {
    report.heading("The 32-bit DLL under wine: SendPluFile against a Windows ping-pong floor");
    const std::string missing = wineMissing(settings);
    if (!missing.empty()) {
        progress("the DLL under wine: skipped, " + missing);
        report.note("Skipped: " + missing + ".");
        return;
    }
    const int products = scaled(settings, 100000, 300);
    const std::vector<int> counts{1, 10, 300};
    const fs::path root = fs::path(settings.work) / "wine";
    WinePrefix prefix(root / "prefix");
    if (!prefix.ready()) {
        progress("the DLL under wine: the wine prefix did not start");
        report.note("Failed: the wine prefix did not start (see " + (root / "prefix").string() +
                    ".log).");
        report.failed = true;
        return;
    }
    // The full path is needed because the child is started with execv, which does not search PATH.
    // The Windows program is then an argument to wine, not the program that is executed.
    const std::string wine = onPath("wine");
    const std::string program = (strippedWindowsBin(settings) / "veldra_wine_bench.exe").string();

    // The frames the job sends each scale, built by the job's own steps on
    // the same file and configuration, for the floor to send.
    const fs::path framesFile = root / "frames.bin";
    // A single scale is enough here, as the frames do not depend on how many scales there are. The
    // rows below make a directory of their own from the same number of products and the same
    // configuration, so the floor sends what the job would send.
    writeJobDir(root / "frames", products, 0, 1);
    const RunResult framed =
        runCase(settings, {"job-frames", (root / "frames").string(),
                           (root / "frames" / "products.csv").string(), framesFile.string()});
    const double fileMiB =
        static_cast<double>(fs::file_size(root / "frames" / "products.csv")) / 1048576.0;
    // A run at a small size factor is mostly wine's start and exit, which
    // move by tens of milliseconds on a loaded machine: the rows below 300
    // scales take more runs then.
    const int shortReps = shortRunReps(settings);
    report.note(
        "Ours: a 32-bit Windows host (bench/windows) loading VELDRADLL1.dll and calling "
        "SendPluFile(\"scales.txt\", \"products.csv\") with " +
        std::to_string(products) + " products (" + fixed(fileMiB, 1) +
        " MiB, the examples' layout and configuration); its process includes LoadLibrary (the "
        "DLL carries its own libstdc++, libgcc and winpthreads and imports only system DLLs), "
        "the job (read the address list and the configuration, read, convert, sort and frame "
        "the products, send them to every scale, write the log) and FreeLibrary. The floor: a "
        "ping-pong client of the same toolchain, one thread per scale, one send per frame and "
        "one receive until the 7-byte acknowledgement is in, sending the same " +
        fixed(framed.number("frames"), 0) +
        " frames (built beforehand by the job's own steps); its process includes reading them "
        "from a file. Both sides are one program (bench/windows), the host's mode and the "
        "floor's, run as the release archive ships its programs: without their debug info. "
        "Both are whole processes under wine, timed from start to exit, in one wine prefix of "
        "this run; the in-process columns time the SendPluFile call and the floor's exchange "
        "alone. The scales are the floor peer (a Linux program) on loopback addresses. Runs per "
        "side: " +
        std::to_string(shortReps) +
        " at 1 and 10 scales (more at a smaller size factor: a short run is mostly wine's start "
        "and exit), one at 300. Target: at most 1.3x the floor; every scale ok in the job's "
        "log.");
    report.header({"N", "frames per scale", "ours s", "floor s", "ratio", "ours in-process s",
                   "floor in-process s", "ours LoadLibrary ms", "log outcome", "scales ok in log",
                   "met"});
    // Without the frames the floor has nothing to send, so no row can be measured. The header is
    // already written at this point; the failed row fills all eleven columns and the table is
    // closed properly before the function leaves.
    if (!framed.ok) {
        report.row({"-", "failed", "", "", "", "", "", "", "", "", verdict(false)});
        report.end();
        report.failed = true;
        return;
    }
    for (int n : counts) {
        progress("the DLL under wine, " + std::to_string(products) + " products to " +
                 std::to_string(n) + " scales");
        const fs::path dir = root / ("scales-" + std::to_string(n));
        writeJobDir(dir, products, 0, n);
        // The floor is given the very address file that the job reads in its directory, so both
        // sides talk to the same scales in the same order.
        const std::string ips = (dir / "scales.txt").string();
        Side ours, floor;
        std::vector<double> oursWall, floorWall, oursLoad;
        // Begins as a perfect result and is replaced by a run whose outcome is not "OK" or which
        // has fewer scales ok. Without a bad run the row shows "OK" and n/n; one bad run out of
        // many is enough to show up in it.
        JobOutcome worst;
        worst.ok = n;
        worst.outcome = "OK";
        // A run to 300 scales is long enough for the start and exit of wine to matter little, so
        // it is made once. The median of a single run is that run.
        const int reps = n >= 300 ? 1 : shortReps;
        for (int r = 0; r < reps; ++r) {
            PeerRun floorRun = runProgramWithPeer(
                settings, "floor-peer", n, {}, {wine, program, "floor", framesFile.string(), ips});
            floorRun.client.ok = floorRun.client.ok && floorRun.client.number("failed") == 0 &&
                                 floorRun.peer.number("reached") == n;
            floor.add(floorRun.client);
            floorWall.push_back(floorRun.client.wallSeconds);
            PeerRun oursRun = runProgramWithPeer(settings, "floor-peer", n, {},
                                                 {wine, program, "plu-job", dir.string()});
            const JobOutcome job = jobOutcome(dir, oursRun.client.text("log"));
            // The peer's count is asked for besides the log, so a job that writes a good log
            // without having reached every scale is not counted as ok. As in the other tables,
            // this has to be settled before the run is added.
            oursRun.client.ok = oursRun.client.ok && job.outcome == "OK" && job.ok == n &&
                                oursRun.peer.number("reached") == n;
            if (job.outcome != "OK" || job.ok < worst.ok) worst = job;
            ours.add(oursRun.client);
            oursWall.push_back(oursRun.client.wallSeconds);
            oursLoad.push_back(oursRun.client.number("load_seconds"));
        }
        // The ratio compares the wall times of the whole processes, wine's start and exit included
        // on both sides. The in-process columns of the row come from the seconds each program
        // prints, so dividing those two gives another figure than the ratio shown.
        const double ratio = median(oursWall) / median(floorWall);
        report.row({std::to_string(n), fixed(framed.number("frames"), 0),
                    fixed(median(oursWall), 3), fixed(median(floorWall), 3), fixed(ratio, 2),
                    fixed(ours.time(), 3), fixed(floor.time(), 3),
                    fixed(median(oursLoad) * 1000.0, 1), worst.outcome,
                    std::to_string(worst.ok) + "/" + std::to_string(n),
                    verdict(ours.ok && floor.ok && ratio <= 1.3)});
        report.failed = report.failed || !ours.ok || !floor.ok;
    }
    report.end();
}

// The Google Benchmark cases (veldra_microbench): each figure by name, from
// its JSON output; empty when the program failed.
std::map<std::string, Json::Value> microbenchFigures(const Settings& settings,
                                                     const std::string& filter) {
    // The figures travel through a file and the program's own output is thrown away. Each call
    // writes the same file anew, so the results have to be read before the next call, as they are
    // here.
    const fs::path out = fs::path(settings.work) / "microbench.json";
    // The filter is a regular expression put between single quotes, which keep the shell from
    // touching characters such as ^. It must not contain a single quote itself. The tiny run
    // shortens the measuring time of each case, since there it matters only that the case runs.
    const std::string command = settings.microbenchPath + " --benchmark_filter='" + filter +
                                "' --benchmark_out_format=json --benchmark_out=" + out.string() +
                                (settings.tiny ? " --benchmark_min_time=0.01" : "") +
                                " >/dev/null 2>&1";
    std::map<std::string, Json::Value> figures;
    // A failed command or unreadable JSON gives an empty map. The callers look their cases up by
    // name and write a failed row for one that is missing, so a failure here still reaches the
    // report and the exit status.
    if (std::system(command.c_str()) != 0) return figures;
    std::ifstream in(out, std::ios::binary);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) return figures;
    for (const Json::Value& run : root["benchmarks"]) figures[run["name"].asString()] = run;
    return figures;
}

// Compares the cost of reporting progress with that of one atomic load, with all three figures
// from one run of the microbenchmarks. The table has no verdict column: it shows how small the
// figures are beside a frame's round trip, and fails the bench only when one of them is missing.
void progressTable(const Settings& settings, Report& report) {
    progress("the progress report per acknowledged frame");
    const auto figures = microbenchFigures(settings, "^Progress");
    report.heading("Progress report per acknowledged frame, without and with a host callback");
    report.note(
        "Target: without a callback, nothing a frame would notice; the floor is one acquire "
        "load of the callback's slot. A frame's round trip to a scale takes tens of "
        "microseconds.");
    report.header({"case", "ns per frame", "floor ns", "ratio"});
    // Returns -1 for a case that is not there, a value no measured time can have. The loop can so
    // tell a missing figure from one that is merely very small.
    const auto nanoseconds = [&figures](const std::string& name) {
        const auto found = figures.find(name);
        return found == figures.end() ? -1.0 : found->second["real_time"].asDouble();
    };
    const double floor = nanoseconds("ProgressFloorAtomicLoad");
    for (const char* name : {"ProgressUnset", "ProgressWithCallback"}) {
        const double ours = nanoseconds(name);
        // One missing floor fails both rows, because neither ratio can then be formed. A floor of
        // exactly 0 is turned away as well, since it is the divisor in the row below.
        if (ours < 0 || floor <= 0) {
            report.failed = true;
            report.row({name, "failed", "", ""});
            continue;
        }
        report.row({name, fixed(ours, 2), fixed(floor, 2), fixed(ours / floor, 1)});
    }
    report.end();
}

void pageTable(const Settings& settings, Report& report) {
    if (settings.tiny) return;  // each case is ten 100k-product transfers
    progress("a transfer with the simulator's page polling");
    const auto figures = microbenchFigures(settings, "^RawTransferWithPagePolling");
    report.heading("A 100k-product raw transfer with the simulator's live page polling");
    report.note(
        "Target: within 1.05x of the same transfer without the page (interleaved, 21 of "
        "each: the times are medians, the ratio the median of each pair's); the second row has "
        "a search typed, so each products request walks every product.");
    report.header({"case", "with ms", "without ms", "ratio", "met"});
    // The keys are the full names Google Benchmark puts together from the case, its arguments, its
    // number of iterations and its kind of clock. A change to any of these in the benchmark has to
    // be repeated here, or the row turns into a failed one.
    for (const char* name : {"RawTransferWithPagePolling/100000/0/iterations:21/real_time",
                             "RawTransferWithPagePolling/100000/1/iterations:21/real_time"}) {
        const auto found = figures.find(name);
        if (found == figures.end()) {
            report.failed = true;
            report.row({name, "failed", "", "", ""});
            continue;
        }
        // The ratio is read as the benchmark reports it and not worked out from the two times
        // beside it. As a median over pairs it can differ from their quotient. It is shown with
        // three decimals because the limit of 1.05 leaves little room.
        const double ratio = found->second["ratio"].asDouble();
        report.row({name, fixed(found->second["with_ms"].asDouble(), 0),
                    fixed(found->second["without_ms"].asDouble(), 0), fixed(ratio, 3),
                    verdict(ratio <= 1.05)});
    }
    report.end();
}

// Writes fixed text into the report, with numbers taken by hand, so nothing in it follows from the
// run it is printed with. Whoever changes the link, the import or the merge has to bring these
// paragraphs up to date by hand. It is added when all the tables are run, not when one is picked
// with --only.
void profileNote(Report& report) {
    report.heading("Where the link's remaining time goes");
    report.note(
        "The DLL under wine, from the host's steps mode (veldra_wine_bench plu-steps, by hand "
        "beside bench runs, 10,000 products to one scale): wine's start up to main takes "
        "10-60 ms and its exit about 30 ms, alike on both sides (one program); LoadLibrary of "
        "the stripped DLL 1.5-3.5 ms and FreeLibrary 0.2 ms (of the build with its debug "
        "sections, which wine reads in with the image, 12 ms and 2.6 ms; page-aligned sections "
        "took a further third off), about 1 ms of it libgcc's start-up code asking for "
        "libgcc_s_dw2-1.dll, which wine answers by searching the whole DLL path, as it does "
        "for the program itself on both sides. The job up to its first acknowledged frame "
        "takes 10-20 ms: the address list and the configuration about 2, reading the 1.1 MiB "
        "file 2, converting and sorting 3.5, framing, the scale's thread and the connect 2; "
        "this work of ours before the first connect is what a loaded machine stretches most "
        "(the SendPluFile call took 25-55 ms longer than the floor's exchange at a load of "
        "100-300 on 15 cores). The exchange itself: per frame one send and, since the socket "
        "channel takes what the socket has into its inbox, one receive system call for the "
        "acknowledgement's three reader calls (before, three wine receive calls per frame made "
        "the DLL about twice its floor); strace -c counts 6 % more system calls in all than "
        "the floor's process. When the acknowledgement is not yet in, the channel's receive "
        "finds nothing, waits in select and receives again, where the floor's one blocking "
        "receive waits inside wine; waiting in select before every acknowledgement instead made "
        "the 1- and 10-scale rows 1.3-2.4x at a tenth of the size, select being the dearer call "
        "under wine, so the Windows build receives first (the Linux build's receive call waits "
        "for the answer itself, at most a 50 ms slice a call, one system call as the floor's; "
        "a timed-out Winsock receive would leave the socket undefined). On a loaded machine some "
        "runs still "
        "show a per-frame cost well above the floor's (1 scale at full size: 1.07x in one run, "
        "1.68x in the one before). The report reply: the three "
        "one-byte frame-start calls and the length come from the inbox; the text then takes as "
        "many calls, each with its 20 ms pause, as the floor's reader with room for all of it, "
        "because the buffer is grown to what the socket holds before each call. Per frame and "
        "scale-out on a loaded machine: the figures move by tens of per cent between runs on "
        "both sides (see the load in the heading); the connect spread at 300 scales is the "
        "threads' start-up, serial on both sides (about 35 us a thread when the starting thread "
        "has a core), stretched where the scales already transferring take the cores from it. "
        "It was up to twice the floor's because each scale's thread allocated its header frame "
        "right after its connect: a thread's first allocation sets up an allocator arena of its "
        "own (one per thread up to eight per core), whose mapping and unmapping of address "
        "space queued with the thread starts still to come, so that the first hundred or so "
        "starts took 150-900 us each instead of 35. The client now takes that room (and its "
        "data frames' pieces) on the starting thread, and a scale's thread allocates nothing from "
        "its connect to its end frame (a test counts it); both sides' starts then cost the "
        "same. The scales' tasks also wait at a start gate until the last is started, so that no "
        "scale is transferring beside the starts still to come: the spread is then the threads' "
        "wake-up, and the first connect comes later by the time the starts take (a few ms at 300 "
        "scales). On a busy machine either side's spread moves between runs by a factor of two "
        "or more (the column is the median of the runs). The peers listen on 127.N.0.x, N chosen "
        "by the "
        "driver's process id, so that benches run side by side do not answer each other's "
        "clients.");
    report.heading("Where the import's and the merge's time goes");
    report.note(
        "From perf profiles of the two cases at full size (1M rows), taken by hand beside a bench "
        "run; the bench does not profile. Import, the job up to its first connect: about three "
        "fifths in the kernel, most of it faulting in the new memory of the file's pieces as they "
        "are read and of the records as they are written, and giving it back; a quarter cutting "
        "cells and writing records (CsvTable::rowCells and the delimited conversion with its "
        "value table); about a twentieth sorting (a radix sort of number and index). Merge of "
        "a tenth into 1M rows: about two thirds in the kernel, of the whole: faulting in the "
        "memory of the table's text and the update as they are read, a third; writing the new "
        "table, a tenth; the rename over the old table, which drops its cached pages, a "
        "fifteenth; giving memory back at the end, a tenth. Copying bytes about an eighth (the "
        "table's text read, each new record copied once), the merge itself (numbering the "
        "table's lines, the radix order, dropping replaced records) about a tenth. Room taken for "
        "every line "
        "at once instead of the lists' doubling was tried and gave nothing measurable. "
        "The import's peak memory is the records with their views and the sort's keys: no data "
        "frame is built, the raw transfer keeps the sorted records and sends each scale every "
        "data frame by gather from them (sendmsg, WSASend), so no record's bytes are copied "
        "before the socket takes them. `veldra check` runs the same steps and, besides, reads "
        "every record's number once more (for the records without one) and counts the JSON "
        "messages; the duplicates it reads off the job's own sort. The tool no longer maps the "
        "simulator's page with its HTTP and TLS libraries unless `veldra sim --http` asks for "
        "it: before, that cost every run of the tool about 4 ms and 5 MiB before any work, "
        "which at a tenth of the size was a tenth of the check's time.");
}

}  // namespace veldra::bench::driver
