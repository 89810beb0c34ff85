/*
 * Turns the command line into one Options value and runs the single command it names, or the
 * replication itself when it names none. parseOptions() ends the process on a usage error, so
 * run() only sees combinations that passed its checks. run() then hands over to the command's
 * function and returns its exit code. An exception that reaches main() is logged and becomes exit
 * code 1, while table commands catch their own because 1 already has a meaning there.
 */
#include "service/command_error_json.h"
#include "service/connection_check.h"
#include "service/end_deadline.h"
#include "service/end_signals.h"
#include "service/password_input.h"
#include "service/replication_service.h"
#include "service/service_log.h"
#include "service/set_password_command.h"
#include "service/signal_thread.h"
#include "service/startup.h"
#include "service/status_command.h"
#include "service/stored_password.h"
#include "service/verify_command.h"
#include "text/error_message.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// For the checks made in this code; an option that QCommandLineParser itself does not know ends
// the process with its own code, 1.
constexpr int kUsageError = 2;

// At most one of check, setPassword, tableCommand and status is set once parseOptions() returns;
// with none set, run() replicates.
struct Options {
    service::ServicePaths paths;
    bool check = false;
    std::optional<service::Side> setPassword;
    std::optional<service::TableCommandOptions> tableCommand;
    bool status = false;
    bool json = false;
    bool noPassword = false;  // with --set-password
};

// Upper or lower case does not matter, so ORIGEM is accepted; any other name gives an empty
// result, which the caller turns into a usage error.
std::optional<service::Side> sideNamed(const QString& name)
{
    if (name.compare(QLatin1String("origem"), Qt::CaseInsensitive) == 0)
        return service::Side::Origem;
    if (name.compare(QLatin1String("destino"), Qt::CaseInsensitive) == 0)
        return service::Side::Destino;
    return std::nullopt;
}

// A whole number of at least 1, or a usage error.
unsigned long positiveNumber(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    bool ok = false;
    const unsigned long number = parser.value(option).toULong(&ok);
    // toULong() clears ok for text that is not wholly a number, such as 12x, for a negative number
    // and for one too large; 0 parses well and needs its own test.
    if (!ok || number == 0) {
        std::cerr << "replicadord: --" << option.names().front().toStdString() << " takes a whole number above 0\n";
        std::exit(kUsageError);
    }
    return number;
}

// Only options that were given are copied, so the others keep the defaults of TableCommandOptions,
// the same ones the help text shows for --parallel.
service::TableCommandOptions tableCommandOptions(const QCommandLineParser& parser, service::TableCommand command,
                                                 const QCommandLineOption& json, const QCommandLineOption& wait,
                                                 const QCommandLineOption& chunkRows,
                                                 const QCommandLineOption& parallel)
{
    service::TableCommandOptions options;
    options.command = command;
    for (const QString& table : parser.positionalArguments())
        options.tables.push_back(table.toStdString());
    options.json = parser.isSet(json);
    if (parser.isSet(wait))
        options.wait = std::chrono::seconds(positiveNumber(parser, wait));
    if (parser.isSet(chunkRows))
        options.chunkRows = positiveNumber(parser, chunkRows);
    if (parser.isSet(parallel)) {
        options.parallel = positiveNumber(parser, parallel);
        // positiveNumber() has only a lower bound, so the upper one is tested here, before any
        // session pair could be opened for the number.
        if (options.parallel > service::kMostParallelChunks) {
            std::cerr << "replicadord: --parallel takes at most " << service::kMostParallelChunks << "\n";
            std::exit(kUsageError);
        }
    }
    return options;
}

