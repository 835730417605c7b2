// veldra: the library's jobs from the shell, one subcommand per export, and
// the tools around them (check, status, resend). It calls the library's
// exports as a host does: linked on Linux, loaded at run time on Windows.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "VELDRADLL1.h"
#include "check_command.h"
#include "command_words.h"
#include "console.h"
#include "host_library.h"
#include "input_files.h"
#include "job/paths.h"
#include "job_log_reader.h"
#include "job_runner.h"
#include "resend_command.h"
#include "status_command.h"
#ifdef VELDRA_HAVE_SIM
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
           "\n\n--workdir DIR, --json and --raw may stand before or after the subcommand "
           "(see veldra --help).";
}

// One object serves every job subcommand: options such as --from of recycle-report and of
// transactions write to the same member. That works because a run accepts exactly one subcommand.
// Members the chosen subcommand has no option for keep the defaults given here.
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
    // A reference, not a copy, so the JobArguments must outlive this struct. The start functions
    // also pass c_str() pointers into both; main and runResend keep them as locals until runJob
    // has returned.
    const JobArguments& args;
};

// One option or positional argument of a job subcommand; it fills either a
// text or a number member of JobArguments.
struct JobOption {
    const char* name;  // "--from", or a positional's name
    const char* help;
    const char* typeName;
    bool required;
    // Each table entry sets one of these two member pointers and leaves the other null.
    // addJobCommand uses number whenever text is null, so an entry with both null would
    // dereference a null member pointer.
    std::string JobArguments::*text;
    int JobArguments::*number;
};

// One subcommand per export. Every job also takes --ips, listed first. The
// order of the table is the order of veldra --help.
struct JobCommand {
    // Typed by the user as the subcommand, and also the key by which jobCommandNamed finds the
    // entry for a resend.
    const char* name;
    const char* description;
    std::vector<JobOption> options;
    const char* exampleLines;
    // The prefix of the export's log file names, and whether the export
    // returns the scale's answer instead of the log name (see JobCall).
    const char* logPrefix;
    bool returnsText;
    // Starts the export's job on `job` (VeldraStart...).
    int (*start)(VeldraJob* job, const ExportInput& input);
    // PLU transfers: progress lines on a terminal, and the configuration
    // files among the inputs the tool names when the job fails on them.
    bool pluTransfer = false;
};

// Shared by both PLU transfers and by the product-file argument of check, so that their help reads
// the same.
const char* const kPluFileHelp =
    "PLU source file; left out: \"import_file_path\" of product_mapping.json";

