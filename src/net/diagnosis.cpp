/*
 * Turns the outcome of a search that reached no server into a few plain sentences for the user and
 * a block of facts for support. Raw library texts are sorted by words into failure kinds and
 * certificate faults, while a plain-text probe of the secure port records what answers there
 * without TLS. The user's text weighs the kinds of the attempts together with that probe answer;
 * the support block lists both as they came, with proxy logins masked where it prints a proxy.
 * Nothing here keeps state between calls: what the texts are made from arrives in the report.
 */
#include "net/diagnosis.h"

#include <vector>

#include "net/config.h"
#include "net/proxies.h"
#include "net/reach.h"
#include "net/text.h"
#include "platform/environment.h"
#include "platform/text_encoding.h"

namespace shiftover::net {
namespace {

// Matches case exactly. The sorting functions lower their text first, so each word they pass,
// way_unavailable_words included, has to be written in lower case or it can never match.
bool has(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

const char* tls_words(TlsChoice tls) {
    return tls == TlsChoice::AppTls ? "the app's secure connection" : "the system's secure connection";
}

// The port of an address's authority: the decimal number after its last ":" when there is
// one from 0 to 65535, else 443.
std::uint16_t port_of(const std::string& address) {
    const auto scheme_end = address.find("://");
    std::string authority = scheme_end == std::string::npos ? address : address.substr(scheme_end + 3);
    if (const auto slash = authority.find('/'); slash != std::string::npos) authority.resize(slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) return 443;
    const std::string digits = authority.substr(colon + 1);
    // At most five digits reach std::stoul, so it cannot throw or overflow. "host:8443" gives
    // 8443; "host:99999" passes this check but fails the range check below and gives 443.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 443;
    const unsigned long value = std::stoul(digits);
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 443;
}

}  // namespace

const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::HostNotFound: return "HostNotFound";
        case FailureKind::ConnectionFailed: return "ConnectionFailed";
        case FailureKind::TlsBroken: return "TlsBroken";
        case FailureKind::CertificateRejected: return "CertificateRejected";
        case FailureKind::ProxyFailed: return "ProxyFailed";
        case FailureKind::OtherFailure: return "OtherFailure";
        case FailureKind::WayUnavailable: return "WayUnavailable";
    }
    // Reached only by a value that is none of the enumerators, since the switch returns for each
    // of them.
    return "OtherFailure";
}

// The first match wins, so the order of the tests is part of the result. "Proxy CONNECT aborted,
// connection reset" holds "proxy", "connection" and "reset", and counts as ProxyFailed because the
// proxy test comes before the connection test. New words belong above any broader word that could
// also occur in the same text.
FailureKind classify_failure(std::string_view raw) {
    const std::string t = ascii_lower(raw);
    // Comes first because the rest of such a text may hold words such as "certificate" or
    // "connection", which would otherwise sort an attempt that was never made as a real failure.
    if (has(t, way_unavailable_words)) return FailureKind::WayUnavailable;
    if (has(t, "invalidcontenttype") || has(t, "corrupt message") || has(t, "wrong version number"))
        return FailureKind::TlsBroken;
    if (has(t, "http request") && has(t, "https")) return FailureKind::TlsBroken;
    if (has(t, "certificate") || has(t, "unknownissuer")) return FailureKind::CertificateRejected;
    if (has(t, "cert") && has(t, "verif")) return FailureKind::CertificateRejected;
    if (has(t, "proxy")) return FailureKind::ProxyFailed;
    if (has(t, "host not found") || has(t, "dns") || has(t, "failed to lookup") || has(t, "no such host") ||
        has(t, "name or service not known"))
        return FailureKind::HostNotFound;
    if (has(t, "timed out") || has(t, "timeout") || has(t, "refused") || has(t, "reset") || has(t, "unreachable") ||
        has(t, "connection"))
        return FailureKind::ConnectionFailed;
    return FailureKind::OtherFailure;
}

// Refines a text that classify_failure has already sorted as a rejected certificate. "unable to
// get local issuer certificate" gives incomplete_chain; a text with none of the known phrases
// gives unknown, which the diagnosis treats as no evidence rather than as a fault.
CertificateFault certificate_fault(std::string_view raw) {
    const std::string t = ascii_lower(raw);
    // OpenSSL, GnuTLS and Schannel each word these their own way.
    if (has(t, "does not match target host name") || has(t, "no alternative certificate subject name") ||
        has(t, "principal name is incorrect") || has(t, "sec_e_wrong_principal") || has(t, "cert_e_cn_no_match"))
        return CertificateFault::other_name;
    if (has(t, "certificate has expired") || has(t, "expiration date has passed") || has(t, "sec_e_cert_expired") ||
        has(t, "cert_e_expired"))
        return CertificateFault::expired;
    if (has(t, "unable to get local issuer certificate") || has(t, "unable to verify the first certificate") ||
        has(t, "cert_e_chaining") || has(t, "chain could not be built"))
        return CertificateFault::incomplete_chain;
    return CertificateFault::unknown;
}

