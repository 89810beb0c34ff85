/*
 * Turns the words of the command line into an Options value, left to right, over the defaults
 * declared in the header. A flag that takes a value consumes the next word, so one standing last
 * falls through to the refusal, as an unknown word does.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>

namespace bench {

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // atoi gives 0 for a word that is no number, and max raises it to 1.
        if (arg == "--repeats" && i + 1 < argc)
            options.repeats = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out" && i + 1 < argc)
            options.out = argv[++i];
        else if (arg == "--cases" && i + 1 < argc)
            options.cases = argv[++i];
        else if (arg == "--source" && i + 1 < argc)
            options.source = argv[++i];
        else if (arg == "--hold")
            options.hold = true;
        else if (arg == "--quick") {  // a small run, to try the bench itself
            options.rows = 20000;
            options.sampleRows = 1000;
            options.largeRows = 50000;
            options.queue = 10000;
            options.changes = 1000;
            options.linkRows = 5000;
            options.verifyRows = 100000;
            options.backlog = 50000;
            options.linkChanges = 50;
            options.windowUpdates = 2000;
            options.windowMixed = 500;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace bench