const std::vector<JobCommand>& jobCommands() {
    // Built on the first call and kept until the program ends, so references and pointers to
    // entries stay valid; jobCommandNamed and the start closure in jobCallFor rely on that. The
    // lambdas must capture nothing, because start is a plain function pointer. Everything they
    // need has to come in through ExportInput.
    static const std::vector<JobCommand> commands = {
        {"send-plu",
         "SendPluFile: send the products of a PLU source file to every scale, packed raw",
         {{"plu-file", kPluFileHelp, "FILE", false, &JobArguments::file, nullptr}},
         "  veldra send-plu --ips scales.txt products.csv",
         veldra::paths::kPluLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             // When plu-file is left out, in.file is empty and reaches the library as an empty
             // string, not as the work directory, because InputPaths::resolve leaves an empty path
             // alone.
             return veldra::cli::hostLibrary().startSendPluFile(job, in.ips.c_str(),
                                                                in.file.c_str());
         },
         true},
        {"send-plu-json",
         "SendPluJsonData: send the products to every scale, one JSON message each",
         {{"plu-file", kPluFileHelp, "FILE", false, &JobArguments::file, nullptr}},
         "  veldra send-plu-json --ips scales.txt products.csv",
         veldra::paths::kPluJsonLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             return veldra::cli::hostLibrary().startSendPluJsonData(job, in.ips.c_str(),
                                                                    in.file.c_str());
         },
         true},
        {"send-prekey",
         "SendPreKey: assign PLU numbers to the preset keys of every scale",
         {{"mapping-file", "preset-key mapping file (JSON)", "FILE", true, &JobArguments::file,
           nullptr}},
         "  veldra send-prekey --ips scales.txt prekey_mapping.json",
         veldra::paths::kPresetKeyLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             return veldra::cli::hostLibrary().startSendPreKey(job, in.ips.c_str(),
                                                               in.file.c_str());
         }},
        {"send-print-format",
         "SendPrintFormat: load a label print format into every scale",
         {{"--format-no", "label format number", "N", true, nullptr, &JobArguments::number},
          {"format-file", "print format file: one element per line", "FILE", true,
           &JobArguments::file, nullptr}},
         "  veldra send-print-format --ips scales.txt --format-no 3 label.txt",
         veldra::paths::kPrintFormatLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             // The file goes before the number here, the reverse of the order in which the options
             // are listed.
             return veldra::cli::hostLibrary().startSendPrintFormat(
                 job, in.ips.c_str(), in.file.c_str(), in.args.number);
         }},
        {"delete-plu",
         "DeletePlu: delete one PLU from every scale",
         {{"plu", "PLU number", "PLU", true, nullptr, &JobArguments::number}},
         "  veldra delete-plu --ips scales.txt 1001",
         veldra::paths::kDeletePluLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             // This command has no file argument, so input.file stays empty; checkJobInputs and
             // nameUnreadableInputs both skip empty paths.
             return veldra::cli::hostLibrary().startDeletePlu(job, in.ips.c_str(), in.args.number);
         }},
        {"recycle-report",
         "RecycleReport: fetch the first scale's report data for a date range into "
         "report_data/<ip>-<from>-<to>.csv",
         {{"--from", "start date, as the scale expects it", "DATE", true, &JobArguments::from,
           nullptr},
          {"--to", "end date", "DATE", true, &JobArguments::to, nullptr}},
         "  veldra recycle-report --ips scales.txt --from 2024-01-01 --to 2024-01-31",
         veldra::paths::kReportLogPrefix,
         false,
         [](VeldraJob* job, const ExportInput& in) {
             // The dates are passed as typed; nothing here checks or converts them.
             return veldra::cli::hostLibrary().startRecycleReport(
                 job, in.ips.c_str(), in.args.from.c_str(), in.args.to.c_str());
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
         veldra::paths::kTransactionLogPrefix,
         true,
         [](VeldraJob* job, const ExportInput& in) {
             const JobArguments& args = in.args;
             // The order is name, both dates, then both times. Options left out arrive as empty
             // strings, except the number flag, which is 1 unless --no-flag changes it.
             return veldra::cli::hostLibrary().startGetTransactionInformation(
                 job, in.ips.c_str(), args.name.c_str(), args.from.c_str(), args.to.c_str(),
                 args.fromTime.c_str(), args.toTime.c_str(), args.noFlag);
         }},
    };
    return commands;
}

// Registers one table entry with CLI11. The options are bound to members of args by reference and
// filled in later by app.parse, so args must still exist then. The returned subcommand is owned by
// app; main keeps the pointer only to ask whether it was used.
CLI::App* addJobCommand(CLI::App& app, const JobCommand& command, JobArguments& args) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    sub->add_option("--ips", args.ips, "IP list file: one scale address per line")
        ->required()
        ->type_name("FILE");
    for (const JobOption& jobOption : command.options) {
        // The member pointer picks the target inside args: an entry with &JobArguments::from binds
        // args.from as text, one with &JobArguments::number binds args.number as an int. With an
        // int target CLI11 itself refuses a value such as "abc", which main turns into the bad
        // usage status.
        CLI::Option* option =
            jobOption.text != nullptr
                ? sub->add_option(jobOption.name, args.*jobOption.text, jobOption.help)
                : sub->add_option(jobOption.name, args.*jobOption.number, jobOption.help);
        option->type_name(jobOption.typeName);
        if (jobOption.required) option->required();
    }
    sub->footer(jobFooter(command.exampleLines));
    return sub;
}

