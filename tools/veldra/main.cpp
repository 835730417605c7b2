// veldra: the library's jobs from the shell, one subcommand per export. It
// calls the shared library through its public header, exactly as a host does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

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

// What an export is called with: the arguments, input paths resolved.
struct ExportInput {
    std::string ips;
    std::string file;
    const JobArguments& args;
};

// One option or positional argument of a job subcommand; it fills either a
// text or a number member of JobArguments.
struct JobOption {
    const char* name;  // "--from", or a positional's name
    const char* help;
    const char* typeName;
    bool required;
    std::string JobArguments::*text;
    int JobArguments::*number;
};

// One subcommand per export. Every job also takes --ips, listed first. The
// order of the table is the order of veldra --help.
struct JobCommand {
    const char* name;
    const char* description;
    std::vector<JobOption> options;
    const char* exampleLines;
    // The prefix of the export's log file names, and whether the export
    // returns the scale's answer instead of the log name (see JobCall).
    const char* logPrefix;
    bool returnsText;
    char* (*call)(const ExportInput& input);
};

const char* const kPluFileHelp =
    "PLU source file; left out: \"import_file_path\" of product_mapping.json";

const std::vector<JobCommand>& jobCommands() {
    static const std::vector<JobCommand> commands = {
        {"send-plu",
         "SendPluFile: send the products of a PLU source file to every scale, packed raw",
         {{"plu-file", kPluFileHelp, "FILE", false, &JobArguments::file, nullptr}},
         "  veldra send-plu --ips scales.txt products.csv",
         "plu_log_",
         false,
         [](const ExportInput& in) { return SendPluFile(in.ips.c_str(), in.file.c_str()); }},
        {"send-plu-json",
         "SendPluJsonData: send the products to every scale, one JSON message each",
         {{"plu-file", kPluFileHelp, "FILE", false, &JobArguments::file, nullptr}},
         "  veldra send-plu-json --ips scales.txt products.csv",
         "send_plu_json_log_",
         false,
         [](const ExportInput& in) { return SendPluJsonData(in.ips.c_str(), in.file.c_str()); }},
        {"send-prekey",
         "SendPreKey: assign PLU numbers to the preset keys of every scale",
         {{"mapping-file", "preset-key mapping file (JSON)", "FILE", true, &JobArguments::file,
           nullptr}},
         "  veldra send-prekey --ips scales.txt prekey_mapping.json",
         "prekey_log_",
         false,
         [](const ExportInput& in) { return SendPreKey(in.ips.c_str(), in.file.c_str()); }},
        {"send-print-format",
         "SendPrintFormat: load a label print format into every scale",
         {{"--format-no", "label format number", "N", true, nullptr, &JobArguments::number},
          {"format-file", "print format file: one element per line", "FILE", true,
           &JobArguments::file, nullptr}},
         "  veldra send-print-format --ips scales.txt --format-no 3 label.txt",
         "printformat_log_",
         false,
         [](const ExportInput& in) {
             return SendPrintFormat(in.ips.c_str(), in.file.c_str(), in.args.number);
         }},
        {"delete-plu",
         "DeletePlu: delete one PLU from every scale",
         {{"plu", "PLU number", "PLU", true, nullptr, &JobArguments::number}},
         "  veldra delete-plu --ips scales.txt 1001",
         "delete_plu_log_",
         false,
         [](const ExportInput& in) { return DeletePlu(in.ips.c_str(), in.args.number); }},
        {"recycle-report",
         "RecycleReport: fetch the first scale's report data for a date range into "
         "report_data/<ip>-<from>-<to>.csv",
         {{"--from", "start date, as the scale expects it", "DATE", true, &JobArguments::from,
           nullptr},
          {"--to", "end date", "DATE", true, &JobArguments::to, nullptr}},
         "  veldra recycle-report --ips scales.txt --from 2024-01-01 --to 2024-01-31",
         "recycle_report_log",
         false,
         [](const ExportInput& in) {
             return RecycleReport(in.ips.c_str(), in.args.from.c_str(), in.args.to.c_str());
         }},
        {"transactions",
         "GetTransactionInformation: fetch the first scale's transaction data and print it on "
         "standard output (progress and summary go to standard error)",
         {{"--name", "request name", "TEXT", false, &JobArguments::name, nullptr},
          {"--from", "start date", "DATE", true, &JobArguments::from, nullptr},
          {"--to", "end date", "DATE", true, &JobArguments::to, nullptr},
          {"--from-time", "start time", "TIME", false, &JobArguments::fromTime, nullptr},
          {"--to-time", "end time", "TIME", false, &JobArguments::toTime, nullptr},
          {"--no-flag", "number flag: non-zero sends \"no\":null, 0 sends \"no\":0 (default 1)",
           "N", false, nullptr, &JobArguments::noFlag}},
         "  veldra transactions --ips scales.txt --from 2024-01-01 --to 2024-01-01 \\\n"
         "      --from-time 08:00:00 --to-time 18:00:00 > sales.json",
         "get_transaction_information_log_",
         true,
         [](const ExportInput& in) {
             const JobArguments& args = in.args;
             return GetTransactionInformation(in.ips.c_str(), args.name.c_str(), args.from.c_str(),
                                              args.to.c_str(), args.fromTime.c_str(),
                                              args.toTime.c_str(), args.noFlag);
         }},
    };
    return commands;
}

