// The plain-text probe's answer and everything made from it: the diagnosis, the details for
// support and the support e-mail's URL, for any bytes that came back and any error texts.
#include <algorithm>
#include <cctype>

#include "fuzz_support.h"
#include "net/config.h"
#include "net/diagnosis.h"
#include "net/support_mail.h"

namespace {

using namespace shiftover;

bool unreserved_or_escape(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%';
}

// "mailto:{support}?subject={encoded}&body={encoded}": one argument whatever the report held.
void check_mail_url(const std::string& url) {
    const std::string start = "mailto:" + std::string(support_address) + "?subject=";
    FUZZ_CHECK(url.starts_with(start));
    const auto body = url.find("&body=", start.size());
    FUZZ_CHECK(body != std::string::npos);
    for (std::size_t i = start.size(); i < url.size(); ++i) {
        if (i >= body && i < body + 6) continue;
        FUZZ_CHECK(unreserved_or_escape(url[i]));
        if (url[i] == '%')
            FUZZ_CHECK(i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(url[i + 2])));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::split_input(fuzz::as_text(data, size), '\0');
    const std::string& answer_bytes = parts.back();

    const auto plain = net::plain_answer_from(answer_bytes.substr(0, net::plain_probe_limit));
    if (plain) {
        FUZZ_CHECK(plain->starts_with("HTTP/"));
        FUZZ_CHECK(fuzz::valid_text(*plain));
        std::size_t lines = 1;
        for (const char c : *plain) lines += c == '\n';
        FUZZ_CHECK(lines <= 26);  // the first 25 lines and the title line
    }

    net::ReachReport report;
    report.address = parts.size() > 1 ? parts[0] : "https://zarvo.example.com";
    report.plain_answer = plain;
    report.proxies = {"http://user:secret@proxy.example:3128"};
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        const net::TlsChoice tls = i % 2 == 0 ? net::TlsChoice::AppTls : net::TlsChoice::SystemTls;
        std::optional<std::string> proxy;
        if (i % 3 == 0) proxy = "http://user:secret@proxy.example:3128";
        report.attempts.push_back({net::ReachWay{proxy, tls}, parts[i]});
        (void)net::classify_failure(parts[i]);
    }

    (void)net::host_of(report.address);
    const std::string diagnosis = net::diagnosis_text(report);
    FUZZ_CHECK(!diagnosis.empty());
    const std::string details = net::support_details(report);
    // The proxy's password is never part of what support is sent.
    const bool input_has_it = std::any_of(parts.begin(), parts.end(),
                                          [](const std::string& p) { return p.find("secret") != std::string::npos; });
    if (!input_has_it) FUZZ_CHECK(details.find("secret") == std::string::npos);
    check_mail_url(net::support_mail_url(report));
    return 0;
}