// The two integers are bound by reference and read in main after the parse. The footer is the bare
// example, as the sum branch of main looks at neither --json nor --raw.
CLI::App* addSumCommand(CLI::App& app, int& a, int& b) {
    auto* sum = app.add_subcommand("sum", "sum: the 32-bit sum of two integers (sum1 is the same)");
    sum->add_option("a", a, "first addend")->required()->type_name("INT");
    sum->add_option("b", b, "second addend")->required()->type_name("INT");
    sum->footer(example("  veldra sum 2 3"));
    return sum;
}

// No option is required here, so a bare "veldra check" parses and runCheck gets empty paths for
// whatever was left out.
CLI::App* addCheckCommand(CLI::App& app, veldra::cli::CheckOptions& options) {
    auto* check = app.add_subcommand(
        "check",
        "read every file a job would read, with the library's own readers, and report each "
        "problem with its file, key and line; with a product file, the records and frames a send "
        "would produce. Nothing is sent or written. Exit 0 when a send would be attempted, 1 "
        "when not");
    check->add_option("--ips", options.ips, "IP list file to check too")->type_name("FILE");
    check->add_option("product-file", options.productFile, kPluFileHelp)->type_name("FILE");
    check->add_option("--prekey", options.prekeyFile, "preset-key mapping file to check")
        ->type_name("FILE");
    check->add_option("--print-format", options.printFormatFile, "print format file to check")
        ->type_name("FILE");
    // The empty description keeps CLI11 from adding the validator's own wording to the help. The
    // test still applies: --show=-1 is a parse error.
    check->add_option("--show", options.show, "product records to print (default 5)")
        ->check(CLI::NonNegativeNumber.description(""))
        ->type_name("N");
    check->footer(jobFooter("  veldra check --ips scales.txt products.csv"));
    return check;
}

CLI::App* addStatusCommand(CLI::App& app, veldra::cli::StatusOptions& options) {
    auto* status = app.add_subcommand(
        "status",
        "connect to port 2000 of every scale of the IP list at once and report each: accepts "
        "connections (connect time), refused, timed out, no route, not an address. No frame is "
        "sent (every request changes something on a scale), so a scale that accepts but never "
        "answers is not told from one that works. Exit 0 when all accept connections, 1 when one "
        "does not, 2 when the IP list cannot be read");
    status->add_option("--ips", options.ips, "IP list file: one scale address per line")
        ->required()
        ->type_name("FILE");
    // Both bounds are allowed: 1 and 60000 pass, 0 and 60001 are parse errors. As with --show, the
    // validator's wording is kept out of the help.
    status
        ->add_option("--timeout-ms", options.timeoutMs,
                     "how long a connect may take, 1 to 60000 (default 6000, the link's own)")
        ->check(CLI::Range(1, 60000).description(""))
        ->type_name("MS");
    status->footer(jobFooter("  veldra status --ips scales.txt"));
    return status;
}

// formatNo and plu are bound to separate integers and not to members of options. A plain integer
// cannot show whether it was given, so main asks the option's count as well and hands both to
// runResend.
CLI::App* addResendCommand(CLI::App& app, veldra::cli::ResendOptions& options, int& formatNo,
                           int& plu) {
    auto* resend = app.add_subcommand(
        "resend",
        "run the job of a job log again for only the scales whose \"ok\" is false, with the "
        "inputs the log records, in the work directory that holds the log; its own log is a "
        "normal one. Exit statuses as for the job");
    resend->add_option("log-file", options.logFile, "job log, e.g. log_files/plu_log_<time>.json")
        ->required()
        ->type_name("LOG_FILE");
    resend->add_option("--format-no", formatNo, "send-print-format logs: the label format number")
        ->type_name("N");
    resend->add_option("--plu", plu, "delete-plu logs: the PLU number")->type_name("PLU");
    resend->footer(jobFooter("  veldra resend log_files/plu_log_20240131120000.json"));
    return resend;
}

