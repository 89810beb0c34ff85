#include "settings/stored_password.h"

#include <cstdint>

namespace settings {
namespace {

constexpr std::string_view kPairBindingVersion = "replicador-senha-3";
constexpr std::string_view kSideBindingVersion = "replicador-senha-2";
constexpr std::string_view kOrigem = "Origem";
constexpr std::string_view kDestino = "Destino";

void appendField(std::string& data, std::string_view field)
{
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((length >> shift) & 0xFFu);
    data += field;
}

void appendConnection(std::string& data, const ConnectionProfile& profile)
{
    for (const std::string* field : {&profile.endereco, &profile.porta, &profile.banco, &profile.usuario})
        appendField(data, *field);
}

// What became of one side's stored value.
struct SideOpening {
    SecretBox::Form form;
    SecretBox::Opening opening;
};

SideOpening openSide(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                     const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    const SecretBox::Form form = SecretBox::formOf(own.senha);
    switch (form) {
    case SecretBox::Form::Current:
        return {form, secrets.open(own.senha, pairBinding(section, origem, destino))};
    case SecretBox::Form::SideBound:
        return {form, secrets.open(own.senha, sideBinding(section, own))};
    case SecretBox::Form::Unbound:
    case SecretBox::Form::Typed:
        break;
    }
    return {form, secrets.open(own.senha, {})};
}

bool opened(const SideOpening& side) { return side.opening.outcome == SecretBox::Outcome::Opened; }

std::string_view reasonText(const SideOpening& side)
{
    switch (side.opening.outcome) {
    case SecretBox::Outcome::Damaged:
        return "o valor gravado está danificado";
    case SecretBox::Outcome::NotForThisKey:
        return side.form == SecretBox::Form::Current
                   ? "foi gravada com outra chave ou para outros valores de ORIGEM ou DESTINO"
                   : "foi gravada com outra chave ou para outra conexão";
    case SecretBox::Outcome::NoKeyFile:
        return "o arquivo de chave não existe";
    case SecretBox::Outcome::UnusableKeyFile:
        return "o arquivo de chave não pode ser usado";
    case SecretBox::Outcome::Opened:
        return "está numa forma antiga, que não a prende às conexões de ORIGEM e DESTINO juntas";
    case SecretBox::Outcome::NotProtected:
        break;
    }
    return {};
}

// The side and its address come first wherever the refusal is shown.
std::string refusalFor(const SecretBox& secrets, const SideOpening& side)
{
    return "a senha gravada não pôde ser aberta com o arquivo de chave " + secrets.keyFile().string() + " (" +
           std::string(reasonText(side)) + "); sem ela, esta conexão não é aberta. " + std::string(kRetypeInWindow);
}

void useOrRefuse(ConnectionProfile& profile, const SecretBox& secrets, SideOpening side, bool bothVouched)
{
    if (side.form == SecretBox::Form::Typed) {
        profile.senha = std::move(side.opening.password);
        return;
    }
    if (opened(side) && bothVouched) {
        profile.senha = std::move(side.opening.password);
        return;
    }
    profile.senha.clear();
    profile.loginRefusal = refusalFor(secrets, side);
}

}  // namespace

std::string pairBinding(std::string_view section, const ConnectionProfile& origem, const ConnectionProfile& destino)
{
    std::string data;
    appendField(data, kPairBindingVersion);
    appendField(data, section);
    appendConnection(data, origem);
    appendConnection(data, destino);
    return data;
}

std::string sideBinding(std::string_view section, const ConnectionProfile& profile)
{
    std::string data;
    appendField(data, kSideBindingVersion);
    appendField(data, section);
    appendConnection(data, profile);
    return data;
}

std::string sealPassword(SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                         const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    return secrets.protect(own.senha, pairBinding(section, origem, destino));
}

SealCheck checkSeal(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                    const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    if (own.senha.empty())
        return SealCheck::NoPassword;
    const SideOpening side = openSide(secrets, section, origem, destino);
    switch (side.form) {
    case SecretBox::Form::Typed:
        return SealCheck::Typed;
    case SecretBox::Form::Unbound:
        return SealCheck::Unbound;
    case SecretBox::Form::SideBound:
    case SecretBox::Form::Current:
        break;
    }
    return opened(side) ? SealCheck::SealedForThese : SealCheck::NotForThese;
}

void openStoredPasswords(const SecretBox& secrets, ConnectionProfile& origem, ConnectionProfile& destino)
{
    SideOpening origemSide = openSide(secrets, kOrigem, origem, destino);
    SideOpening destinoSide = openSide(secrets, kDestino, origem, destino);
    const auto vouchesForBoth = [](const SideOpening& side) {
        return opened(side) && side.form == SecretBox::Form::Current;
    };
    const auto vouchesForItself = [](const SideOpening& side) {
        return opened(side) && side.form == SecretBox::Form::SideBound;
    };
    const bool either = vouchesForBoth(origemSide) || vouchesForBoth(destinoSide);
    const bool bothVouched = (either || vouchesForItself(origemSide)) && (either || vouchesForItself(destinoSide));
    useOrRefuse(origem, secrets, std::move(origemSide), bothVouched);
    useOrRefuse(destino, secrets, std::move(destinoSide), bothVouched);
}

}  // namespace settings