bool refuses_plain_http(std::string_view plain_answer) {
    const std::string t = ascii_lower(plain_answer);
    if (!t.starts_with("http/")) return false;
    const auto status_at = t.find(' ');
    // Needs a status of the 4xx class: in "http/1.1 400 bad request" the character after the first
    // space is "4". If the space ends the text, the comparison sees an empty string and fails
    // without reading past the end.
    if (status_at == std::string::npos || t.compare(status_at + 1, 1, "4") != 0) return false;
    return has(t, "plain http request was sent to https port") ||
           has(t, "speaking plain http to an ssl-enabled server port") || has(t, "http request to an https server");
}

std::string host_of(const std::string& address) {
    const auto scheme_end = address.find("://");
    const std::string rest = scheme_end == std::string::npos ? address : address.substr(scheme_end + 3);
    // Cuts at the first ":" or "/", so "host:8443/app" gives "host". With neither present,
    // find_first_of returns npos and substr keeps the whole rest.
    return rest.substr(0, rest.find_first_of(":/"));
}

std::string describe_way(const ReachWay& way) {
    if (!way.proxy) return std::string("directly, with ") + tls_words(way.tls);
    return "through the proxy " + redact_proxy(*way.proxy) + ", with " + tls_words(way.tls);
}

// Keeps the first 25 lines at most, blank ones included, and adds the page title when it lies
// further down. Bytes that do not begin with "HTTP/" give nothing, so a TLS alert or another
// protocol's greeting is not reported as an answer.
std::optional<std::string> plain_answer_from(std::string_view bytes) {
    const std::string text = platform::utf8_from_bytes(bytes);
    if (!text.starts_with("HTTP/")) return std::nullopt;

    // Returns the line without its line ending, along with the index of the "\n", or the text's
    // size when the last line has none. The caller goes on at end + 1, which may lie one past the
    // size; the loop condition stops there before line_at is called again.
    const auto line_at = [&](std::size_t from) {
        auto end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::pair{line, end};
    };
    std::string head;
    std::size_t pos = 0;
    for (int n = 0; n < 25 && pos < text.size(); ++n) {
        auto [line, end] = line_at(pos);
        if (n > 0) head += "\n";
        head += line;
        pos = end + 1;
    }
    // The added line runs from the tag to the end of its line, not from the line's start. It is
    // left out when the head already contains it, so a short page does not show its title twice.
    if (const auto title = ifind_ascii(text, "<title>"); title != std::string::npos) {
        const std::string title_line = line_at(title).first;
        if (head.find(title_line) == std::string::npos) return head + "\n" + title_line;
    }
    return head;
}

std::optional<std::string> probe_plain(const std::string& address, const platform::TcpLimits& limits) {
    const std::string host = host_of(address);
    if (host.empty()) return std::nullopt;
    // "Connection: close" asks the server to end the connection after this one answer instead of
    // holding it open for another request.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host +
                                "\r\nUser-Agent: Tallowick-Shiftover\r\nConnection: close\r\n\r\n";
    const auto bytes = platform::tcp_exchange(host, port_of(address), request, plain_probe_limit, limits);
    if (!bytes) return std::nullopt;
    return plain_answer_from(*bytes);
}

std::optional<std::string> probe_plain(const std::string& address) {
    return probe_plain(address, platform::TcpLimits{});
}

namespace {

// The fault of the server's own certificate, when the attempts and the probe show it: the
// attempts that give a reason all give the same one, nothing answered the handshake in
// plain text, and what the probe found is the address's own TLS server (or nothing, for a
// fault that security software in between does not cause: its certificates are made for
// the right name, and are new).
std::optional<CertificateFault> servers_certificate_fault(const ReachReport& report,
                                                          const std::vector<FailureKind>& kinds) {
    std::optional<CertificateFault> fault;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // A single attempt answered by something that is not TLS is enough to drop the whole
        // finding: something in between may then have caused the certificate errors too. The index
        // i is shared with report.attempts, so kinds must be the full list, in the same order.
        if (kinds[i] == FailureKind::TlsBroken) return std::nullopt;
        if (kinds[i] != FailureKind::CertificateRejected) continue;
        const CertificateFault f = certificate_fault(report.attempts[i].error.value_or(""));
        if (f == CertificateFault::unknown) continue;
        // Two different known faults cancel each other. With expired, unknown, expired the result
        // is still expired; with expired, other_name there is none.
        if (fault && *fault != f) return std::nullopt;
        fault = f;
    }
    if (!fault) return std::nullopt;
    const bool tls_front = report.plain_answer && refuses_plain_http(*report.plain_answer);
    // An incomplete chain needs positive proof from the probe, because software that intercepts
    // TLS with its own issuer produces the same error. The other faults also stand when the probe
    // got no answer, and fall only when it got one that is not a TLS server's refusal.
    if (*fault == CertificateFault::incomplete_chain) {
        if (!tls_front) return std::nullopt;
    } else if (report.plain_answer && !tls_front) {
        return std::nullopt;
    }
    return fault;
}