#ifdef VELDRA_HAVE_SIM
// The options are veldra-scalesim's, from the one parser both share.
CLI::App* addSimCommand(CLI::App& app, veldra::sim::CommandLine& simOptions) {
    auto* simCommand = app.add_subcommand(
        "sim",
        "start simulated scales on loopback addresses at port 2000 and print what each "
        "receives; on stop (duration over, Ctrl-C or SIGTERM) print what each holds");
    veldra::sim::addCommandLineOptions(*simCommand, simOptions, "veldra sim");
    // Setting a footer replaces the old one, so the text already on the subcommand is read back
    // and the examples are put after it.
    simCommand->footer(
        simCommand->get_footer() +
        example("  veldra sim 127.0.0.2 127.0.0.3 --duration 120\n"
                "  veldra sim 127.0.0.2 127.0.0.3 --faults 127.0.0.3:nak-at-frame=2"));
    return simCommand;
}
#endif

// The subcommand and inputs of a job table entry, by name.
const JobCommand* jobCommandNamed(const std::string& name) {
    // The result points into the static table and needs no release; a name that is not in the
    // table gives null.
    for (const JobCommand& command : jobCommands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

JobCall jobCallFor(const JobCommand& command, const ExportInput& input, const InputPaths& paths) {
    // The values follow the order of JobCall's members: prefix, returnsText, showsProgress,
    // inputs, start. The closure holds command and input by reference, so both must live until
    // runJob returns. Entries come from the static table and callers keep input in a local;
    // passing a temporary ExportInput and keeping the JobCall would leave the closure dangling.
    JobCall job{command.logPrefix,
                command.returnsText,
                command.pluTransfer,
                {input.ips, input.file},
                [&command, &input](VeldraJob* handle) { return command.start(handle, input); }};
    if (command.pluTransfer) {
        using namespace veldra::paths;
        // These files are not named on the command line, yet a PLU transfer can fail on them.
        // Listing them lets nameUnreadableInputs point at one that is missing.
        for (const char* config : {kMappingSelectFile, kMappingFile, kFieldFormatFile}) {
            job.inputs.push_back(paths.resolve(joinPath(kConfigDirectory, config)));
        }
    }
    return job;
}

int runResend(const GlobalOptions& global, veldra::cli::ResendOptions options, bool formatGiven,
              int formatNo, bool pluGiven, int plu) {
    // Copied only when typed; otherwise the default 0 would reach planResend as if the user had
    // asked for number 0.
    if (formatGiven) options.formatNo = formatNo;
    if (pluGiven) options.plu = plu;
    const veldra::cli::ResendPlan plan = veldra::cli::planResend(options);
    // The error is looked at before any other part of the plan, and the plan brings its own exit
    // status for it.
    if (!plan.error.empty()) {
        std::cerr << "veldra resend: " << plan.error << "\n";
        return plan.errorStatus;
    }
    // With no failed scale the run ends here with status 0, before a list is written or a job is
    // started.
    if (plan.failedScales.empty()) {
        std::cout << "every scale of " << options.logFile << " succeeded: nothing to resend\n";
        return veldra::cli::kExitOk;
    }
    // The job runs in the work directory, where a recorded relative path points.
    const InputPaths paths(global.workdir.empty() ? plan.workdir : global.workdir);
    // The message shows the path as the log records it, while the test uses the resolved one. An
    // empty recorded path is skipped. This comes before the IP list is written, so an unreadable
    // data file leaves no list behind.
    const int unreadable =
        veldra::cli::checkJobInputs({{plan.dataFilePath, paths.resolve(plan.dataFilePath)}});
    if (unreadable != 0) return unreadable;
    // The job reads its addresses from this list, so the object stays in scope until runJob has
    // returned.
    const veldra::cli::ResendIpList ips(options.logFile, plan.failedScales);
    if (!ips.written()) {
        std::cerr << "veldra resend: cannot write " << ips.path() << "\n";
        return veldra::cli::kExitFileError;
    }
    std::cerr << "veldra resend: " << plan.command << " to " << plan.failedScales.size()
              << " scale(s) that failed, listed in " << ips.path() << "\n";
    GlobalOptions resendGlobal = global;
    JobArguments args;
    // Only number is carried over from the plan. In the job table it is read by send-print-format,
    // as the label format, and by delete-plu, as the PLU; the other entries ignore it.
    args.number = plan.number;
    const ExportInput input{ips.path(), plan.dataFilePath, args};
    // The lookup is dereferenced at once, so a plan without an error must name an entry of
    // jobCommands(). A subcommand renamed in the table has to be renamed where plans are made too.
    const JobCommand& command = *jobCommandNamed(plan.command);
    return veldra::cli::runJob(resendGlobal, paths, jobCallFor(command, input, paths));
}

// The subcommand names, for suggestions.
std::vector<std::string> subcommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter that accepts everything matters: without an argument, get_subcommands returns
    // only those found by a parse, and none has run yet at this point.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// An unknown subcommand is named, with the nearest known one; true when it
// was unknown.
bool refusesUnknownSubcommand(const CLI::App& app, int argc, char** argv) {
    const std::string typed =
        veldra::cli::typedSubcommand(std::vector<std::string>(argv + 1, argv + argc));
    // No subcommand was typed, as with "veldra --help"; app.parse deals with that case.
    if (typed.empty()) return false;
    const std::vector<std::string> names = subcommandNames(app);
    for (const std::string& name : names) {
        if (name == typed) return false;
    }
    std::cerr << "veldra: unknown subcommand \"" << typed << "\"";
    // An empty result means no name is near enough, and the message then goes without a
    // suggestion.
    const std::string nearest = veldra::cli::nearestName(typed, names);
    if (!nearest.empty()) std::cerr << "; did you mean \"" << nearest << "\"?";
    std::cerr << " (veldra --help lists them)\n";
    return true;
}

// Relative paths mean nothing once the directory the tool was started in
// has been removed (a shell can still stand in it).
bool startedInRemovedDirectory(const GlobalOptions& global) {
    // An absolute work directory does not depend on the current one. An empty --workdir is not
    // absolute, so the default case goes on to the test.
    if (std::filesystem::path(global.workdir).is_absolute()) return false;
    std::error_code error;
    // Only the error code is of interest; the path itself is dropped.
    static_cast<void>(std::filesystem::current_path(error));
    if (!error) return false;
    std::cerr << "veldra: the current directory cannot be found (" << error.message()
              << "; was it removed?): start veldra from a directory that exists, or give an"
                 " absolute --workdir\n";
    return true;
}

// The library's failures to load (Windows) become a message, not a crash.
template <typename Body>
int guarded(Body body) {
    // The body's own status passes through unchanged. An exception derived from std::exception
    // becomes one line on standard error and status 3. main wraps the branches that use the
    // library in this: sum, resend and the jobs.
    try {
        return body();
    } catch (const std::exception& error) {
        std::cerr << "veldra: " << error.what() << "\n";
        return veldra::cli::kExitNoLog;
    }
}

}  // namespace

// Declares every subcommand, parses once, then goes through the subcommands until it meets the one
// that was used, whose branch returns the exit status. The locals declared before the parse are
// bound to options by reference: CLI11 fills them during app.parse, so they hold only defaults
// until then and must stay in place. A subcommand converts to true once it has been parsed.
int main(int argc, char** argv) {
    // Before any output: the library's lines leave as they are printed.
    veldra::cli::console::unbufferStdoutLines();
    // Before any job: a closed pipe or a file-size limit fails a write, and
    // the job goes on to its log.
    veldra::cli::console::failWritesInsteadOfSignals();
    CLI::App app{
        "Runs one job of the VELDRADLL1 scale library per subcommand, against the scales of an\n"
        "IP list, and prints a summary of the job log it leaves; checks a configuration, the\n"
        "scales' ports, and resends to the scales that failed. Exit status of the jobs:\n"
        "0 OK, 1 download not 100% successful, 2 file error, 3 no job log written (the job\n"
        "ended early, or its log could not be written), 64 bad usage, 66 a file named on the\n"
        "command line cannot be read.",
        "veldra"};
    // Exactly one subcommand: none or two is a parse error.
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to the main app, so --json works after
    // send-plu as well as before it. Subcommands inherit this setting when they are created, so it
    // must come before the first add_subcommand.
    app.fallthrough();
    app.set_version_flag("--version", std::string("veldra ") + VELDRA_VERSION_STRING,
                         "print the version and exit");
    app.footer(
        example("  veldra --workdir shop send-plu --ips scales.txt products.csv\n"
                "  veldra sim 127.0.0.2 127.0.0.3     (simulated scales, in another terminal)"));

    GlobalOptions global;
    app.add_option("--workdir", global.workdir,
                   "directory holding dll_config_files/, log_files/ and report_data/, against "
                   "which relative paths resolve (default: the current directory); log_files/ is "
                   "created if missing")
        ->type_name("DIR");
    app.add_flag("--json", global.json,
                 "print the job's per-scale report (or the subcommand's own report) as JSON "
                 "instead of the summary; the progress lines then go to standard error");
    app.add_flag("--raw", global.raw, "the library's GBK texts as bytes, also on a UTF-8 terminal");

    JobArguments args;
    std::vector<CLI::App*> jobs;
    // jobs is filled in table order, so jobs[i] belongs to jobCommands()[i]. The dispatch loop at
    // the end pairs them by that index; adding another kind of subcommand to jobs would break the
    // match.
    for (const JobCommand& command : jobCommands())
        jobs.push_back(addJobCommand(app, command, args));
    int sumA = 0;
    int sumB = 0;
    CLI::App* sum = addSumCommand(app, sumA, sumB);
    veldra::cli::CheckOptions checkOptions;
    CLI::App* check = addCheckCommand(app, checkOptions);
    veldra::cli::StatusOptions statusOptions;
    CLI::App* statusCommand = addStatusCommand(app, statusOptions);
    veldra::cli::ResendOptions resendOptions;
    int resendFormatNo = 0;
    int resendPlu = 0;
    CLI::App* resend = addResendCommand(app, resendOptions, resendFormatNo, resendPlu);
#ifdef VELDRA_HAVE_SIM
    veldra::sim::CommandLine simOptions;
    CLI::App* simCommand = addSimCommand(app, simOptions);
#endif

    // Needs all subcommands registered, since the known names are read from app, and must come
    // before the parse, so that the user gets this message with its suggestion and not CLI11's own
    // error.
    if (refusesUnknownSubcommand(app, argc, argv)) return veldra::cli::kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit prints the help, version or error text and returns CLI11's code. --help and
        // --version also arrive as exceptions, with code 0. Any other code becomes 64: a missing
        // required option is 106 in CLI11 and would otherwise leak out as an undocumented status.
        const int status = app.exit(error);
        return status == 0 ? 0 : veldra::cli::kExitUsage;
    }
#ifdef VELDRA_HAVE_SIM
    // The simulator's own exit status for what it cannot start with.
    const int removedDirectoryStatus = *simCommand ? 1 : veldra::cli::kExitUsage;
#else
    const int removedDirectoryStatus = veldra::cli::kExitUsage;
#endif
    // Must come before InputPaths is built: its constructor makes the work directory absolute with
    // a call that throws when the current directory cannot be found, and no guard is around it
    // here.
    if (startedInRemovedDirectory(global)) return removedDirectoryStatus;

    const InputPaths paths(global.workdir);
    // Started in /srv with --workdir shop, "scales.txt" becomes /srv/shop/scales.txt, while an
    // absolute path stays as typed. For subcommands other than the jobs both paths are empty and
    // unused.
    const ExportInput input{paths.resolve(args.ips), paths.resolve(args.file), args};

    if (*sum) {
        // hostLibrary can throw when the library fails to load, so even this small call goes
        // through guarded.
        return guarded([&] {
            std::printf("%d\n", veldra::cli::hostLibrary().sum(sumA, sumB));
            return 0;
        });
    }
    if (*check) {
        // Only the text as typed is compared with "-", so the resolved half of each pair is left
        // empty. Files that cannot be read are not refused here; they go on to runCheck.
        if (veldra::cli::refusesStandardInput({{checkOptions.ips, {}},
                                               {checkOptions.productFile, {}},
                                               {checkOptions.prekeyFile, {}},
                                               {checkOptions.printFormatFile, {}}})) {
            return veldra::cli::kExitUsage;
        }
        // --json belongs to the main app and is not bound to this struct, so it has to be copied
        // once the parse is done.
        checkOptions.json = global.json;
        return veldra::cli::runCheck(paths, checkOptions);
    }
    if (*statusCommand) {
        if (veldra::cli::refusesStandardInput({{statusOptions.ips, {}}})) {
            return veldra::cli::kExitUsage;
        }
        statusOptions.json = global.json;
        return veldra::cli::runStatus(paths, statusOptions);
    }
    if (*resend) {
        if (veldra::cli::refusesStandardInput({{resendOptions.logFile, {}}})) {
            return veldra::cli::kExitUsage;
        }
        // count tells an option that was typed from one left at its default, so "--plu 0" counts
        // as given. The log path goes on as typed, not resolved against paths; when --workdir is
        // empty, the plan supplies the work directory.
        return guarded([&] {
            return runResend(global, resendOptions, resend->count("--format-no") > 0,
                             resendFormatNo, resend->count("--plu") > 0, resendPlu);
        });
    }
#ifdef VELDRA_HAVE_SIM
    if (*simCommand) {
        if (veldra::cli::refusesStandardInput(
                {{simOptions.reportReplyFile, {}}, {simOptions.transactionFile, {}}})) {
            return veldra::cli::kExitUsage;
        }
        // The flag may already be set in simOptions; the tool's own --json can turn it on but
        // never off.
        simOptions.json = simOptions.json || global.json;
        // Resolving comes after the refusal above: "-" would turn into a full path ending in "/-"
        // and no longer be recognised. A file that was not given stays empty.
        simOptions.reportReplyFile = paths.resolve(simOptions.reportReplyFile);
        simOptions.transactionFile = paths.resolve(simOptions.transactionFile);
        return veldra::cli::runSim(simOptions);
    }
#endif
    // The parse let exactly one subcommand through, so at most one entry is set and the first
    // match returns.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!*jobs[i]) continue;
        const JobCommand& command = jobCommands()[i];
        // Tested before the files, because with a missing work directory every relative input
        // would be reported as missing instead. runJob tests it again, since a resend gets there
        // without passing this line.
        if (!veldra::cli::checkWorkdir(paths)) return veldra::cli::kExitUsage;
        // Messages show the path as the user typed it, and the resolved path is what gets opened.
        // An optional file that was left out is empty and skipped. An unreadable one ends the run
        // with status 66 before log_files/ is created or a scale is contacted.
        const int unreadable =
            veldra::cli::checkJobInputs({{args.ips, input.ips}, {args.file, input.file}});
        if (unreadable != 0) return unreadable;
        return guarded(
            [&] { return veldra::cli::runJob(global, paths, jobCallFor(command, input, paths)); });
    }
    // A fallback for the case that no subcommand matched; the parse already insists on one.
    return veldra::cli::kExitUsage;
}
