#include "net/curl_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "net/config.h"
#include "net/diagnosis.h"
#include "net/proxies.h"
#include "net/text.h"
#include "platform/dynamic_library.h"
#include "platform/plain_text.h"
#include "platform/root_certificates.h"
#include "platform/tcp.h"

// How the time limits map onto libcurl:
// - connect: CURLOPT_CONNECTTIMEOUT_MS, which covers name lookup, the TCP connection, any
//   proxy handshake (CONNECT or SOCKS) and the TLS handshake;
// - whole request: CURLOPT_TIMEOUT_MS (0, no limit, when the profile has none);
// - response head and body: measured by this file in the transfer-progress callback, which
//   libcurl calls at least once a second while a transfer runs. The head limit runs from the
//   moment the whole request has been sent (connection made, body fully handed over) until
//   the header callback sees the first byte of the reply; the body limit is the longest
//   pause between bytes of the reply, and between bytes of a request body being sent.
//   Over either limit the callback stops the transfer and the failure says which wait
//   timed out.

namespace shiftover::net {
namespace {

using Clock = std::chrono::steady_clock;

// The libcurl functions a client calls, from the linked build or from one loaded at run time.
struct CurlApi {
    CURLcode (*global_init)(long);
    curl_version_info_data* (*version_info)(CURLversion);
    CURL* (*easy_init)();
    void (*easy_reset)(CURL*);
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    bool negotiate = false;  // can answer a proxy's Negotiate challenge with the user's logon
    bool ntlm_sspi = false;  // can answer NTLM with the user's logon (Windows SSPI)
};

void finish_setup(CurlApi& api) {
    api.global_init(CURL_GLOBAL_DEFAULT);
    const auto* info = api.version_info(CURLVERSION_NOW);
    if (info != nullptr) {
        api.ntlm_sspi = (info->features & CURL_VERSION_SSPI) != 0;
        api.negotiate = api.ntlm_sspi || (info->features & CURL_VERSION_GSSAPI) != 0;
    }
}

const CurlApi& linked_api() {
    static const CurlApi api = [] {
        CurlApi a{&curl_global_init,   &curl_version_info,  &curl_easy_init,      &curl_easy_reset,
                  &curl_easy_cleanup,  &(curl_easy_setopt), &curl_easy_perform,   &(curl_easy_getinfo),
                  &curl_easy_strerror, &curl_share_init,    &(curl_share_setopt), &curl_share_cleanup,
                  &curl_slist_append,  &curl_slist_free_all};
        finish_setup(a);
        return a;
    }();
    return api;
}

struct LoadedApi {
    std::optional<CurlApi> api;
    std::string error;
};

// Not a failure of the network: this way cannot be tried on this computer at all.
std::string way_unavailable_text(const std::string& why) {
    return "the system's secure connection " + std::string(way_unavailable_words) + " (" + why + ")";
}

template <typename F>
bool load_symbol(void* lib, const char* name, F& target, std::string& error) {
    void* p = platform::library_symbol(lib, name);
    if (p == nullptr) {
        error = std::string("the system's TLS library lacks ") + name;
        return false;
    }
    target = reinterpret_cast<F>(p);
    return true;
}

const LoadedApi& system_api() {
    static const LoadedApi loaded = [] {
        LoadedApi out;
        const char* name = platform::system_tls_http_library();
        std::string error;
        void* lib = platform::open_library(name, error);
        if (lib == nullptr) {
            out.error = way_unavailable_text(error);
            return out;
        }
        CurlApi a{};
        const bool ok = load_symbol(lib, "curl_global_init", a.global_init, error) &&
                        load_symbol(lib, "curl_version_info", a.version_info, error) &&
                        load_symbol(lib, "curl_easy_init", a.easy_init, error) &&
                        load_symbol(lib, "curl_easy_reset", a.easy_reset, error) &&
                        load_symbol(lib, "curl_easy_cleanup", a.easy_cleanup, error) &&
                        load_symbol(lib, "curl_easy_setopt", a.easy_setopt, error) &&
                        load_symbol(lib, "curl_easy_perform", a.easy_perform, error) &&
                        load_symbol(lib, "curl_easy_getinfo", a.easy_getinfo, error) &&
                        load_symbol(lib, "curl_easy_strerror", a.easy_strerror, error) &&
                        load_symbol(lib, "curl_share_init", a.share_init, error) &&
                        load_symbol(lib, "curl_share_setopt", a.share_setopt, error) &&
                        load_symbol(lib, "curl_share_cleanup", a.share_cleanup, error) &&
                        load_symbol(lib, "curl_slist_append", a.slist_append, error) &&
                        load_symbol(lib, "curl_slist_free_all", a.slist_free_all, error);
        if (!ok) {
            out.error = way_unavailable_text(error);
            return out;
        }
        finish_setup(a);
        out.api = a;
        return out;
    }();
    return loaded;
}

// Checks a proxy text the way libcurl will read it; the reason when it will not do.
std::optional<std::string> proxy_problem(const std::string& proxy) {
    CURLU* url = curl_url();
    if (url == nullptr) return "out of memory";
    std::optional<std::string> problem;
    const CURLUcode rc = curl_url_set(url, CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        problem = curl_url_strerror(rc);
    } else {
        char* scheme = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
            const std::string s = ascii_lower(scheme);
            if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" && s != "socks5h")
                problem = "Unsupported proxy scheme '" + std::string(scheme) + "'";
            curl_free(scheme);
        }
    }
    curl_url_cleanup(url);
    return problem;
}

bool is_http_proxy(const std::string& proxy) {
    const auto lower = ascii_lower(proxy);
    return lower.find("://") == std::string::npos || lower.starts_with("http://") || lower.starts_with("https://");
}

// Whether the proxy text carries a login ("user:password@"); a password may hold "/".
bool has_user_info(const std::string& proxy) {
    const auto rest = proxy.find("://") == std::string::npos ? proxy : proxy.substr(proxy.find("://") + 3);
    return rest.find('@') != std::string::npos;
}

// A proxy that answers 407 wants a login: one this app cannot give, or it refused the one
// written in the proxy's address.
std::string proxy_login_failure(const std::string& proxy, long status) {
    const std::string name = "proxy " + proxy_host_port(proxy);
    const std::string said = status == 401 ? "401 Unauthorized" : "407 Proxy Authentication Required";
    if (has_user_info(proxy)) return name + " refused the login given in its address (" + said + ")";
    return name + " asked for a login (" + said + ") that this app cannot give";
}

// The sockets of a client's connections, known from their opening to their closing, and the
// one each handle used last: TCP's own round trip is read from the socket of the connection a
// transfer uses, which libcurl names only once a transfer is over. A handle keeps its own
// connections (they are not shared), so a transfer reusing one finds it under its handle.
class SocketBook {
public:
    void opened(curl_socket_t socket) {
        std::lock_guard guard(lock_);
        live_.insert(socket);
    }
    void closed(curl_socket_t socket) {
        std::lock_guard guard(lock_);
        live_.erase(socket);
    }
    bool live(curl_socket_t socket) const {
        std::lock_guard guard(lock_);
        return live_.count(socket) > 0;
    }
    void used(CURL* handle, curl_socket_t socket) {
        std::lock_guard guard(lock_);
        last_[handle] = socket;
    }
    curl_socket_t last(CURL* handle) const {
        std::lock_guard guard(lock_);
        const auto found = last_.find(handle);
        return found == last_.end() ? CURL_SOCKET_BAD : found->second;
    }
    void dropped(CURL* handle) {
        std::lock_guard guard(lock_);
        last_.erase(handle);
    }

private:
    mutable std::mutex lock_;
    std::set<curl_socket_t> live_;
    std::map<CURL*, curl_socket_t> last_;
};

int on_close_socket(void* user, curl_socket_t socket) {
    static_cast<SocketBook*>(user)->closed(socket);
    return platform::close_socket(static_cast<platform::SocketHandle>(socket)) ? 0 : 1;
}

// What happened during one transfer, filled in by the callbacks.
struct Transfer {
    const CurlApi* api = nullptr;
    CURL* handle = nullptr;
    const Timeouts* limits = nullptr;
    std::size_t max_reply = 0;
    std::string body;
    bool too_big = false;

