// veldra: the library's jobs from the shell, one subcommand per export. It
// calls the shared library through its public header, exactly as a host does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "VELDRADLL1.h"
#include "job_log_reader.h"
#include "job_runner.h"
#ifdef VELDRA_HAVE_SIM
#include "scale_faults.h"
#include "sim_command.h"
#endif

namespace {

using veldra::cli::GlobalOptions;
using veldra::cli::InputPaths;
using veldra::cli::JobCall;

std::string example(const std::string& lines) { return "\nExample:\n" + lines; }

// Subcommands accept the tool's own options too; their help does not list them.
std::string jobFooter(const std::string& lines) {
    return example(lines) +
           "\n\n--workdir DIR and --json may stand before or after the subcommand "
           "(see veldra --help).";
}

struct JobArguments {
    std::string ips;
    std::string file;
    int number = 0;
    std::string from;
    std::string to;
    std::string name;
    std::string fromTime;
    std::string toTime;
    int noFlag = 1;
};

CLI::Option* addIps(CLI::App* command, JobArguments& args) {
    return command->add_option("--ips", args.ips, "IP list file: one scale address per line")
        ->required()
        ->type_name("FILE");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs one job of the VELDRADLL1 scale library per subcommand, against the scales of an\n"
        "IP list, and prints a summary of the job log it leaves. Exit status: 0 OK, 1 download\n"
        "not 100% successful, 2 file error, 3 no job log written (the job ended early),\n"
        "64 bad usage.",
        "veldra"};
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        example("  veldra --workdir shop send-plu --ips scales.txt products.csv\n"
                "  veldra sim 127.0.0.2 127.0.0.3     (simulated scales, in another terminal)"));

    GlobalOptions global;
    app.add_option("--workdir", global.workdir,
                   "directory holding dll_config_files/, log_files/ and report_data/ "
                   "(default: the current directory); log_files/ is created if missing")
        ->type_name("DIR");
    app.add_flag("--json", global.json,
                 "print the job log document instead of the summary; the progress lines "
                 "then go to standard error");

    JobArguments args;
    JobCall job;
    int sumA = 0;
    int sumB = 0;

    auto* plu = app.add_subcommand("send-plu",
                                   "SendPluFile: send the products of a PLU source "
                                   "file to every scale, packed raw");
    addIps(plu, args);
    plu->add_option("plu-file", args.file,
                    "PLU source file; left out: \"import_file_path\" of product_mapping.json")
        ->type_name("FILE");
    plu->footer(jobFooter("  veldra send-plu --ips scales.txt products.csv"));

    auto* pluJson = app.add_subcommand(
        "send-plu-json",
        "SendPluJsonData: send the products to every scale, one JSON message each");
    addIps(pluJson, args);
    pluJson
        ->add_option("plu-file", args.file,
                     "PLU source file; left out: \"import_file_path\" of product_mapping.json")
        ->type_name("FILE");
    pluJson->footer(jobFooter("  veldra send-plu-json --ips scales.txt products.csv"));

    auto* prekey = app.add_subcommand(
        "send-prekey", "SendPreKey: assign PLU numbers to the preset keys of every scale");
    addIps(prekey, args);
    prekey->add_option("mapping-file", args.file, "preset-key mapping file (JSON)")
        ->required()
        ->type_name("FILE");
    prekey->footer(jobFooter("  veldra send-prekey --ips scales.txt prekey_mapping.json"));

    auto* format = app.add_subcommand(
        "send-print-format", "SendPrintFormat: load a label print format into every scale");
    addIps(format, args);
    format->add_option("--format-no", args.number, "label format number")
        ->required()
        ->type_name("N");
    format->add_option("format-file", args.file, "print format file: one element per line")
        ->required()
        ->type_name("FILE");
    format->footer(
        jobFooter("  veldra send-print-format --ips scales.txt --format-no 3 label.txt"));

    auto* remove = app.add_subcommand("delete-plu", "DeletePlu: delete one PLU from every scale");
    addIps(remove, args);
    remove->add_option("plu", args.number, "PLU number")->required()->type_name("PLU");
    remove->footer(jobFooter("  veldra delete-plu --ips scales.txt 1001"));

    auto* report = app.add_subcommand(
        "recycle-report",
        "RecycleReport: fetch the first scale's report data for a date range into "
        "report_data/<ip>-<from>-<to>.csv");
    addIps(report, args);
    report->add_option("--from", args.from, "start date, as the scale expects it")
        ->required()
        ->type_name("DATE");
    report->add_option("--to", args.to, "end date")->required()->type_name("DATE");
    report->footer(
        jobFooter("  veldra recycle-report --ips scales.txt --from 2024-01-01 --to 2024-01-31"));

    auto* transactions = app.add_subcommand(
        "transactions",
        "GetTransactionInformation: fetch the first scale's transaction data and print it on "
        "standard output (progress and summary go to standard error)");
    addIps(transactions, args);
    transactions->add_option("--name", args.name, "request name")->type_name("TEXT");
    transactions->add_option("--from", args.from, "start date")->required()->type_name("DATE");
    transactions->add_option("--to", args.to, "end date")->required()->type_name("DATE");
    transactions->add_option("--from-time", args.fromTime, "start time")->type_name("TIME");
    transactions->add_option("--to-time", args.toTime, "end time")->type_name("TIME");
    transactions
        ->add_option("--no-flag", args.noFlag,
                     "number flag: non-zero sends \"no\":null, 0 sends \"no\":0 (default 1)")
        ->type_name("N");
    transactions->footer(
        jobFooter("  veldra transactions --ips scales.txt --from 2024-01-01 --to 2024-01-01 \\\n"
                  "      --from-time 08:00:00 --to-time 18:00:00 > sales.json"));

    auto* sum = app.add_subcommand("sum", "sum: the 32-bit sum of two integers (sum1 is the same)");
    sum->add_option("a", sumA, "first addend")->required()->type_name("INT");
    sum->add_option("b", sumB, "second addend")->required()->type_name("INT");
    sum->footer(example("  veldra sum 2 3"));

