/*
 * Seals short texts so that they can stand in a settings value, and opens them again, with a key
 * kept in a file of its own. Sealing checks the key's folder, reads the key file or makes it,
 * derives the key of the wanted form and encrypts under a fresh nonce; marker and base64 text make
 * up the result. Opening goes by the marker, and reports an undecodable value, an absent or
 * refused key file and a failed decryption as outcomes. Between calls only the path is kept: the
 * key is read again each time and wiped after use.
 */
#include "settings/secret_box.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

namespace fs = std::filesystem;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;
constexpr std::size_t kOldNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kOldMacSize = crypto_secretbox_MACBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kMacSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The keys of "enc2:", "enc3:" and "enc4:" are derived from the key file, each with an id
// of its own, so no two forms share a key.
constexpr char kDerivationContext[crypto_kdf_CONTEXTBYTES + 1] = "RplSenha";
// The ids are part of the stored format: with another number the same key file derives another
// key, and values sealed before no longer open.
constexpr std::uint64_t kSideBoundDerivationId = 2;
constexpr std::uint64_t kPairBoundDerivationId = 3;
constexpr std::uint64_t kRecordedDerivationId = 4;
static_assert(crypto_secretbox_KEYBYTES == crypto_kdf_KEYBYTES);
// deriveFormKey does not look at the result of crypto_kdf_derive_from_key, which fails for a
// length outside this range, so the length is settled at compile time.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES >= crypto_kdf_BYTES_MIN &&
              crypto_aead_xchacha20poly1305_ietf_KEYBYTES <= crypto_kdf_BYTES_MAX);

void initSodium()
{
    // Run once, even with several threads; sodium_init gives 1 when the library was already
    // initialised, hence >= 0. A failure is remembered and makes later calls throw too.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("Unable to initialise libsodium");
}

// Key bytes, wiped when they go out of scope.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    static_assert(crypto_secretbox_KEYBYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Closes its descriptor on each way out, the exceptions of failKeyFile included. It may hold the
// -1 of a failed open, which is not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void failKeyFile(const fs::path& file, const std::string& reason)
{
    throw std::runtime_error("Unable to use the key file " + file.string() + ": " + reason);
}

std::string errnoText() { return std::generic_category().message(errno); }

void checkKeyFileStatus(const fs::path& file, const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        failKeyFile(file, "it is not a regular file");
    if (info.st_uid != ::geteuid())
        failKeyFile(file, "it belongs to another user");
    // Execute permission for the owner counts as too loose as well: 0600 and 0400 pass, 0700 and
    // 0640 do not.
    if ((info.st_mode & (S_IXUSR | S_IRWXG | S_IRWXO)) != 0)
        failKeyFile(file, "its permissions are looser than 0600");
    if (info.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES))
        failKeyFile(file, "it does not hold a key of the right size");
}

// Whoever may write the key's folder may take the key away or put another in its place.
void checkKeyFolder(const fs::path& file)
{
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct stat info {};
    // lstat, so that a symbolic link in place of the folder is seen as a link and refused by the
    // S_ISDIR test.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return;  // made private below
        failKeyFile(file, errnoText());
    }
    if (!S_ISDIR(info.st_mode))
        failKeyFile(file, "its folder " + folder.string() + " is not a folder");
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        failKeyFile(file, "its folder " + folder.string() + " belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        failKeyFile(file, "its folder " + folder.string() + " is writable by other users");
}

// False when the file does not exist; throws when it exists but must not be used.
bool readKeyFile(const fs::path& file, Key& key)
{
    // Not through a symbolic link, and a FIFO or device at the path must not block the start.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Only an absent file is reported as missing, because sealingKey answers that by making a
        // key; another error throws, so that no new key is attempted where one could not be
        // opened.
        if (errno == ENOENT)
            return false;
        failKeyFile(file, errnoText());
    }
    // The status comes from the descriptor and not the path, so the file checked is the very file
    // that is read, even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        failKeyFile(file, errnoText());
    checkKeyFileStatus(file, info);
    const auto size = static_cast<ssize_t>(key.bytes.size());
    if (::read(fd.get(), key.bytes.data(), key.bytes.size()) != size)
        failKeyFile(file, "it cannot be read");
    return true;
}

enum class KeyState { Read, Missing, Unusable };

KeyState tryReadKeyFile(const fs::path& file, Key& key) noexcept
{
    try {
        return readKeyFile(file, key) ? KeyState::Read : KeyState::Missing;
    } catch (const std::runtime_error&) {
        return KeyState::Unusable;
    }
}