    BodyStream* stream = nullptr;
    bool stream_failed = false;
    bool stream_done = false;

    std::optional<Clock::time_point> sent_at;
    Clock::time_point last_upload_progress = Clock::now();
    curl_off_t last_ulnow = 0;
    bool head_started = false;
    Clock::time_point last_byte{};
    std::optional<std::string> abort_reason;
    // The final answer's Retry-After in seconds (a proxy's answer to a tunnel comes first and
    // is forgotten with its status line).
    std::optional<std::chrono::seconds> retry_after;

    RequestWatch* watch = nullptr;
    SocketBook* sockets = nullptr;
    // The socket of the connection the transfer uses: the one its handle used last, or one
    // opened for it (the last opened when several addresses are tried).
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::optional<Clock::time_point> round_trip_read_at;
};

int on_socket_opened(void* user, curl_socket_t socket, curlsocktype /*purpose*/) {
    auto* t = static_cast<Transfer*>(user);
    t->sockets->opened(socket);
    t->socket = socket;
    return CURL_SOCKOPT_OK;
}

// TCP's own round trip is read from the connection at most this often during a transfer.
constexpr std::chrono::milliseconds round_trip_every{10};

void watch_progress(Transfer& t, Clock::time_point now) {
    if (t.watch == nullptr || !t.watch->tcp_round_trip) return;
    if (t.round_trip_read_at && now - *t.round_trip_read_at < round_trip_every) return;
    t.round_trip_read_at = now;
    if (t.socket == CURL_SOCKET_BAD || !t.sockets->live(t.socket)) return;
    if (const auto round_trip = platform::tcp_round_trip(static_cast<platform::SocketHandle>(t.socket)))
        t.watch->tcp_round_trip(*round_trip);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_byte = Clock::now();
    if (t->body.size() + n > t->max_reply) {
        t->too_big = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// The seconds of a "Retry-After: 120" header line; a date, or anything else, gives nothing.
std::optional<std::chrono::seconds> retry_after_of(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !iequals_ascii(platform::trim(line.substr(0, colon)), "retry-after"))
        return std::nullopt;
    const std::string_view value = platform::trim(line.substr(colon + 1));
    if (value.empty() || value.size() > 9) return std::nullopt;
    long seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return std::chrono::seconds(seconds);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->head_started = true;
    t->last_byte = Clock::now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
        t->retry_after.reset();
    else if (auto wait = retry_after_of(line))
        t->retry_after = wait;
    return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = t->stream->read(buffer, size * count);
    if (!n) {
        t->stream_failed = true;
        return CURL_READFUNC_ABORT;
    }
    if (*n == 0) t->stream_done = true;
    return *n;
}

std::string ms_text(std::chrono::milliseconds ms) {
    return platform::format_thousands(static_cast<std::uint64_t>(ms.count())) + " ms";
}

int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (t->head_started) {
        if (now - t->last_byte > t->limits->body) {
            t->abort_reason = "Timed out receiving the answer: no data arrived for " + ms_text(t->limits->body);
            return 1;
        }
        return 0;
    }
    curl_off_t pretransfer = 0;
    t->api->easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer <= 0) return 0;  // still connecting: the connect limit applies
    watch_progress(*t, now);
    if (ulnow != t->last_ulnow) {
        t->last_ulnow = ulnow;
        t->last_upload_progress = now;
    }
    if (!t->sent_at) {
        // A stream of unknown length is sent once it said it has no more; anything else once
        // every byte of its declared length is out.
        const bool unknown_length = t->stream != nullptr && !t->stream->length;
        const bool all_sent = unknown_length ? t->stream_done : ulnow >= ultotal;
        if (all_sent) {
            t->sent_at = now;
            if (t->watch != nullptr && t->watch->body_sent) t->watch->body_sent();
        } else if (now - t->last_upload_progress > t->limits->body) {
            t->abort_reason = "Timed out sending the request: no data could be sent for " + ms_text(t->limits->body);
            return 1;
        }
    }
    if (t->sent_at && now - *t->sent_at > t->limits->head) {
        t->abort_reason = "Timed out waiting for the answer: nothing came within " + ms_text(t->limits->head) +
                          " of sending the request";
        return 1;
    }
    return 0;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(static_cast<std::size_t>(data)).lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(static_cast<std::size_t>(data)).unlock();
}

