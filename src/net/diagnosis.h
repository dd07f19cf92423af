#pragma once
// Plain words for a search that found no way, and the facts for support.
#include <optional>
#include <string>
#include <string_view>

#include "net/failure_kind.h"
#include "net/reach_types.h"
#include "platform/tcp.h"

namespace shiftover::net {

// The words by which an attempt that could not be made at all is known.
inline constexpr std::string_view way_unavailable_words = "is not available on this computer";

// What is wrong with a certificate, as far as an attempt's error text tells.
enum class CertificateFault {
    unknown,           // rejected, for a reason the text does not give
    incomplete_chain,  // no trusted issuer was found for it
    other_name,        // made out for another name
    expired,
};
CertificateFault certificate_fault(std::string_view text);

// Whether a plain answer on the secure port is a web server's own refusal of plain HTTP
// there ("The plain HTTP request was sent to HTTPS port"): the address itself serves TLS.
bool refuses_plain_http(std::string_view plain_answer);

const char* failure_kind_name(FailureKind kind);

// Sorts the wording of the HTTP and TLS libraries (libcurl, OpenSSL, GnuTLS, Schannel) into a
// kind. Used only where a library's text is all it says, at the HTTP client's edge: a failed
// attempt then carries its kind as a value, and nothing above decides by its words.
FailureKind classify_failure(std::string_view text);

std::string diagnosis_text(const ReachReport& report);
std::string support_details(const ReachReport& report);
std::string host_of(const std::string& address);

// "directly, with the app's secure connection", "through the proxy {proxy}, with ...".
std::string describe_way(const ReachWay& way);

// Asks the secure port of the address in plain text what answers there: nothing when it
// cannot be reached or does not answer in HTTP.
std::optional<std::string> probe_plain(const std::string& address);
std::optional<std::string> probe_plain(const std::string& address, const platform::TcpLimits& limits);

// The plain answer made from the bytes the probe read (at most 16,384).
std::optional<std::string> plain_answer_from(std::string_view bytes);

inline constexpr std::size_t plain_probe_limit = 16'384;

}  // namespace shiftover::net
