#include "net/support_mail.h"

#include "net/config.h"
#include "net/diagnosis.h"
#include "net/text.h"
#include "platform/shell_open.h"

namespace shiftover::net {

std::string percent_encode(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string support_mail_url(const ReachReport& report) {
    const std::string subject = "Shiftover app cannot reach " + host_of(report.address);
    const std::string body =
        "Hello Tallowick Support,\n\nThe Shiftover app on our computer cannot reach our ZARVO. Here is what it "
        "found:\n\n" +
        support_details(report) + "\nThank you.\n";
    return "mailto:" + std::string(support_address) + "?subject=" + percent_encode(subject) +
           "&body=" + percent_encode(truncate_chars(body, 1800));
}

bool open_with_shell(const std::string& url) { return platform::open_url_with_shell(url); }

std::string no_email_program_message() {
    return "This computer has no email program set up. The details were copied: please paste them into an "
           "email to " +
           std::string(support_address) + ".";
}

EmailSupportResult email_support(const ReachReport& report, const UrlOpener& open) {
    EmailSupportResult result;
    if (open(support_mail_url(report))) {
        result.opened = true;
        return result;
    }
    // Unlike the e-mail body, the clipboard gets the details uncut.
    result.clipboard = support_details(report);
    result.page_message = no_email_program_message();
    return result;
}

}  // namespace shiftover::net
