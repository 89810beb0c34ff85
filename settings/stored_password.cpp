#include "settings/stored_password.h"

#include <cstdint>

namespace settings {
namespace {

constexpr std::string_view kBindingVersion = "replicador-senha-2";

void appendField(std::string& data, std::string_view field)
{
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((length >> shift) & 0xFFu);
    data += field;
}

std::string sideName(std::string_view section)
{
    std::string name(section);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::string_view reasonText(SecretBox::Outcome outcome)
{
    switch (outcome) {
    case SecretBox::Outcome::Damaged:
        return "o valor gravado está danificado";
    case SecretBox::Outcome::NotForThisKey:
        return "foi gravada com outra chave ou para outra conexão";
    case SecretBox::Outcome::NoKeyFile:
        return "o arquivo de chave não existe";
    case SecretBox::Outcome::UnusableKeyFile:
        return "o arquivo de chave não pode ser usado";
    case SecretBox::Outcome::NotProtected:
    case SecretBox::Outcome::Opened:
        break;
    }
    return {};
}

std::string noticeFor(std::string_view section, const SecretBox& secrets, SecretBox::Outcome outcome)
{
    return sideName(section) + ": a senha gravada não pôde ser aberta com o arquivo de chave " +
           secrets.keyFile().string() + " (" + std::string(reasonText(outcome)) + "). " + std::string(kRetypeInWindow);
}

}  // namespace

std::string passwordBinding(std::string_view section, const ConnectionProfile& profile)
{
    std::string data;
    for (std::string_view field :
         {kBindingVersion, section, std::string_view(profile.endereco), std::string_view(profile.porta),
          std::string_view(profile.banco), std::string_view(profile.usuario)})
        appendField(data, field);
    return data;
}

std::string sealPassword(SecretBox& secrets, std::string_view section, const ConnectionProfile& profile)
{
    return secrets.protect(profile.senha, passwordBinding(section, profile));
}

OpenedPassword openStoredPassword(const SecretBox& secrets, std::string_view section, const ConnectionProfile& profile)
{
    SecretBox::Opening opening = secrets.open(profile.senha, passwordBinding(section, profile));
    if (opening.outcome == SecretBox::Outcome::Opened || opening.outcome == SecretBox::Outcome::NotProtected)
        return {std::move(opening.password), {}};
    return {{}, noticeFor(section, secrets, opening.outcome)};
}

}  // namespace settings
