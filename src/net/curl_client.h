#pragma once
// The HTTP client of every way, made with libcurl: the build the program links for the
// app's TLS, the system's own build (loaded at run time) for the system's TLS.
#include <memory>
#include <string>
#include <variant>

#include "net/http.h"
#include "net/reach.h"
#include "net/reach_types.h"

namespace shiftover::net {

// A client for the way with these limits, or "{proxy}: {error}" when the proxy text is not
// usable, or the reason the TLS library could not be loaded.
std::variant<std::shared_ptr<HttpClient>, std::string> make_curl_client(const ReachWay& way, const Timeouts& timeouts);

// Whether a proxy text can be used as a way's proxy (a scheme the client knows, a host).
bool proxy_text_usable(const std::string& proxy);

// "host:port" of a proxy text, without its scheme or any user name and password: how
// error texts name the proxy.
std::string proxy_host_port(const std::string& proxy);

}  // namespace shiftover::net
