/*
 * Supplies the fallback settings, with the same texts for origem and destino; the initialisers are
 * positional and must follow the field order of the structs.
 */
#include "app/run_settings.h"

#include "settings/interval_text.h"

namespace app {

ConnectionTexts defaultConnectionTexts()
{
    return ConnectionTexts{QStringLiteral("localhost"), QStringLiteral("3306"), QStringLiteral("beleza"),
                           QStringLiteral("root"), QString()};
}

RunSettings defaultRunSettings()
{
    return RunSettings{defaultConnectionTexts(), defaultConnectionTexts(), settings::kDefaultInterval};
}

}  // namespace app