// The facts of a failed transfer, turned into one description that carries the words by
// which failures are sorted into kinds.
std::string describe_failure(const CurlApi& api, CURLcode code, const char* errbuf,
                             const std::optional<std::string>& proxy, long connect_code, long os_errno,
                             const Transfer& t) {
    if (t.too_big)
        return "The answer was longer than " + platform::format_thousands(static_cast<std::uint64_t>(t.max_reply)) +
               " bytes, more than this request accepts";
    if (t.stream_failed) return t.stream->error.empty() ? "The request body could not be read" : t.stream->error;
    if (t.abort_reason) return *t.abort_reason;

    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(code));
    const std::string lower = ascii_lower(text);
    const auto proxy_says = [&](const std::string& what) { return "proxy " + proxy_host_port(*proxy) + ": " + what; };
    FailureKind wanted = classify_failure(text);
    std::string adorned = text;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            wanted = FailureKind::HostNotFound;
            adorned = text + " (host not found)";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            if (proxy) return proxy_says(text);
            break;
        case CURLE_COULDNT_CONNECT: {
            const std::string reason = os_errno != 0 ? std::system_category().message(static_cast<int>(os_errno))
                                                     : std::string("connection failed");
            // With a proxy set, the connection that failed is the one to the proxy.
            if (proxy) return proxy_says(text + " (" + reason + ")");
            wanted = FailureKind::ConnectionFailed;
            adorned = text + " (" + reason + ")";
            if (classify_failure(adorned) != wanted) adorned = text + " (connection failed)";
            break;
        }
        case CURLE_RECV_ERROR:
            if (proxy && connect_code != 0 && connect_code != 200) return proxy_says(text);
            wanted = FailureKind::ConnectionFailed;
            adorned = text + " (connection failed)";
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            wanted = FailureKind::ConnectionFailed;
            adorned = text + " (connection closed)";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            wanted = FailureKind::ConnectionFailed;
            adorned = text + " (timed out)";
            break;
        case CURLE_SSL_CONNECT_ERROR:
            // Something that does not speak TLS answered the handshake.
            if (lower.find("unexpected tls packet") != std::string::npos ||
                lower.find("unexpected length") != std::string::npos ||
                lower.find("packet length too long") != std::string::npos ||
                lower.find("wrong version number") != std::string::npos ||
                lower.find("unknown protocol") != std::string::npos) {
                wanted = FailureKind::TlsBroken;
                adorned = text + " (corrupt message: the answer to the secure handshake is not TLS)";
            }
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            wanted = FailureKind::CertificateRejected;
            adorned = text + " (certificate rejected)";
            break;
        default: break;
    }
    return classify_failure(text) == wanted ? text : adorned;
}

