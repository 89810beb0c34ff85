/*
 * Ties each side's password to the connections it was saved with, and decides at loading whether
 * it may be used. sealPassword puts the eight connection values and the password into one record
 * and seals it; if the result is too long, it seals the password alone with those values as
 * associated data. openStoredPasswords opens both sides before it accepts or refuses either,
 * because an older form may depend on what the other side proves. checkSeal and changedSinceSealed
 * go through the same opening without altering the profiles. Sealing and opening must build the
 * same bytes, field for field.
 */
#include "settings/stored_password.h"

#include "settings/ini_file.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>

namespace settings {
namespace {

// The version text leads each record and binding, so that bytes built for one form never match
// those of another. Changing one makes the values sealed with it unusable.
constexpr std::string_view kRecordVersion = "replicador-senha-4";
constexpr std::string_view kPairBindingVersion = "replicador-senha-3";
constexpr std::string_view kSideBindingVersion = "replicador-senha-2";
constexpr std::string_view kOrigem = "Origem";
constexpr std::string_view kDestino = "Destino";
// Same order as boundValues, whose entries are paired with these names by index.
constexpr std::array<const char*, 4> kBoundKeys = {"Endereco", "Porta", "Banco", "Usuario"};

// Writes the length as four bytes, highest first, and then the text: "3306" becomes 00 00 00 04
// and its four characters. Without the length, the fields "ab", "c" and "a", "bc" would give the
// same bytes.
void appendField(std::string& data, std::string_view field)
{
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((length >> shift) & 0xFFu);
    data += field;
}

// The order is part of the sealed bytes: after a change, passwords sealed in the former order are
// no longer accepted. The password is left out, being what is sealed.
std::array<const std::string*, 4> boundValues(const ConnectionProfile& profile)
{
    return {&profile.endereco, &profile.porta, &profile.banco, &profile.usuario};
}

std::array<std::string*, 4> boundValues(ConnectionProfile& profile)
{
    return {&profile.endereco, &profile.porta, &profile.banco, &profile.usuario};
}

void appendConnection(std::string& data, const ConnectionProfile& profile)
{
    for (const std::string* field : boundValues(profile))
        appendField(data, *field);
}

// Takes the next field appendField wrote off the front of `data`; false when there is none.
bool takeField(std::string_view& data, std::string& field)
{
    if (data.size() < 4)
        return false;
    std::uint32_t length = 0;
    // Without the cast a byte from 0x80 up could be sign extended and spoil the higher bits. The
    // bytes 00 00 01 2C give 1 * 256 + 44 = 300.
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    if (data.size() - 4 < length)
        return false;
    field.assign(data.substr(4, length));
    data.remove_prefix(4 + length);
    return true;
}

// Bytes that held a password, wiped when they go out of scope.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// What an "enc4:" value seals: the eight values it was sealed for, then the password. The
// section is its associated data, so that the value opens under its own section only and,
// once open, tells the values it was sealed for; it is used only while they are the
// values the file holds.
std::string recordOf(const ConnectionProfile& origem, const ConnectionProfile& destino, std::string_view password)
{
    std::string data;
    appendField(data, kRecordVersion);
    appendConnection(data, origem);
    appendConnection(data, destino);
    appendField(data, password);
    return data;
}

std::string recordBinding(std::string_view section)
{
    std::string data;
    appendField(data, kRecordVersion);
    appendField(data, section);
    return data;
}

// The pair of values and the password an opened record holds; false when it is not one.
bool readRecord(std::string_view data, SealedPair& pair, std::string& password)
{
    std::string version;
    if (!takeField(data, version) || version != kRecordVersion)
        return false;
    // Filled in the order recordOf wrote them, Origem before Destino. On false, `pair` and
    // `password` may be partly filled, and openRecorded drops both.
    for (ConnectionProfile* profile : {&pair.origem, &pair.destino})
        for (std::string* field : boundValues(*profile))
            if (!takeField(data, *field))
                return false;
    // Bytes left over after the password also mean that this is not a record.
    return takeField(data, password) && data.empty();
}

bool sameBoundValues(const ConnectionProfile& a, const ConnectionProfile& b)
{
    return a.endereco == b.endereco && a.porta == b.porta && a.banco == b.banco && a.usuario == b.usuario;
}

// What became of one side's stored value. An "enc4:" value that opened with this key names
// the values it was sealed for; its outcome is Opened only while they are the present ones.
struct SideOpening {
    SecretBox::Form form;
    SecretBox::Opening opening;
    // Stays set when the values no longer match, which is how changedSinceSealed can name the
    // differences.
    std::optional<SealedPair> sealedFor{};
};

SideOpening openRecorded(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                         const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    SideOpening side{SecretBox::Form::Recorded, secrets.open(own.senha, recordBinding(section))};
    if (side.opening.outcome != SecretBox::Outcome::Opened)
        return side;
    WipedText record;
    // What was opened is the whole record, not yet the password: it moves to a holder that is
    // wiped, and readRecord puts just the password back.
    record.text = std::exchange(side.opening.password, std::string());
    SealedPair pair;
    if (!readRecord(record.text, pair, side.opening.password)) {
        side.opening = {SecretBox::Outcome::Damaged, {}};
        return side;
    }
    side.sealedFor = std::move(pair);
    // The key was right, yet the present values are not those in the record: the password is
    // dropped and the outcome is the same as for a wrong key.
    if (!sameBoundValues(side.sealedFor->origem, origem) || !sameBoundValues(side.sealedFor->destino, destino))
        side.opening = {SecretBox::Outcome::NotForThisKey, {}};
    return side;
}

SideOpening openSide(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                     const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    const SecretBox::Form form = SecretBox::formOf(own.senha);
    switch (form) {
    case SecretBox::Form::Recorded:
        return openRecorded(secrets, section, origem, destino);
    case SecretBox::Form::PairBound:
        // The present values go in as associated data, so once one of them is edited the opening
        // fails, with no way to tell which.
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

bool boundToThePair(SecretBox::Form form)
{
    return form == SecretBox::Form::Recorded || form == SecretBox::Form::PairBound;
}

std::string_view reasonText(const SideOpening& side)
{
    switch (side.opening.outcome) {
    case SecretBox::Outcome::Damaged:
        return "o valor gravado está danificado";
    case SecretBox::Outcome::NotForThisKey:
        return boundToThePair(side.form) ? "foi gravada com outra chave ou para outros valores de ORIGEM ou DESTINO"
                                         : "foi gravada com outra chave ou para outra conexão";
    case SecretBox::Outcome::NoKeyFile:
        return "o arquivo de chave não existe";
    case SecretBox::Outcome::UnusableKeyFile:
        return "o arquivo de chave não pode ser usado";
    // Reached when the password opened but the two sides were not both vouched for. That leaves
    // "enc1:" and "enc2:", since a pair-bound value that opens vouches for both.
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
    // A typed password is used whatever the other side holds. Empty text also counts as Typed, so
    // a side without a password is not refused.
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

// Covers one connection only, so a value bound this way says nothing of the other side;
// openStoredPasswords asks that side for a proof of its own.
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
    // An empty password is stored as empty text and needs no key.
    if (own.senha.empty())
        return {};
    WipedText record;
    record.text = recordOf(origem, destino, own.senha);
    std::string sealed = secrets.protect(record.text, recordBinding(section));
    // Values and a password too long to be recorded together are sealed with a check of the
    // values only: bound as tightly, but a change can then not be named.
    if (sealed.size() > IniFile::kMaxValueLength)
        sealed = secrets.protectPairBound(own.senha, pairBinding(section, origem, destino));
    return sealed;
}

SealCheck checkSeal(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                    const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    // Tested first, because formOf would call an empty value Typed.
    if (own.senha.empty())
        return SealCheck::NoPassword;
    const SideOpening side = openSide(secrets, section, origem, destino);
    switch (side.form) {
    case SecretBox::Form::Typed:
        return SealCheck::Typed;
    case SecretBox::Form::Unbound:
        return SealCheck::Unbound;
    case SecretBox::Form::SideBound:
    case SecretBox::Form::PairBound:
    case SecretBox::Form::Recorded:
        break;
    }
    // NotForThese also covers a damaged value and a key file that is absent or unusable.
    return opened(side) ? SealCheck::SealedForThese : SealCheck::NotForThese;
}

std::optional<std::vector<ChangedValue>> changedSinceSealed(const SecretBox& secrets, std::string_view section,
                                                            const ConnectionProfile& origem,
                                                            const ConnectionProfile& destino)
{
    const ConnectionProfile& own = section == kOrigem ? origem : destino;
    if (SecretBox::formOf(own.senha) != SecretBox::Form::Recorded)
        return std::nullopt;
    const SideOpening side = openRecorded(secrets, section, origem, destino);
    // No result means that the record could not be read; an empty list means that it was read and
    // no value changed.
    if (!side.sealedFor)
        return std::nullopt;
    std::vector<ChangedValue> changed;
    // If only the port of Destino went from 3306 to 3307, the list has one entry: Destino, Porta,
    // 3306, 3307.
    for (const auto& [name, sealedFor, now] : {std::tuple{kOrigem, &side.sealedFor->origem, &origem},
                                               std::tuple{kDestino, &side.sealedFor->destino, &destino}}) {
        const auto before = boundValues(*sealedFor);
        const auto present = boundValues(*now);
        for (std::size_t i = 0; i < kBoundKeys.size(); ++i)
            if (*before[i] != *present[i])
                changed.push_back({std::string(name), kBoundKeys[i], *before[i], *present[i]});
    }
    return changed;
}

void openStoredPasswords(const SecretBox& secrets, ConnectionProfile& origem, ConnectionProfile& destino)
{
    SideOpening origemSide = openSide(secrets, kOrigem, origem, destino);
    SideOpening destinoSide = openSide(secrets, kDestino, origem, destino);
    const auto vouchesForBoth = [](const SideOpening& side) { return opened(side) && boundToThePair(side.form); };
    const auto vouchesForItself = [](const SideOpening& side) {
        return opened(side) && side.form == SecretBox::Form::SideBound;
    };
    // One opened value bound to the pair proves all eight present values, so it vouches for the
    // other side as well.
    const bool either = vouchesForBoth(origemSide) || vouchesForBoth(destinoSide);
    // An opened "enc4:" beside an opened "enc1:" lets both be used. Two opened "enc2:" values do
    // too, each vouching for its own connection. An "enc2:" beside an "enc1:" or a typed password
    // is refused, while the typed one is still used.
    const bool bothVouched = (either || vouchesForItself(origemSide)) && (either || vouchesForItself(destinoSide));
    useOrRefuse(origem, secrets, std::move(origemSide), bothVouched);
    useOrRefuse(destino, secrets, std::move(destinoSide), bothVouched);
}

}  // namespace settings
