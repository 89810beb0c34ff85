#include "service/connection_check.h"
#include "service/end_deadline.h"
#include "service/end_signals.h"
#include "service/password_input.h"
#include "service/replication_service.h"
#include "service/service_log.h"
#include "service/startup.h"
#include "service/stored_password.h"
#include "text/error_message.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int kUsageError = 2;

struct Options {
    service::ServicePaths paths;
    bool check = false;
    std::optional<service::Side> setPassword;
};

std::optional<service::Side> sideNamed(const QString& name)
{
    if (name.compare(QLatin1String("origem"), Qt::CaseInsensitive) == 0)
        return service::Side::Origem;
    if (name.compare(QLatin1String("destino"), Qt::CaseInsensitive) == 0)
        return service::Side::Destino;
    return std::nullopt;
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
    parser.addOptions({settingsOption, checkOption, passwordOption});
    parser.process(application);

    Options options{{parser.value(settingsOption).toStdString(), REPLICADOR_MYSQL_LIBRARY},
                    parser.isSet(checkOption),
                    std::nullopt};
    if (parser.isSet(passwordOption)) {
        options.setPassword = sideNamed(parser.value(passwordOption));
        if (!options.setPassword) {
            std::cerr << "replicadord: --set-password takes origem or destino\n";
            std::exit(kUsageError);
        }
    }
    if (!parser.positionalArguments().isEmpty() || (options.check && options.setPassword)) {
        std::cerr << "replicadord: give at most one of --check and --set-password, and no other arguments\n";
        std::exit(kUsageError);
    }
    return options;
}

int setPassword(const Options& options)
{
    const bool origem = *options.setPassword == service::Side::Origem;
    const std::string password = service::readPassword(origem ? "Senha da origem: " : "Senha do destino: ");
    service::storePassword(options.paths.settingsFile, *options.setPassword, password);
    std::cout << "Password of " << (origem ? "Origem" : "Destino") << " stored sealed in "
              << options.paths.settingsFile.string() << "\n";
    return 0;
}

int replicate(const Options& options)
{
    service::requireReadableSettings(options.paths);
    service::requireClientLibrary(options.paths);
    const service::EndSignals endSignals;
    service::ReplicationService replication(options.paths, endSignals);
    const service::EndDeadline deadline(endSignals, {&replication.origem(), &replication.destino()});
    replication.start();
    QCoreApplication::exec();
    return 0;
}

int run(const Options& options)
{
    if (options.setPassword)
        return setPassword(options);
    if (options.check) {
        service::requireReadableSettings(options.paths);
        service::requireClientLibrary(options.paths);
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
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("replicadord"));
    const Options options = parseOptions(application);
    try {
        return run(options);
    } catch (const std::exception& error) {
        service::logLine(QStringLiteral("replicadord: ") + text::errorText(error));
        return 1;
    }
}
