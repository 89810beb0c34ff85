/*
 * Maps a button tag to its command, and a command to the button and panel states that follow it.
 */
#include "app/run_state.h"

#include <stdexcept>
#include <string>

namespace app {

RunButtons runButtonsAfter(RunCommand command)
{
    switch (command) {
    case RunCommand::Iniciar:
        // Values are positional: iniciar, parar, configurar, painelConfiguracao.
        return RunButtons{false, true, false, false};
    case RunCommand::Parar:
        return RunButtons{true, false, true, false};
    case RunCommand::Configurar:
        return RunButtons{true, false, true, true};
    }
    // Reached only by a value cast from outside the enumerators.
    throw std::out_of_range("Unknown run command");
}

RunCommand runCommandFromTag(int tag)
{
    // The range test relies on the enumerators being consecutive, with Iniciar lowest and
    // Configurar highest.
    if (tag < static_cast<int>(RunCommand::Iniciar) || tag > static_cast<int>(RunCommand::Configurar))
        throw std::out_of_range("Unknown run button tag " + std::to_string(tag));
    return static_cast<RunCommand>(tag);
}

}  // namespace app