void deriveFormKey(const Key& fileKey, std::uint64_t derivationId, Key& derived)
{
    crypto_kdf_derive_from_key(derived.bytes.data(), derived.bytes.size(), derivationId, kDerivationContext,
                               fileKey.bytes.data());
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Opens an "enc2:", "enc3:" or "enc4:" value; the working copy of the plain bytes is wiped either way.
bool openAeadForm(const std::vector<unsigned char>& sealed, std::uint64_t derivationId, std::string_view associatedData,
                  const Key& fileKey, std::string& password)
{
    Key key;
    deriveFormKey(fileKey, derivationId, key);
    // The caller must have checked that `sealed` holds at least nonce and tag, or this subtraction
    // wraps round. With 24 bytes of nonce and 16 of tag, 50 sealed bytes leave 10.
    std::vector<unsigned char> plain(sealed.size() - kNonceSize - kMacSize);
    unsigned long long length = 0;
    // The nonce comes first in `sealed`, then the ciphertext with its tag. Decryption fails if the
    // key, the nonce, the ciphertext or the associated data differs from the sealing, and
    // `password` is then left as it was.
    const bool opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
                            plain.data(), &length, nullptr, sealed.data() + kNonceSize, sealed.size() - kNonceSize,
                            bytesOf(associatedData), associatedData.size(), sealed.data(), key.bytes.data()) == 0;
    if (opened)
        password.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
    sodium_memzero(plain.data(), plain.size());
    return opened;
}

// Opens an "enc1:" value with the key of the file itself, not a derived one. `sealed` must hold at
// least the old nonce and tag, for the same reason as in openAeadForm.
bool openOldForm(const std::vector<unsigned char>& sealed, const Key& key, std::string& password)
{
    std::vector<unsigned char> plain(sealed.size() - kOldNonceSize - kOldMacSize);
    const bool opened = crypto_secretbox_open_easy(plain.data(), sealed.data() + kOldNonceSize,
                                                   sealed.size() - kOldNonceSize, sealed.data(), key.bytes.data()) == 0;
    if (opened)
        password.assign(plain.begin(), plain.end());
    sodium_memzero(plain.data(), plain.size());
    return opened;
}

// Makes the missing folders from the outermost inwards; the recursion ends at an empty path or a
// folder that exists. Folders already there keep their mode.
void createPrivateFolders(const fs::path& keyFile, const fs::path& folder)
{
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    createPrivateFolders(keyFile, folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // The reason is taken first, because building the message may change errno.
        const std::string reason = errnoText();
        failKeyFile(keyFile, "cannot create " + folder.string() + ": " + reason);
    }
}

void syncFolder(const fs::path& folder)
{
    const FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

// The key is written under a temporary name and linked into place, so no one ever
// reads half a key, and when another instance wins the race its key is the one used.
void createKeyFile(const fs::path& file, Key& key)
{
    createPrivateFolders(file, file.parent_path());
    randombytes_buf(key.bytes.data(), key.bytes.size());

    // In the same folder as the key, since a hard link cannot cross file systems; mkstemp replaces
    // the X's in this string with the name it chose.
    std::string temporary = file.string() + ".XXXXXX";
    const FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd)
        failKeyFile(file, errnoText());
    const auto size = static_cast<ssize_t>(key.bytes.size());
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 &&
                         ::write(fd.get(), key.bytes.data(), key.bytes.size()) == size && ::fsync(fd.get()) == 0;
    // link fails with EEXIST when the name is taken, where rename would replace a key that another
    // instance may already have sealed with.
    const int linked = written ? ::link(temporary.c_str(), file.c_str()) : -1;
    // Saved because unlink may overwrite errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());

    if (linked == 0) {
        syncFolder(file.parent_path());
        return;
    }
    // Another instance was first: its key goes through the usual checks and replaces the random
    // bytes in `key`.
    if (written && linkError == EEXIST && readKeyFile(file, key))
        return;
    errno = linkError;
    failKeyFile(file, errnoText());
}

// The key of the file, made on first use, for sealing.
void sealingKey(const fs::path& file, Key& key)
{
    checkKeyFolder(file);
    if (!readKeyFile(file, key))
        createKeyFile(file, key);
}

