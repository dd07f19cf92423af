/*
 * Builds the server's HTML pages as plain strings, with no template engine or outside assets. Each
 * page function starts its own document, appends the shared style block and returns the whole
 * text, so callers only set the status and content type. Values passed in by callers go through
 * html_escape at the point where they are joined to the markup; the fixed texts are written as
 * HTML already.
 */
#include "page.h"

#include "store.h"

namespace zarvo {

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// a<b becomes a&lt;b. Both quote characters are covered, which lets the result stand inside a
// quoted attribute as well as in text. Bytes outside the five cases are copied, so UTF-8 sequences
// stay whole.
std::string html_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

static const char *style = R"(<style>
body{font-family:sans-serif;color:#1F2328;max-width:640px;margin:40px auto;padding:0 16px}
h1{font-size:22px}.muted{color:#5B636D}
.box{border:1px solid #D9DEE4;border-radius:6px;padding:16px;margin:16px 0}
code{font-size:18px;background:#F3F5F8;padding:2px 6px;border-radius:4px}
button{background:#0B5CAD;color:#fff;border:0;border-radius:6px;padding:8px 14px;font-size:15px;cursor:pointer}
</style>)";

std::string shiftover_page(const std::string &firm, const std::string &address, const std::string &code) {
    // One string for the copy button: the address, one space, then the grouped code.
    std::string both = address + " " + group_code(code);
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Shiftover · Firm Settings</title>";
    html += style;
    html += "</head><body><p class=\"muted\">Firm Settings › Shiftover · " + html_escape(firm) + "</p>";
    html += "<h1>Connect the Shiftover app</h1>";
    html +=
        "<p>Copy both into the Shiftover app on the computer that holds TaxDome Drive. The code works once, for 15 "
        "minutes.</p>";
    html += "<div class=\"box\"><p>ZARVO address<br><code id=\"address\">" + html_escape(address) + "</code></p>";
    html += "<p>Connection code<br><code id=\"code\">" + html_escape(group_code(code)) + "</code></p>";
    // The text sits in a quoted attribute and must be escaped; getAttribute gives the script the
    // decoded text back.
    html += "<button id=\"copy\" data-both=\"" + html_escape(both) +
            "\">Copy both</button> <span id=\"done\" class=\"muted\"></span></div>";
    html += "<p class=\"muted\">Reload this page for a new code.</p>";
    // Browsers offer navigator.clipboard only in secure contexts, and writeText can be refused, so
    // both cases fall back to a prompt holding the text.
    html += R"(<script>
document.getElementById('copy').addEventListener('click', function () {
  var text = this.getAttribute('data-both');
  var done = function () { document.getElementById('done').textContent = 'Copied.'; };
  if (navigator.clipboard) { navigator.clipboard.writeText(text).then(done, function () { window.prompt('Copy this:', text); }); }
  else { window.prompt('Copy this:', text); }
});
</script></body></html>)";
    return html;
}

std::string refused_page() {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Not allowed</title>";
    html += style;
    html +=
        "</head><body><h1>This page needs the link printed when ZARVO started</h1>"
        "<p class=\"muted\">Open the link with its token from the server's output; pages of this server are "
        "for the firm's administrator only.</p></body></html>";
    return html;
}

// Cells are written in the order given under four fixed headings, so the caller's column order
// matters. With no rows only the heading row appears.
std::string clients_page(const std::string &firm, const std::vector<std::vector<std::string>> &rows) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Clients · " + html_escape(firm) +
                       "</title>";
    html += style;
    html += "</head><body><p class=\"muted\">" + html_escape(firm) + "</p><h1>Clients</h1><div class=\"box\"><table>";
    html += "<tr><th align=left>#</th><th align=left>Name</th><th align=left>Email</th><th align=left>City</th></tr>";
    for (const auto &r : rows) {
        html += "<tr>";
        for (const auto &cell : r) html += "<td>" + html_escape(cell) + "</td>";
        html += "</tr>";
    }
    html += "</table></div></body></html>";
    return html;
}

}  // namespace zarvo
