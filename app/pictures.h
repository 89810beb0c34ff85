#pragma once

#include <QIcon>
#include <QPixmap>

namespace app::pictures {

// The run buttons' pictures; Qt greys them out for the disabled state.
QIcon iniciar();
QIcon parar();
QIcon configurar();

// Small pictures beside the status lines.
QPixmap servidorOrigem(int size);
QPixmap servidorDestino(int size);
QPixmap relogio(int size);

}  // namespace app::pictures