// Exits with a usage message for anything it does not understand.
Options parseOptions(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Replicador without a window: keeps the destination database in step with the origin,\n"
                       "logging to standard error, until SIGTERM or SIGINT."));
    parser.addHelpOption();
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Settings file (default %1).").arg(QStringLiteral(REPLICADOR_SETTINGS_FILE)),
        QStringLiteral("file"), QStringLiteral(REPLICADOR_SETTINGS_FILE));
    const QCommandLineOption checkOption(QStringLiteral("check"),
                                         QStringLiteral("Open both connections once, show what was found, exit."));
    const QCommandLineOption passwordOption(
        QStringLiteral("set-password"),
        QStringLiteral("Read a password and store it sealed for that connection (origem or destino)."),
        QStringLiteral("origem|destino"));
    const QCommandLineOption noPasswordOption(
        QStringLiteral("no-password"),
        QStringLiteral("With --set-password: store no password for that connection (an account without one)."));
    const QCommandLineOption verifyOption(
        QStringLiteral("verify"),
        QStringLiteral("Compare the tables (default: those replicated) with the destination."));
    const QCommandLineOption repairOption(QStringLiteral("repair"),
                                          QStringLiteral("Verify, then bring every differing row to the origin's."));
    const QCommandLineOption loadOption(QStringLiteral("load"),
                                        QStringLiteral("Copy every row of the named tables into the destination."));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("With --status or a table command: write JSON."));
    const QCommandLineOption waitOption(
        QStringLiteral("wait"), QStringLiteral("--verify: seconds keys pending in the change log may take to settle."),
        QStringLiteral("seconds"));
    const QCommandLineOption chunkOption(QStringLiteral("chunk-rows"),
                                         QStringLiteral("Table commands: at most this many rows per chunk."),
                                         QStringLiteral("rows"));
    const QCommandLineOption parallelOption(
        QStringLiteral("parallel"),
        QStringLiteral("--verify, --repair: chunks compared at once, each on a session pair of its own (default %1).")
            .arg(service::TableCommandOptions{}.parallel),
        QStringLiteral("chunks"));
    const QCommandLineOption statusOption(
        QStringLiteral("status"),
        QStringLiteral("Show the running service's state; exit 0 healthy, 1 degraded, 2 failing."));
    parser.addOptions({settingsOption, checkOption, passwordOption, noPasswordOption, statusOption, verifyOption,
                       repairOption, loadOption, jsonOption, waitOption, chunkOption, parallelOption});
    parser.addPositionalArgument(QStringLiteral("table"), QStringLiteral("Tables of --verify, --repair, --load."),
                                 QStringLiteral("[TABLE...]"));
    // Ends the process by itself for --help and for unknown options; values and positional
    // arguments can be read only after this call.
    parser.process(application);

    // Filled by position, so the order must follow the members of Options. The two empty values
    // are setPassword and tableCommand, which need checks first; noPassword keeps its default
    // until it is read below.
    Options options{{parser.value(settingsOption).toStdString(),
                     REPLICADOR_MYSQL_LIBRARY,
                     {REPLICADOR_SETTINGS_FILE, REPLICADOR_STATE_FILE}},
                    parser.isSet(checkOption),
                    std::nullopt,
                    std::nullopt,
                    parser.isSet(statusOption),
                    parser.isSet(jsonOption)};
    if (parser.isSet(passwordOption)) {
        options.setPassword = sideNamed(parser.value(passwordOption));
        // Separates a wrong name from an option not given: both leave setPassword empty, but only
        // the first is an error.
        if (!options.setPassword) {
            std::cerr << "replicadord: --set-password takes origem or destino\n";
            std::exit(kUsageError);
        }
    }
    options.noPassword = parser.isSet(noPasswordOption);
    if (options.noPassword && !options.setPassword) {
        std::cerr << "replicadord: --no-password goes only with --set-password\n";
        std::exit(kUsageError);
    }
    // Each command given counts 1, so --verify with --load makes 2 and is refused, while 0 is
    // valid and means replication.
    const int commands = int(options.check) + int(options.setPassword.has_value()) + int(options.status) +
                         int(parser.isSet(verifyOption)) + int(parser.isSet(repairOption)) +
                         int(parser.isSet(loadOption));
    const bool tableCommand = parser.isSet(verifyOption) || parser.isSet(repairOption) || parser.isSet(loadOption);
    // Tables without a table command are refused, and so is --load without tables: --verify and
    // --repair have a default set, but a load copies only what is named.
    if (commands > 1 || (!tableCommand && !parser.positionalArguments().isEmpty()) ||
        (parser.isSet(loadOption) && parser.positionalArguments().isEmpty()) ||
        (options.json && !options.status && !tableCommand)) {
        std::cerr << "replicadord: give at most one of --check, --set-password, --status, --verify, --repair and"
                     " --load; tables only after --verify, --repair or --load (--load needs at least one);"
                     " --json only with --status or a table command\n";
        std::exit(kUsageError);
    }
    // Exactly one of the three is set by now, so what is neither repair nor load must be verify.
    if (tableCommand)
        options.tableCommand = tableCommandOptions(parser,
                                                   parser.isSet(repairOption) ? service::TableCommand::Repair
                                                   : parser.isSet(loadOption) ? service::TableCommand::Load
                                                                              : service::TableCommand::Verify,
                                                   jsonOption, waitOption, chunkOption, parallelOption);
    return options;
}

