// Replicador's benchmarks: the row copy, the per-change path and the queue read against two
// private MariaDB servers, next to the server's own tools and to the client library doing the
// same transfer.
//
//   replicador_bench [--repeats N] [--cases 1234567BHDVRCLW] [--out results.json] [--quick] [--source TEXT] [--hold]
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
#include <string_view>

namespace {

// The families of cases, in the order they run, and the letters that ask for each.
struct Family {
    const char* letters;
    void (*run)(bench::Bench&);
};
const Family kFamilies[] = {{"123", bench::transferCases},
                            {"4", bench::updateCases},
                            {"5", bench::perChangeCases},
                            {"6", bench::queueReadCases},
                            {"B", bench::backlogCases},
                            {"H", bench::heldBacklogCases},
                            {"D", bench::transportCases},
                            {"V", bench::verifyCases},
                            {"R", bench::repairCases},
                            {"C", bench::loadCases},
                            {"LW", bench::linkCases},
                            // Last: it needs case 3's speed and what is left of the time budget.
                            {"7", bench::memoryCases}};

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
    for (const Family& family : kFamilies)
        if (std::string_view(family.letters).find_first_of(options.cases) != std::string_view::npos)
            family.run(bench);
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
        if (argc == 12 && std::string(argv[1]) == "--child-drain")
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
