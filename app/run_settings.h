#pragma once

#include <QString>

namespace app {

// The five texts of one connection, as the settings file and the configuration panel
// hold them.
struct ConnectionTexts {
    QString endereco;
    QString porta;
    QString banco;
    QString usuario;
    QString senha;
};

// What LerINI hands the window: both connections and the polling interval.
struct RunSettings {
    ConnectionTexts origem;
    ConnectionTexts destino;
    int intervaloSegundos = 0;
};

ConnectionTexts defaultConnectionTexts();
// The values used where the settings file says nothing.
RunSettings defaultRunSettings();

}  // namespace app