#ifdef VELDRA_HAVE_SIM
    veldra::cli::SimOptions simOptions;
    auto* simCommand = app.add_subcommand(
        "sim",
        "start simulated scales on loopback addresses at port 2000 and print what each "
        "receives; on stop (duration over, Ctrl-C or SIGTERM) print what each holds");
    simCommand
        ->add_option("addresses", simOptions.addresses,
                     "loopback addresses (127.x.y.z); left out: --count free ones")
        ->type_name("ADDRESS");
    simCommand
        ->add_option("--count", simOptions.count,
                     "number of scales on free addresses, 1 to 64 (default 1)")
        ->check(CLI::Range(1, 64).description(""))
        ->type_name("N");
    simCommand
        ->add_option("--duration", simOptions.durationSeconds,
                     "seconds until the scales stop by themselves, 1 to 86400 (default 600)")
        ->check(CLI::Range(1, 86400).description(""))
        ->type_name("S");
    simCommand
        ->add_option("--faults", simOptions.faults,
                     "faults to inject, [ADDRESS:]NAME[=VALUE][,...]; repeatable")
        ->type_name("FAULTS")
        ->check(
            [](const std::string& text) {
                try {
                    veldra::cli::parseScaleFaults(text);
                    return std::string();
                } catch (const std::invalid_argument& error) {
                    return std::string(error.what());
                }
            },
            "");
    simCommand
        ->add_option("--report-reply", simOptions.reportReplyFile,
                     "file whose text answers \"report\" requests (default: generated)")
        ->type_name("FILE");
    simCommand
        ->add_option("--transactions", simOptions.transactionFile,
                     "file of JSON records, one per line, streamed to other requests")
        ->type_name("FILE");
    simCommand->add_flag("--quiet", simOptions.quiet, "print only readiness and the final state");
    simCommand->footer("\nFaults:\n" + veldra::cli::faultHelp() +
                       example("  veldra sim 127.0.0.2 127.0.0.3 --duration 120\n"
                               "  veldra sim --count 3 --faults 127.0.0.3:nak-at-frame=2") +
                       "\n\n--json (before or after sim) prints each scale's final state as a "
                       "JSON document.");
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : veldra::cli::kExitUsage;
    }

    const InputPaths paths;
    const std::string ips = paths.resolve(args.ips);
    const std::string file = paths.resolve(args.file);

    if (*sum) {
        std::printf("%d\n", ::sum(sumA, sumB));
        return 0;
    }
#ifdef VELDRA_HAVE_SIM
    if (*simCommand) {
        simOptions.json = global.json;
        simOptions.reportReplyFile = paths.resolve(simOptions.reportReplyFile);
        simOptions.transactionFile = paths.resolve(simOptions.transactionFile);
        return veldra::cli::runSim(simOptions);
    }
#endif
    if (*plu) {
        job = {"plu_log_", false, [&] { return SendPluFile(ips.c_str(), file.c_str()); }};
    } else if (*pluJson) {
        job = {"send_plu_json_log_", false,
               [&] { return SendPluJsonData(ips.c_str(), file.c_str()); }};
    } else if (*prekey) {
        job = {"prekey_log_", false, [&] { return SendPreKey(ips.c_str(), file.c_str()); }};
    } else if (*format) {
        job = {"printformat_log_", false,
               [&] { return SendPrintFormat(ips.c_str(), file.c_str(), args.number); }};
    } else if (*remove) {
        job = {"delete_plu_log_", false, [&] { return DeletePlu(ips.c_str(), args.number); }};
    } else if (*report) {
        job = {"recycle_report_log", false,
               [&] { return RecycleReport(ips.c_str(), args.from.c_str(), args.to.c_str()); }};
    } else if (*transactions) {
        job = {"get_transaction_information_log_", true, [&] {
                   return GetTransactionInformation(
                       ips.c_str(), args.name.c_str(), args.from.c_str(), args.to.c_str(),
                       args.fromTime.c_str(), args.toTime.c_str(), args.noFlag);
               }};
    } else {
        return veldra::cli::kExitUsage;
    }
    return veldra::cli::runJob(global, paths, job);
}