// What kept a transfer from its answer, as a value: the kind decides what the caller does,
// never the description's words.
TransportFailure failure_of(CURLcode code, const std::optional<std::string>& proxy, long connect_code, long os_errno,
                            long proxy_error, const Transfer& t) {
    TransportFailure failure;
    failure.curl_code = static_cast<int>(code);
    failure.os_error = os_errno;
    failure.proxy_code = static_cast<int>(proxy_error);
    if (proxy) failure.proxy = proxy_host_port(*proxy);
    if (t.too_big) {
        failure.kind = NoReply::too_large;
        return failure;
    }
    if (t.stream_failed) {
        failure.kind = NoReply::body;
        return failure;
    }
    if (t.abort_reason) return failure;  // a time-out of ours: nothing answered in time
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: failure.kind = NoReply::host_not_found; break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY: failure.kind = NoReply::proxy; break;
        case CURLE_COULDNT_CONNECT:
            // With a proxy set, the connection that failed is the one to the proxy.
            if (proxy)
                failure.kind = NoReply::proxy;
            else if (platform::is_network_down_error(os_errno))
                failure.kind = NoReply::network_down;
            break;
        case CURLE_RECV_ERROR:
            if (proxy && connect_code != 0 && connect_code != 200) failure.kind = NoReply::proxy;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: failure.kind = NoReply::tls; break;
        default: break;
    }
    if (proxy && proxy_error != 0 && failure.kind == NoReply::unreachable) failure.kind = NoReply::proxy;
    return failure;
}

