/*
 * Builds the real servers, proxies and certificates that the network tests talk to on the loopback
 * address, and tears them down in destructors. make_certificate writes PEM files, which TlsFront
 * and WebServer load; both servers bind in the constructor and then answer on a thread of their
 * own, so the port is known at once. Tinyproxy and Microsocks take a port from free_port, start a
 * program through Child and wait for the port to accept, so ready() has to be checked before use.
 * ProxyEnvironment and the SIGPIPE setting in TlsFront affect the whole process, not just one
 * object.
 */
#include "fixtures.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shiftover::net::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the system pick an unused port, which getsockname then reads back. The
// socket is not listening yet, and the caller owns it and must close it.
int bound_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// The value uses OpenSSL's configuration syntax. The context carries issuer and subject because
// values such as "hash" and "keyid" are computed from those certificates.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
    // X509_add_ext stores a copy, at the end for -1, so the extension made here still has to be
    // freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Without an issuer and its key the certificate signs itself, which is how the root is made. The
// name lists and the server usage go only into certificates that are not authorities.
Cert build_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                       const CertOptions& options, bool is_ca) {
    Cert cert(X509_new());
    X509* x = cert.get();
    // Version numbers count from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(x, 2);
    static std::mt19937_64 serials{std::random_device{}()};
    // Shifting right by 2 leaves at most 62 bits, so the value stays positive as a signed 64-bit
    // number.
    ASN1_INTEGER_set_int64(X509_get_serialNumber(x), static_cast<int64_t>(serials() >> 2));
    // Days become seconds relative to now: the default -1 gives -86400, a start one day ago. Tests
    // can set both ends to make a certificate that is expired or not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), options.valid_from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(x), options.valid_to_days * 86400L);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A self-signed certificate takes its issuer name from its own subject, so the subject must be
    // filled in before this point.
    X509* signer = issuer != nullptr ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    add_extension(x, signer, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_extension(x, signer, NID_key_usage,
                  is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    // The "hash" is taken from the public key, so the key must already be set. Authorities built
    // here get this identifier too, and "keyid" below copies it from the signer.
    add_extension(x, signer, NID_subject_key_identifier, "hash");
    if (!is_ca) {
        add_extension(x, signer, NID_ext_key_usage, "serverAuth");
        std::string san;
        for (const auto& d : options.dns_names) san.append(san.empty() ? "" : ",").append("DNS:").append(d);
        for (const auto& ip : options.ip_addresses) san.append(san.empty() ? "" : ",").append("IP:").append(ip);
        if (!san.empty()) add_extension(x, signer, NID_subject_alt_name, san);
        add_extension(x, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers everything set above; a later change would
    // make it invalid.
    if (X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a certificate");
    return cert;
}

// Both files are started afresh, so the certificate file holds just this one until
// make_certificate appends an intermediate. The key is written without a passphrase, so the
// servers can load it unattended.
void write_pem(const fs::path& cert_path, X509* cert, const fs::path& key_path, EVP_PKEY* key) {
    FILE* c = std::fopen(cert_path.c_str(), "w");
    FILE* k = std::fopen(key_path.c_str(), "w");
    if (c == nullptr || k == nullptr) throw std::runtime_error("cannot write certificate files");
    PEM_write_X509(c, cert);
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(c);
    std::fclose(k);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "shiftover-net-XXXXXX").string();
    // mkdtemp replaces the X letters in place, so the pattern must be writable and afterwards
    // holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// The socket is closed before returning because the program given this port has to bind it itself.
int free_port() {
    int port = 0;
    ::close(bound_socket(port));
    return port;
}

bool wait_for_port(int port) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A successful connection is closed straight away, so the program under test sees one
        // empty connection before the first real one.
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<fs::path> trusted_test_ca() {
    const char* dir = std::getenv("SHIFTOVER_TEST_CA_DIR");
    const char* trusted = std::getenv("SHIFTOVER_TEST_CA_TRUSTED");
    // Both variables are needed, and the second must be exactly "1"; a folder alone does not mean
    // the authority is trusted.
    if (dir == nullptr || trusted == nullptr || std::string(trusted) != "1") return std::nullopt;
    return fs::path(dir);
}

// Picks the root, optionally puts an intermediate under it, then signs the server's certificate
// with the lowest authority. The name serves as common name and file stem: "zarvo" gives
// zarvo.crt, zarvo.key and zarvo-authority.crt.
CertFiles make_certificate(const fs::path& dir, const std::string& name, const CertOptions& options,
                           bool signed_by_trusted_ca) {
    Key ca_key;
    Cert ca_cert;
    if (signed_by_trusted_ca) {
        const auto ca_dir = trusted_test_ca();
        if (!ca_dir) throw std::runtime_error("no trusted test authority");
        FILE* k = std::fopen((*ca_dir / "ca.key").c_str(), "r");
        FILE* c = std::fopen((*ca_dir / "certs" / "ca-certificates.crt").c_str(), "r");
        if (k == nullptr || c == nullptr) throw std::runtime_error("cannot read the test authority");
        ca_key.reset(PEM_read_PrivateKey(k, nullptr, nullptr, nullptr));
        ca_cert.reset(PEM_read_X509(c, nullptr, nullptr, nullptr));
        std::fclose(k);
        std::fclose(c);
    } else {
        ca_key.reset(EVP_EC_gen("P-256"));
        ca_cert = build_certificate(ca_key.get(), "Inspecting Security Suite CA", nullptr, nullptr, CertOptions{},
                                    true);
    }
    if (!ca_key || !ca_cert) throw std::runtime_error("no certificate authority");
    Key intermediate_key;
    Cert intermediate;
    if (options.via_intermediate) {
        intermediate_key.reset(EVP_EC_gen("P-256"));
        intermediate = build_certificate(intermediate_key.get(), "Shiftover Test Issuing Authority", ca_cert.get(),
                                         ca_key.get(), CertOptions{}, true);
    }
    X509* issuer = intermediate ? intermediate.get() : ca_cert.get();
    EVP_PKEY* issuer_key = intermediate ? intermediate_key.get() : ca_key.get();
    Key key(EVP_EC_gen("P-256"));
    Cert cert = build_certificate(key.get(), name, issuer, issuer_key, options, false);
    CertFiles files{dir / (name + ".crt"), dir / (name + ".key"), dir / (name + "-authority.crt")};
    write_pem(files.cert, cert.get(), files.key, key.get());
    // This is the root even when an intermediate signed, so a client trusting it still needs the
    // intermediate from the server to complete the chain.
    FILE* authority = std::fopen(files.authority.c_str(), "w");
    if (authority == nullptr || PEM_write_X509(authority, ca_cert.get()) != 1)
        throw std::runtime_error("cannot write certificate files");
    std::fclose(authority);
    // The intermediate must follow the server's certificate, since the chain loader in TlsFront
    // takes the first one as the server's own.
    if (intermediate && !options.leave_out_intermediate) {
        FILE* c = std::fopen(files.cert.c_str(), "a");
        if (c == nullptr) throw std::runtime_error("cannot write certificate files");
        PEM_write_X509(c, intermediate.get());
        std::fclose(c);
    }
    return files;
}

TlsFront::TlsFront(const CertFiles& tls) {
    // A client that rejects the certificate closes the connection under the handshake.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test TLS server could not be set up");
    ctx_ = ctx;
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns and waits in the queue.
    listener_ = bound_socket(port_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice stop_ without a connection. Connections are
            // served one after another on this thread.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    });
}

TlsFront::~TlsFront() {
    stop_ = true;
    // The thread uses the listener and the context, so it must have ended before either is
    // released.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsFront::serve(int fd) {
    // Each receive or send gives up after 2 seconds, so a silent client cannot hold the thread,
    // and with it the destructor, forever.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    unsigned char first = 0;
    // MSG_PEEK leaves the byte in the socket, so SSL_accept still sees the whole handshake.
    if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
    if (first != 0x16) {
        // Not a TLS handshake: the refusal nginx writes, word for word.
        const std::string page =
            "<html>\r\n<head><title>400 The plain HTTP request was sent to HTTPS port</title></head>\r\n<body>\r\n"
            "<center><h1>400 Bad Request</h1></center>\r\n<center>The plain HTTP request was sent to HTTPS "
            "port</center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
        const std::string reply =
            "HTTP/1.1 400 Bad Request\r\nServer: nginx\r\nContent-Type: text/html\r\n"
            "Content-Length: " +
            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
        [[maybe_unused]] const auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the headers, searching the collected text because
        // the marker may be split between two reads. The request itself is not examined: any path
        // gets the version answer.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string body = R"({"version":"test"})";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
    }
    // SSL_free does not close a descriptor given through SSL_set_fd; the accept loop closes it.
    SSL_free(ssl);
}

WebServer::WebServer(const Setup& setup, const std::optional<CertFiles>& tls) : tls_(tls.has_value()) {
    if (tls)
        server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    if (!server_->is_valid()) throw std::runtime_error("the test web server could not be set up");
    // Idle connections are dropped after a second, which keeps the destructor's wait for the
    // server thread short.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(1000);
    // Handlers are registered before the port is bound, so no request can arrive ahead of them.
    setup(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test web server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

WebServer::~WebServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string WebServer::address() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void answer_version(httplib::Server& server) {
    server.Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"test"})", "application/json");
    });
}

// Nothing calls accept: the system completes connections in the listen queue, so a client connects
// and then waits for a reply in vain.
SilentPort::SilentPort() {
    fd_ = bound_socket(port_);
    ::listen(fd_, 64);
}

SilentPort::~SilentPort() { ::close(fd_); }

// The pointers borrow from argv, which lives until the spawn is done, and the list must end with a
// null. A failed spawn leaves pid_ at -1, so started() is false and the destructor does nothing.
Child::Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

// Asks with SIGTERM, polls for up to 3 seconds, then uses SIGKILL. The program is reaped on both
// paths, so no zombie remains.
Child::~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Tinyproxy::Tinyproxy(bool basic_auth) {
    port_ = free_port();
    const fs::path conf = dir_.path() / "tinyproxy.conf";
    std::ofstream out(conf);
    out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 20\nLogLevel Critical\n"
        << "MaxClients 20\n";
    if (basic_auth) out << "BasicAuth shiftover letmein\n";
    // Closing flushes the configuration to disk before the program reads it.
    out.close();
    // With -d tinyproxy stays in the foreground, so the pid held by Child is the proxy itself and
    // stopping it works.
    child_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()});
    ready_ = child_->started() && wait_for_port(port_);
}

Microsocks::Microsocks() {
    port_ = free_port();
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)});
    ready_ = child_->started() && wait_for_port(port_);
}

ProxyEnvironment::ProxyEnvironment() {
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
        const char* v = std::getenv(name);
        // The value is copied before unsetenv, which may invalidate the pointer. An unset variable
        // is kept as nullopt, distinct from one set to an empty text, so each is restored as it
        // was.
        saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        ::unsetenv(name);
    }
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// Only the names listed in the constructor are put back; another variable set here would keep its
// value afterwards.
void ProxyEnvironment::set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace shiftover::net::testing
