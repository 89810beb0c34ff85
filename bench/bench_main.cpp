// Replicador's benchmarks: the row copy, the per-change path and the queue read against two
// private MariaDB servers, next to the server's own tools and to the client library doing the
// same transfer.
//
//   replicador_bench [--repeats N] [--cases 1234567BHDVRCL] [--out results.json] [--quick] [--source TEXT] [--hold]
//
// Progress goes to stderr, the results table to stdout, the numbers to results.json. The
// cases are in files by family (cases.h); the way each is timed, checked and reported is
// the Bench's (bench.h).

#include "cases.h"
#include "child_runs.h"
#include "options.h"

#include "db/process_tuning.h"

#include <QLocale>

#include <iostream>
#include <string>

namespace {

void runCases(bench::Bench& bench)
{
    const bench::Options& options = bench.options();
    bench.prepare();
    if (options.hold) {  // servers and data left up, to try things by hand
        std::cout << "origin " << bench.origin().port() << " destination " << bench.destination().port() << " folder "
                  << bench.folder().string() << std::endl;
        std::string line;
        std::getline(std::cin, line);
        return;
    }
    if (options.wanted('1') || options.wanted('2') || options.wanted('3'))
        bench::transferCases(bench, options.wanted('1'), options.wanted('2'), options.wanted('3'));
    if (options.wanted('4'))
        bench::updateCases(bench);
    if (options.wanted('5'))
        bench::perChangeCases(bench);
    if (options.wanted('6'))
        bench::queueReadCases(bench);
    if (options.wanted('B'))
        bench::backlogCases(bench);
    if (options.wanted('H'))
        bench::heldBacklogCases(bench);
    if (options.wanted('D'))
        bench::transportCases(bench);
    if (options.wanted('V'))
        bench::verifyCases(bench);
    if (options.wanted('R'))
        bench::repairCases(bench);
    if (options.wanted('C'))
        bench::loadCases(bench);
    if (options.wanted('L'))
        bench::linkCases(bench);
    if (options.wanted('7'))
        bench::memoryCases(bench);
    bench.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // The copy runs with the program's own process settings.
    db::tuneProcessForClientLibrary();
    try {
        if (argc == 9 && std::string(argv[1]) == "--child-copy")
            return bench::childCopy(argv + 2);
        if (argc == 9 && std::string(argv[1]) == "--child-drain")
            return bench::childDrain(argv + 2);
        const auto options = bench::parseOptions(argc, argv);
        if (!options) {
            std::cerr << bench::kUsage;
            return 2;
        }
        bench::Bench bench(*options);
        runCases(bench);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "replicador_bench: " << error.what() << std::endl;
        return 1;
    }
}
