#pragma once

namespace app {

// The tags of the three run buttons, shared by their one click handler.
enum class RunCommand { Iniciar = 0, Parar = 1, Configurar = 2 };

// Which buttons a command leaves enabled and whether the configuration panel shows.
struct RunButtons {
    bool iniciar = false;
    bool parar = false;
    bool configurar = false;
    bool painelConfiguracao = false;

    friend bool operator==(const RunButtons&, const RunButtons&) = default;
};

RunButtons runButtonsAfter(RunCommand command);

// The command a button tag stands for; throws std::out_of_range for any other tag.
RunCommand runCommandFromTag(int tag);

}  // namespace app
