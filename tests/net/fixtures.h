// Real components for the tests of reaching the server, each started on 127.0.0.1 by the
// test and stopped when it goes out of scope: web servers over HTTP and HTTPS, a port that
// accepts and never answers, tinyproxy and microsocks, and certificates made on the spot.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace httplib {
class Server;
}

namespace shiftover::net::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

int free_port();
// Waits (at most 5 s) until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port);

// The folder holding the test authority that the wrapper made and that this process alone
// trusts (ca.key and certs/ca-certificates.crt), or nothing when it could not be set up.
std::optional<fs::path> trusted_test_ca();

struct CertFiles {
    fs::path cert;
    fs::path key;
    fs::path authority;  // the root that vouches for it (PEM)
};

struct CertOptions {
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses{"127.0.0.1"};
    long valid_from_days = -1;  // relative to now
    long valid_to_days = 30;
    // Issued by an intermediate authority that the root signed, as public authorities do;
    // the certificate file then holds the intermediate after the server's certificate,
    // unless `leave_out_intermediate` (a server set up without it).
    bool via_intermediate = false;
    bool leave_out_intermediate = false;
};

// A server certificate signed by the trusted test authority, or (without one) by a new
// authority that nobody trusts.
CertFiles make_certificate(const fs::path& dir, const std::string& name, const CertOptions& options,
                           bool signed_by_trusted_ca);

// An HTTPS server as web servers set up for a site are: it answers GET /api/version as
// ZARVO does over TLS, and plain HTTP on the same port with the refusal nginx gives
// ("400 The plain HTTP request was sent to HTTPS port").
class TlsFront {
public:
    explicit TlsFront(const CertFiles& tls);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;
    std::string address() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    void serve(int fd);
    void* ctx_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A web server on 127.0.0.1, over HTTPS when given certificate files.
class WebServer {
public:
    using Setup = std::function<void(httplib::Server&)>;
    explicit WebServer(const Setup& setup, const std::optional<CertFiles>& tls = std::nullopt);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    int port() const { return port_; }
    std::string address() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
};

// ZARVO's answer to GET /api/version.
void answer_version(httplib::Server& server);

// A port that accepts connections (the system does) and never answers.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A program started in the background, stopped and reaped when this goes out of scope.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// tinyproxy as an HTTP CONNECT proxy; with basic_auth it demands a login (407, Basic only).
class Tinyproxy {
public:
    explicit Tinyproxy(bool basic_auth = false);
    int port() const { return port_; }
    bool ready() const { return ready_; }

private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

// microsocks as a SOCKS5 proxy.
class Microsocks {
public:
    Microsocks();
    int port() const { return port_; }
    bool ready() const { return ready_; }

private:
    int port_ = 0;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

// Clears every proxy variable the program or libcurl reads, and puts them back afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment();
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    void set(const char* name, const std::string& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace shiftover::net::testing