// The order of the locals matters, as they are destroyed in reverse. The deadline goes first and
// joins its watcher while the two connections it points to, and the signals it reads, still exist.
int replicate(const Options& options)
{
    service::requireClientLibrary(options.paths);
    const service::EndSignals endSignals;
    const service::SignalThread signalThread;
    service::ReplicationService replication(options.paths, endSignals);
    const service::EndDeadline deadline(endSignals, {&replication.origem(), &replication.destino()});
    replication.start();
    // Blocks in the event loop until the application is told to quit; returning then runs the
    // destructors, and the deadline's tells its watcher that the end came in time.
    QCoreApplication::exec();
    return 0;
}

// Any failure of a table command exits 2, which 1 (differences) must not be mistaken for.
int tableCommand(const Options& options)
{
    // Caught here and not in main(), whose exit code 1 would read as differences found.
    try {
        service::requireClientLibrary(options.paths);
        return service::runTableCommand(options.paths, *options.tableCommand, std::cout);
    } catch (const std::exception& error) {
        service::logLine(QStringLiteral("replicadord: ") + text::errorText(error), service::Priority::Error);
        // The log line alone would leave a reader of the JSON with nothing to parse, so the
        // failure is also written to standard output as JSON.
        if (options.tableCommand->json)
            std::cout << service::commandErrorJson(service::commandName(options.tableCommand->command),
                                                   service::kCommandError, text::errorText(error).toStdString())
                      << std::endl;
        return service::kCommandError;
    }
}

// The order of these tests decides nothing, since parseOptions() lets at most one command through.
// Only the branches that check, replicate or work on tables ask for the client library first.
int run(const Options& options)
{
    if (options.setPassword)
        return service::setPasswordCommand(
            options.paths.settingsFile, *options.setPassword,
            options.noPassword ? service::PasswordSource::None : service::PasswordSource::Read, std::cout);
    if (options.tableCommand)
        return tableCommand(options);
    if (options.status)
        return service::showStatus(options.paths, options.json, std::cout);
    if (options.check) {
        service::requireClientLibrary(options.paths);
        // Exit code 0 when every check passed and 1 otherwise, so a script can test it without
        // reading the text.
        return service::checkConnections(options.paths, std::cout) ? 0 : 1;
    }
    return replicate(options);
}

}  // namespace

int main(int argc, char* argv[])
{
#ifdef __GLIBC__
    // As in the window: the compressed protocol's per-packet buffers stay with the process.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    // Must exist before parseOptions(), because the parser takes its arguments from the
    // application object.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("replicadord"));
    // Outside the try block: usage errors leave through std::exit() and not by an exception, so
    // they keep exit code 2.
    const Options options = parseOptions(application);
    try {
        return run(options);
    } catch (const std::exception& error) {
        service::logLine(QStringLiteral("replicadord: ") + text::errorText(error), service::Priority::Error);
        return 1;
    }
}