// The system's roots for the carried TLS library, where it must be handed them: read and
// decoded once per client, at its first secure connection, and added to each connection's
// store from there. Left to itself the library reads and decodes the whole system store for
// every connection; with many connections made at once (a run's uploads after a hold) that
// work can outlast the connect limit, which makes a hold of its own.
class SystemRoots {
public:
    SystemRoots() = default;
    ~SystemRoots() {
        for (X509* root : roots_) X509_free(root);
    }
    SystemRoots(const SystemRoots&) = delete;
    SystemRoots& operator=(const SystemRoots&) = delete;

    // Called by libcurl on the request's thread before each new connection's handshake.
    static CURLcode add_to_connection(CURL*, void* ssl_ctx, void* user) {
        const auto* self = static_cast<const SystemRoots*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        if (store == nullptr) return CURLE_OUT_OF_MEMORY;
        // A root the store holds already stays as it is.
        for (X509* root : self->roots()) X509_STORE_add_cert(store, root);
        return CURLE_OK;
    }

private:
    const std::vector<X509*>& roots() const {
        std::call_once(read_once_, [this] {
            for (const std::string& der : platform::root_certificate_calls().read()) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
                // A root the library cannot read is left out, as the library would leave it.
                if (X509* root = d2i_X509(nullptr, &bytes, static_cast<long>(der.size())); root != nullptr) {
                    // The library works out a certificate's extensions the first time it is
                    // compared or checked and keeps them in it: done here, once, so that the
                    // connections sharing it afterwards only read it.
                    X509_check_purpose(root, -1, 0);
                    roots_.push_back(root);
                }
            }
        });
        return roots_;
    }

    // NB: filled once under `read_once_` by whichever request's thread comes first; only read
    // after that, by every request's thread (OpenSSL's certificates may be shared so).
    mutable std::once_flag read_once_;
    mutable std::vector<X509*> roots_;
};

class CurlClient final : public HttpClient {
public:
    CurlClient(const CurlApi& api, std::optional<std::string> proxy, Timeouts limits)
        : api_(api), proxy_(std::move(proxy)), limits_(limits) {
        share_ = api_.share_init();
        if (share_ != nullptr) {
            api_.share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock_share);
            api_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock_share);
            api_.share_setopt(share_, CURLSHOPT_USERDATA, &share_locks_);
            api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }

    ~CurlClient() override {
        for (CURL* h : idle_) api_.easy_cleanup(h);
        if (share_ != nullptr) api_.share_cleanup(share_);
    }

    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    HttpOutcome perform(const HttpRequest& request) const override {
        CURL* h = acquire();
        if (h == nullptr) return {std::nullopt, "The request could not be started (out of memory)"};
        HttpOutcome outcome = run(h, request);
        release(h);
        return outcome;
    }