std::string toBase64(const std::vector<unsigned char>& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kBase64), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kBase64);
    text.pop_back();  // the terminating NUL written by libsodium
    return text;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text)
{
    // Room for the largest result: 68 characters give 68 / 4 * 3 + 3 = 54 bytes, of which 50 may
    // be used. `length` then cuts the vector to the real size.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr, kBase64) !=
        0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    // sysconf gives -1 when the system names no limit, and 16384 is used then. The strings of
    // `entry` point into `buffer`, so it must live until the path is built.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return found->pw_dir;
    throw std::runtime_error("Unable to find the home folder of the user");
}

}  // namespace

SecretBox::SecretBox(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

std::filesystem::path SecretBox::defaultKeyFile()
{
    // The base directory rules ignore a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const fs::path base = dataHome != nullptr && fs::path(dataHome).is_absolute() ? fs::path(dataHome)
                                                                                  : homeFolder() / ".local" / "share";
    return base / "replicador" / "secret.key";
}

void SecretBox::prepareKey()
{
    initSodium();
    Key fileKey;
    sealingKey(keyFile_, fileKey);
}

std::string SecretBox::protect(std::string_view plain, std::string_view associatedData)
{
    return seal(kMarker, kRecordedDerivationId, plain, associatedData);
}

std::string SecretBox::protectPairBound(std::string_view password, std::string_view associatedData)
{
    return seal(kPairBoundMarker, kPairBoundDerivationId, password, associatedData);
}

std::string SecretBox::seal(std::string_view marker, std::uint64_t derivationId, std::string_view plain,
                            std::string_view associatedData)
{
    // Returned before the key is touched, so an empty text makes no key file. It reads back as
    // Typed.
    if (plain.empty())
        return {};
    initSodium();
    Key fileKey;
    sealingKey(keyFile_, fileKey);
    Key key;
    deriveFormKey(fileKey, derivationId, key);

    std::vector<unsigned char> sealed(kNonceSize + kMacSize + plain.size());
    // A new random nonce for each value: sealing the same text twice gives different results.
    randombytes_buf(sealed.data(), kNonceSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceSize, nullptr, bytesOf(plain), plain.size(),
                                               bytesOf(associatedData), associatedData.size(), nullptr, sealed.data(),
                                               key.bytes.data());
    return std::string(marker) + toBase64(sealed);
}

// The markers differ in their fourth character, so at most one matches and the order of the tests
// does not matter. The match is exact: "ENC4:" would be a typed password.
SecretBox::Form SecretBox::formOf(std::string_view stored)
{
    if (stored.starts_with(kMarker))
        return Form::Recorded;
    if (stored.starts_with(kPairBoundMarker))
        return Form::PairBound;
    if (stored.starts_with(kSideBoundMarker))
        return Form::SideBound;
    if (stored.starts_with(kOldMarker))
        return Form::Unbound;
    return Form::Typed;
}

SecretBox::Opening SecretBox::open(std::string_view stored, std::string_view associatedData) const
{
    const Form form = formOf(stored);
    if (form == Form::Typed)
        return {Outcome::NotProtected, std::string(stored)};
    initSodium();
    static_assert(kMarker.size() == kOldMarker.size() && kMarker.size() == kSideBoundMarker.size() &&
                  kMarker.size() == kPairBoundMarker.size());
    const auto sealed = fromBase64(stored.substr(kMarker.size()));
    const bool aead = form != Form::Unbound;
    const std::size_t overhead = aead ? kNonceSize + kMacSize : kOldNonceSize + kOldMacSize;
    // Settled before the key is read, so a damaged value is reported as such even without a key
    // file. It also gives both opening functions their minimum size.
    if (!sealed || sealed->size() < overhead)
        return {Outcome::Damaged, {}};
    Key key;
    switch (tryReadKeyFile(keyFile_, key)) {
    case KeyState::Missing:
        return {Outcome::NoKeyFile, {}};
    case KeyState::Unusable:
        return {Outcome::UnusableKeyFile, {}};
    case KeyState::Read:
        break;
    }
    std::string password;
    const std::uint64_t derivationId = form == Form::Recorded    ? kRecordedDerivationId
                                       : form == Form::PairBound ? kPairBoundDerivationId
                                                                 : kSideBoundDerivationId;
    const bool opened =
        aead ? openAeadForm(*sealed, derivationId, associatedData, key, password) : openOldForm(*sealed, key, password);
    if (!opened)
        return {Outcome::NotForThisKey, {}};
    return {Outcome::Opened, std::move(password)};
}

}  // namespace settings