std::string certificate_fault_sentence(CertificateFault fault, const std::string& host) {
    switch (fault) {
        case CertificateFault::incomplete_chain:
            return "The ZARVO server at " + host +
                   " sends its certificate without the intermediate certificate that shows who issued it. Web "
                   "browsers often fill the gap themselves; other programs, this app among them, cannot.";
        case CertificateFault::other_name:
            return "The ZARVO server at " + host + " answers with a certificate made out for another name.";
        case CertificateFault::expired: return "The certificate of the ZARVO server at " + host + " has expired.";
        case CertificateFault::unknown: break;
    }
    return {};
}

}  // namespace

std::string diagnosis_text(const ReachReport& report) {
    const std::string host = host_of(report.address);
    const std::string ways = "The app tried all " + std::to_string(report.attempts.size()) +
                             " ways this computer offers.";
    // Holds one kind for each attempt, unavailable ways included, so its positions match
    // report.attempts for servers_certificate_fault. The filtered copy below loses that match and
    // serves only all and any.
    std::vector<FailureKind> kinds;
    for (const auto& a : report.attempts) kinds.push_back(a.kind);
    // A way that could not be tried at all tells nothing about the address or the network.
    std::vector<FailureKind> tried;
    for (auto k : kinds)
        if (k != FailureKind::WayUnavailable) tried.push_back(k);

    const auto all = [&](FailureKind k) {
        for (auto x : tried)
            if (x != k) return false;
        return true;
    };
    const auto any = [&](FailureKind k) {
        for (auto x : tried)
            if (x == k) return true;
        return false;
    };

    std::string text;
    // The emptiness test matters because all is true for an empty list: if no way could be tried,
    // the text would otherwise blame the address. That case ends in the last, general branch.
    if (!tried.empty() && all(FailureKind::HostNotFound)) {
        text = "This computer could not find " + host +
               ". Please check the ZARVO address: it is the address you open ZARVO at in your web browser.";
    } else if (const auto fault = servers_certificate_fault(report, kinds)) {
        text = certificate_fault_sentence(*fault, host) +
               " This is for whoever runs your ZARVO to put right on the server. " + ways;
    } else if (any(FailureKind::TlsBroken) || any(FailureKind::CertificateRejected)) {
        text =
            "Something on this computer or on your office network stopped the Shiftover app before it "
            "reached your ZARVO, although your web browser reaches it. This is usually security software "
            "or an internet filter that allows only web browsers. " +
            ways;
    } else {
        text = "The Shiftover app could not reach " + host + ". " + ways +
               " If your web browser opens ZARVO on this computer, something on this computer or network is "
               "stopping other programs.";
    }
    // The address's own TLS server refusing plain text is not something else answering.
    if (report.plain_answer && !refuses_plain_http(*report.plain_answer)) {
        if (const auto what = describe_answer(*report.plain_answer)) text += " What answered instead: " + *what + ".";
    }
    text +=
        " You do not need to change anything yourself: click \"Email Tallowick Support\", and we will take "
        "care of it with you.";
    return text;
}

// Each proxy passes through redact_proxy, here or inside describe_way, because this text is meant
// to leave the computer. The address, the error texts and the plain answer go in unchanged.
std::string support_details(const ReachReport& report) {
    std::string proxies;
    for (const auto& p : report.proxies) proxies += (proxies.empty() ? "" : ", ") + redact_proxy(p);
    std::string out;
    out += "Tallowick Shiftover app " + std::string(app_version) + " on " + std::string(platform::os_name()) + "\n";
    out += "ZARVO address: " + report.address + "\n";
    out += "Proxies from this computer's settings: " + (proxies.empty() ? std::string("none") : proxies) + "\n";
    out += "Tried:\n";
    for (const auto& a : report.attempts) out += "- " + describe_way(a.way) + ": " + a.error.value_or("") + "\n";
    if (report.plain_answer)
        out += "Plain-text answer on the secure port:\n" + *report.plain_answer + "\n";
    else
        out += "Plain-text answer on the secure port: none\n";
    return out;
}

}  // namespace shiftover::net
