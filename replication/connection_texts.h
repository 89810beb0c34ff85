#pragma once

#include "db/connection_settings.h"
#include "settings/connection_profile.h"

namespace replication {

// Every text of a side that its connection is configured with, the TLS keys and the refusal too:
// a caller that left them out would connect with less protection than the settings file asks for. The texts
// point into `profile`, which must outlive the configure() they are given to. The window and the service
// both build them here, each only putting its own remedy into the refusal.
inline db::ConnectionTexts connectionTexts(const settings::ConnectionProfile& profile)
{
    return {.endereco = profile.endereco,
            .porta = profile.porta,
            .banco = profile.banco,
            .usuario = profile.usuario,
            .senha = profile.senha,
            .tls = profile.tls,
            .certificadoCa = profile.certificadoCa,
            .loginRefusal = profile.loginRefusal};
}

}  // namespace replication
