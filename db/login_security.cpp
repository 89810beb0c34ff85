#include "db/login_security.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace db {
namespace {

// Client library error numbers of a refused login.
constexpr unsigned kLoginMethodNotAllowed = 5010;  // a method outside the restricted list
constexpr unsigned kTlsFailure = client_error::kSslConnectionError;

constexpr const char* kMethodsWithoutPassword = "mysql_native_password,client_ed25519";
constexpr const char* kMethodsInsideVerifiedTls = "mysql_native_password,client_ed25519,caching_sha2_password";
constexpr const char* kFirstMethod = "mysql_native_password";
constexpr const char* kAdvice = "give the account mysql_native_password, or ed25519 on MariaDB";

// No certificate authority's file comes near it: the system's whole bundle is a few hundred KB.
constexpr off_t kLargestCaFile = 16 * 1024 * 1024;

// Why the CA file cannot be handed to the client library, which opens it by path and reads
// it whole during the handshake: a FIFO there would hold the login forever, a device or a
// huge file would be read without end. Opened without waiting and judged by what was opened;
// a link is followed (the system's certificates are links). Left open: the file can be
// swapped between this check and the library's own opening, by whoever may write its folder.
std::string caFileRefusal(const std::string& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return std::generic_category().message(errno);
    struct stat info {};
    const bool known = ::fstat(descriptor, &info) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!known)
        return std::generic_category().message(error);
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (info.st_size > kLargestCaFile)
        return "it is larger than " + std::to_string(kLargestCaFile) + " bytes";
    return {};
}

}  // namespace

LoginSecurity::LoginSecurity(const ClientApi& api, std::string side, const ConnectionSettings& settings)
    : api_(api), side_(std::move(side)), settings_(settings)
{}

const char* LoginSecurity::allowedLoginMethods(TlsMode mode)
{
    return mode == TlsMode::Verified ? kMethodsInsideVerifiedTls : kMethodsWithoutPassword;
}

void LoginSecurity::setOption(MYSQL* mysql, mysql_option option, const void* value, const char* what) const
{
    if (api_.mysql_options(mysql, option, value) != 0)
        throw DbError(std::string(kErrorTag) + " The client library cannot " + what);
}

void LoginSecurity::apply(MYSQL* mysql) const
{
    const TlsOptions& tls = settings_.tls;
    if (!tls.problem.empty())
        throw DbError(std::string(kErrorTag) + " " + side_ + " is not opened: " + tls.problem + " (section [" + side_ +
                      "] of the settings file)");
    // A server may ask for any file of this machine in answer to any statement.
    const unsigned int noLocalFiles = 0;
    setOption(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles, "turn off LOAD DATA LOCAL INFILE");

    const char* caFile = nullptr;
    if (tls.mode == TlsMode::Verified) {
        if (const std::string reason = caFileRefusal(tls.caFile); !reason.empty())
            throw DbError(refusal(std::string(kCaFileKey) + "=" + tls.caFile + " cannot be read (" + reason +
                                  "): name the CA file (PEM) in section [" + side_ + "]"));
        caFile = tls.caFile.c_str();
    }
    // Always asked for; with no CA file the certificate is taken as it comes.
    api_.mysql_ssl_set(mysql, nullptr, nullptr, caFile, nullptr, nullptr);
    if (tls.mode != TlsMode::Requested) {
        const my_bool on = 1;
        setOption(mysql, MYSQL_OPT_SSL_ENFORCE, &on, "require TLS");
        if (tls.mode == TlsMode::Verified)
            setOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on, "verify the server's certificate");
    }
    const char* methods = allowedLoginMethods(tls.mode);
    setOption(mysql, MARIADB_OPT_RESTRICTED_AUTH, methods,
              (std::string("restrict the login methods to ") + methods).c_str());
    // The greeting names the server's default method (caching_sha2_password on MySQL 8), not
    // the account's: answering it with a method of the list lets the server switch to the
    // account's own, instead of the list refusing the greeting outright.
    if (tls.mode != TlsMode::Verified)
        setOption(mysql, MYSQL_DEFAULT_AUTH, kFirstMethod, "choose the first login method");
}

std::string LoginSecurity::refusal(const std::string& reason) const
{
    const std::string account = settings_.user ? "account '" + *settings_.user + "'" : "no account given";
    return std::string(kErrorTag) + " Login refused for " + side_ + ", " + account + ": " + reason;
}

// The library's text would name the method from a buffer the server's packets reuse: garbage,
// or a piece of what the server sent. The refusal is told in full instead: the methods the
// server may have asked for under this mode, and a method no client knows, which the
// library refuses the same way. Under `verificado` the certificate was verified before the
// login began, so this refusal is never a certificate's.
std::string LoginSecurity::methodRefusal() const
{
    const TlsMode mode = settings_.tls.mode;
    const char* refused = mode == TlsMode::Verified
                              ? "sha256_password, mysql_clear_password, or dialog as PAM accounts use"
                              : "caching_sha2_password, sha256_password, mysql_clear_password, or dialog as PAM"
                                " accounts use";
    std::string advice = mode == TlsMode::Verified ? std::string("give the account one of them")
                                                   : std::string(kAdvice) +
                                                         "; caching_sha2_password is used only with TLS=verificado"
                                                         " and CertificadoCA in section [" +
                                                         side_ + "]";
    return refusal(std::string("the server asked for a login method that hands over the password itself (") + refused +
                   ") or one this program does not know (the client library does not name it reliably); only " +
                   allowedLoginMethods(mode) + " are used with TLS=" + tlsModeWord(mode) + ": " + advice);
}

std::string LoginSecurity::certificateRefusal(const std::string& libraryText) const
{
    return refusal("TLS=verificado takes only a server that offers TLS with a certificate signed by " +
                   std::string(kCaFileKey) + "=" + settings_.tls.caFile +
                   " and issued for the name or address in Endereco (" + libraryText +
                   "): check the server's certificate, or these values in section [" + side_ + "]");
}

DbError LoginSecurity::connectFailure(unsigned code, const std::string& libraryText) const
{
    if (code == kLoginMethodNotAllowed)
        return DbError(methodRefusal(), code);
    if (code == kTlsFailure && settings_.tls.mode == TlsMode::Verified)
        return DbError(certificateRefusal(libraryText), code);
    return DbError::fromLibrary(libraryText, code);
}

void LoginSecurity::checkSession(MYSQL* mysql) const
{
    if (settings_.tls.mode == TlsMode::Requested || api_.mysql_get_ssl_cipher(mysql) != nullptr)
        return;
    throw DbError(refusal(std::string("the server offers no TLS and TLS=") + tlsModeWord(settings_.tls.mode) +
                          " allows no session without it (the password was not sent): give the server a"
                          " certificate, or write TLS=pedido in section [" +
                          side_ + "] to accept plain text"),
                  kTlsFailure);
}

}  // namespace db