private:
    // A handle keeps its connections and TLS sessions; idle ones wait here for the next request.
    CURL* acquire() const {
        {
            std::lock_guard lock(idle_lock_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                api_.easy_reset(h);  // keeps live connections and the session cache
                return h;
            }
        }
        return api_.easy_init();
    }

    void close_idle_connections() const override {
        std::vector<CURL*> idle;
        {
            std::lock_guard lock(idle_lock_);
            idle.swap(idle_);
        }
        for (CURL* h : idle) {
            api_.easy_cleanup(h);
            sockets_.dropped(h);
        }
    }

    void release(CURL* h) const {
        {
            std::lock_guard lock(idle_lock_);
            if (idle_.size() < max_idle) {
                idle_.push_back(h);
                return;
            }
        }
        api_.easy_cleanup(h);
        sockets_.dropped(h);
    }

    HttpOutcome run(CURL* h, const HttpRequest& request) const {
        const auto set = api_.easy_setopt;
        Transfer t;
        t.api = &api_;
        t.handle = h;
        t.limits = &limits_;
        t.max_reply = request.max_reply_bytes;
        t.watch = request.watch.get();
        t.sockets = &sockets_;
        t.socket = sockets_.last(h);
        char errbuf[CURL_ERROR_SIZE] = {0};

        set(h, CURLOPT_URL, request.url.c_str());
        set(h, CURLOPT_NOSIGNAL, 1L);
        set(h, CURLOPT_ERRORBUFFER, errbuf);
        set(h, CURLOPT_USERAGENT, std::string(user_agent).c_str());
        if (share_ != nullptr) set(h, CURLOPT_SHARE, share_);
        set(h, CURLOPT_TCP_KEEPALIVE, 1L);
        set(h, CURLOPT_SOCKOPTFUNCTION, &on_socket_opened);
        set(h, CURLOPT_SOCKOPTDATA, &t);
        set(h, CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
        set(h, CURLOPT_CLOSESOCKETDATA, &sockets_);

        // An empty proxy makes a direct way really direct (no *_proxy variables), and an empty
        // no-proxy list keeps NO_PROXY from bypassing the way's proxy.
        set(h, CURLOPT_PROXY, proxy_ ? proxy_->c_str() : "");
        set(h, CURLOPT_NOPROXY, "");
        set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (proxy_ && is_http_proxy(*proxy_) && !has_user_info(*proxy_) && api_.negotiate) {
            // Answer a proxy's Negotiate (and, with SSPI, NTLM) challenge with the user's own
            // logon; no name or password is ever given. Basic is not offered.
            set(h, CURLOPT_PROXYAUTH, api_.ntlm_sspi ? (CURLAUTH_NEGOTIATE | CURLAUTH_NTLM) : CURLAUTH_NEGOTIATE);
            set(h, CURLOPT_PROXYUSERPWD, ":");
        }

        // Verification of the peer and its name against the system's roots, always on.
        set(h, CURLOPT_SSL_VERIFYPEER, 1L);
        set(h, CURLOPT_SSL_VERIFYHOST, 2L);
        set(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        set(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        // The roots are handed over for the server's and an HTTPS proxy's connections alike.
        if (&api_ == &linked_api() && platform::root_certificate_calls().carried_tls_needs_them()) {
            set(h, CURLOPT_SSL_CTX_FUNCTION, &SystemRoots::add_to_connection);
            set(h, CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<SystemRoots*>(&roots_)));
        }

        set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
        set(h, CURLOPT_TIMEOUT_MS, limits_.whole ? static_cast<long>(limits_.whole->count()) : 0L);
        set(h, CURLOPT_NOPROGRESS, 0L);
        set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        set(h, CURLOPT_XFERINFODATA, &t);
        set(h, CURLOPT_WRITEFUNCTION, &on_body);
        set(h, CURLOPT_WRITEDATA, &t);
        set(h, CURLOPT_HEADERFUNCTION, &on_header);
        set(h, CURLOPT_HEADERDATA, &t);

        if (request.method == "GET") {
            set(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "DELETE" || (!request.body && !request.stream)) {
            set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else {
            set(h, CURLOPT_POST, 1L);
            if (request.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (request.stream) {
                t.stream = request.stream.get();
                set(h, CURLOPT_READFUNCTION, &on_read);
                set(h, CURLOPT_READDATA, &t);
                const curl_off_t length = request.stream->length ? static_cast<curl_off_t>(*request.stream->length)
                                                                 : -1;
                set(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
            } else {
                set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
                set(h, CURLOPT_POSTFIELDS, request.body->data());
            }
        }

        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers)
            headers = api_.slist_append(headers, std::string(name).append(": ").append(value).c_str());
        headers = api_.slist_append(headers, "Expect:");  // no 100-continue wait
        set(h, CURLOPT_HTTPHEADER, headers);

        const CURLcode code = api_.easy_perform(h);
        sockets_.used(h, t.socket);
        if (code == CURLE_OK && request.watch && request.watch->answered) {
            curl_off_t pretransfer = 0;
            curl_off_t first_byte = 0;
            if (api_.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
                api_.easy_getinfo(h, CURLINFO_STARTTRANSFER_TIME_T, &first_byte) == CURLE_OK && pretransfer > 0 &&
                first_byte >= pretransfer)
                request.watch->answered(std::chrono::microseconds(first_byte - pretransfer));
        }
        // The transfer is over: nothing may call into it from here on.
        set(h, CURLOPT_SOCKOPTDATA, static_cast<void*>(nullptr));
        set(h, CURLOPT_SOCKOPTFUNCTION, static_cast<curl_sockopt_callback>(nullptr));
        long status = 0;
        long connect_code = 0;
        long os_errno = 0;
        api_.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        api_.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        api_.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        set(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        set(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
        api_.slist_free_all(headers);

        // A proxy that wants a login answers 407 to the tunnel (CONNECT) or, for plain HTTP,
        // to the request itself; some answer a wrong login in the tunnel with 401. It will go
        // on refusing, so the caller must not try again.
        const bool login_wanted = proxy_ && !t.too_big && !t.stream_failed && !t.abort_reason &&
                                  (connect_code == 407 || connect_code == 401 || (code == CURLE_OK && status == 407));
        if (login_wanted) {
            const long said = connect_code != 0 ? connect_code : status;
            HttpOutcome refused{std::nullopt, proxy_login_failure(*proxy_, said), 407};
            refused.failure.kind = NoReply::proxy_login;
            refused.failure.sort = FailureKind::ProxyFailed;
            refused.failure.proxy = proxy_host_port(*proxy_);
            return refused;
        }
        if (code != CURLE_OK) {
            long proxy_error = 0;
            if (proxy_) api_.easy_getinfo(h, CURLINFO_PROXY_ERROR, &proxy_error);
            HttpOutcome failed{std::nullopt, describe_failure(api_, code, errbuf, proxy_, connect_code, os_errno, t)};
            failed.failure = failure_of(code, proxy_, connect_code, os_errno, proxy_error, t);
            // The libraries' wording is read here, once: above this, the kind alone decides.
            failed.failure.sort = classify_failure(failed.error);
            // Every byte out, by the transfer's own count: the progress callback may not have
            // run between the last byte and the failure.
            curl_off_t uploaded = 0;
            api_.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            const std::optional<std::uint64_t> length = request.stream ? request.stream->length
                                                                       : std::optional<std::uint64_t>(
                                                                             request.body ? request.body->size() : 0);
            failed.failure.request_sent = t.sent_at.has_value() || (length && *length > 0 && uploaded > 0 &&
                                                                    static_cast<std::uint64_t>(uploaded) >= *length);
            return failed;
        }
        HttpReply reply{static_cast<int>(status), std::move(t.body), t.retry_after};
        return {std::move(reply), {}};
    }

    // Every request a sending run has in flight at once, and the window's task, keep their
    // handle and with it their connection: a handle beyond this is closed after its request,
    // and the next one pays a new connection and TLS handshake, a round trip or two each.
    static constexpr std::size_t max_idle = 40;

    const CurlApi& api_;
    const std::optional<std::string> proxy_;
    const Timeouts limits_;
    // Outlives the handles, which are cleaned up in the destructor's body.
    SystemRoots roots_;
    CURLSH* share_ = nullptr;
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    mutable std::mutex idle_lock_;
    mutable std::vector<CURL*> idle_;
    // Told of every connection's closing, also while the destructor cleans up the handles.
    mutable SocketBook sockets_;
};

}  // namespace

bool proxy_text_usable(const std::string& proxy) { return !proxy_problem(proxy); }

std::string proxy_host_port(const std::string& proxy) {
    std::string rest = proxy;
    if (const auto s = rest.find("://"); s != std::string::npos) rest = rest.substr(s + 3);
    // The login first: a password may hold "/".
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (const auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
    return rest;
}

std::variant<std::shared_ptr<HttpClient>, std::string> make_curl_client(const ReachWay& way, const Timeouts& timeouts) {
    if (way.proxy) {
        if (auto problem = proxy_problem(*way.proxy)) return redact_proxy(*way.proxy) + ": " + *problem;
    }
    const CurlApi* api = nullptr;
    if (way.tls == TlsChoice::AppTls) {
        api = &linked_api();
    } else {
        const auto& loaded = system_api();
        if (!loaded.api) return loaded.error;
        api = &*loaded.api;
    }
    return std::make_shared<CurlClient>(*api, way.proxy, timeouts);
}

}  // namespace shiftover::net