CLI::App* addJobCommand(CLI::App& app, const JobCommand& command, JobArguments& args) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    sub->add_option("--ips", args.ips, "IP list file: one scale address per line")
        ->required()
        ->type_name("FILE");
    for (const JobOption& spec : command.options) {
        CLI::Option* option = spec.text != nullptr
                                  ? sub->add_option(spec.name, args.*spec.text, spec.help)
                                  : sub->add_option(spec.name, args.*spec.number, spec.help);
        option->type_name(spec.typeName);
        if (spec.required) option->required();
    }
    sub->footer(jobFooter(command.exampleLines));
    return sub;
}

CLI::App* addSumCommand(CLI::App& app, int& a, int& b) {
    auto* sum = app.add_subcommand("sum", "sum: the 32-bit sum of two integers (sum1 is the same)");
    sum->add_option("a", a, "first addend")->required()->type_name("INT");
    sum->add_option("b", b, "second addend")->required()->type_name("INT");
    sum->footer(example("  veldra sum 2 3"));
    return sum;
}

#ifdef VELDRA_HAVE_SIM
CLI::App* addSimCommand(CLI::App& app, veldra::cli::SimOptions& simOptions) {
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
    simCommand
        ->add_option("--http", simOptions.httpPort,
                     "serve a live page of the scales on http://127.0.0.1:PORT/ (0: a free port)")
        ->check(CLI::Range(0, 65535).description(""))
        ->type_name("PORT");
    simCommand->footer("\nFaults:\n" + veldra::cli::faultHelp() +
                       example("  veldra sim 127.0.0.2 127.0.0.3 --duration 120\n"
                               "  veldra sim --count 3 --faults 127.0.0.3:nak-at-frame=2") +
                       "\n\n--json (before or after sim) prints each scale's final state as a "
                       "JSON document.");
    return simCommand;
}
#endif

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
    std::vector<CLI::App*> jobs;
    for (const JobCommand& command : jobCommands())
        jobs.push_back(addJobCommand(app, command, args));
    int sumA = 0;
    int sumB = 0;
    CLI::App* sum = addSumCommand(app, sumA, sumB);
#ifdef VELDRA_HAVE_SIM
    veldra::cli::SimOptions simOptions;
    CLI::App* simCommand = addSimCommand(app, simOptions);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : veldra::cli::kExitUsage;
    }

    const InputPaths paths;
    const ExportInput input{paths.resolve(args.ips), paths.resolve(args.file), args};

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
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!*jobs[i]) continue;
        const JobCommand& command = jobCommands()[i];
        const JobCall job{command.logPrefix, command.returnsText,
                          [&] { return command.call(input); }};
        return veldra::cli::runJob(global, paths, job);
    }
    return veldra::cli::kExitUsage;
}
