/*
 * Turns a comma-separated list into a plan of deliberate faults and decides, request by request,
 * which of them to commit. parse_faults() builds the plan; decide() numbers the matching requests
 * and returns a delay, an error or a drop for the caller to carry out. key_spent() and
 * upload_firm() keep counts of their own and do not look at the path prefix. The counters are
 * shared between requests and change only under one mutex.
 */
#include "faults.h"

#include "util.h"

#include <sstream>

namespace zarvo {

const char *const fault_syntax =
    "  --faults LIST   commit faults on purpose (for tests); LIST is a comma-separated list of:\n"
    "                    seed=N           seed of the choices (default 1)\n"
    "                    delay=MS         delay every matching answer by MS milliseconds\n"
    "                    error=STATUS:P   answer STATUS (e.g. 503, 500, 429, 501) to a share P (0..1) of matching "
    "requests\n"
    "                    error=STATUSxN   answer STATUS to the first N matching requests, then answer normally\n"
    "                    drop=P | dropxN  cut the connection in the middle of the reply body (share P, or the first "
    "N)\n"
    "                    keyafter=N       every key stops being accepted (401) after N requests with it\n"
    "                    revoke=N         the firm's keys are revoked as the Nth document upload arrives (as\n"
    "                                     revoke-keys does): it and every later request with them get 401\n"
    "                    hold=FILE        matching requests wait, before any work, until FILE exists (at most\n"
    "                                     10 minutes): a test tells the server when to answer\n"
    "                    only=PREFIX      faults apply to paths starting with PREFIX (default /api/admin/)\n"
    "                  The work of a request whose reply is dropped is done; an error answer does no work.\n";

// Comparing `used` with the length rejects trailing text: "0.5x" is read as 0.5, but only 3 of 4
// characters were used. Text without a number makes stod throw, which also ends as false.
static bool parse_share(const std::string &text, double &share) {
    try {
        std::size_t used = 0;
        share = std::stod(text, &used);
        return used == text.size() && share >= 0 && share <= 1;
    } catch (...) {
        return false;
    }
}

// Empty items are skipped, so an empty text yields the default plan. A repeated setting overrides
// the earlier one, while error entries add up in the order given. `error` is written only when the
// result is empty.
std::optional<FaultPlan> parse_faults(const std::string &text, std::string &error) {
    FaultPlan plan;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item = trim(item);
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string name = eq == std::string::npos ? item : item.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        auto bad = [&]() -> std::optional<FaultPlan> {
            error = "bad fault \"" + item + "\"";
            return std::nullopt;
        };
        if (name == "seed") {
            auto v = parse_u64(value);
            if (!v) return bad();
            plan.seed = *v;
        } else if (name == "delay") {
            auto v = parse_u64(value);
            if (!v || *v > 600000) return bad();
            plan.delay_ms = static_cast<int>(*v);
        } else if (name == "error") {
            FaultPlan::Error e;
            auto colon = value.find(':'), x = value.find('x');
            // npos is the largest value, so min picks the separator that is present: "503:0.25"
            // and "503x2" both cut at 3 and leave "503". With neither, the whole value is read and
            // the entry is rejected further down.
            auto status = parse_u64(value.substr(0, std::min(colon, x)));
            if (!status || *status < 400 || *status > 599) return bad();
            e.status = static_cast<int>(*status);
            if (colon != std::string::npos) {
                if (!parse_share(value.substr(colon + 1), e.share)) return bad();
            } else if (x != std::string::npos) {
                auto n = parse_u64(value.substr(x + 1));
                if (!n) return bad();
                e.first = static_cast<std::int64_t>(*n);
            } else
                return bad();
            plan.errors.push_back(e);
        } else if (name == "drop") {
            if (!parse_share(value, plan.drop_share)) return bad();
        } else if (name.rfind("dropx", 0) == 0) {
            // This form has no "=", so the count sits in the name itself: "dropx3" gives "3" from
            // position 5.
            auto n = parse_u64(name.substr(5));
            if (!n) return bad();
            plan.drop_first = static_cast<std::int64_t>(*n);
        } else if (name == "keyafter") {
            auto n = parse_u64(value);
            // 0 is refused because key_spent() reads it as switched off.
            if (!n || *n == 0) return bad();
            plan.key_after = static_cast<std::int64_t>(*n);
        } else if (name == "hold") {
            if (value.empty()) return bad();
            plan.hold_until = value;
        } else if (name == "revoke") {
            auto n = parse_u64(value);
            if (!n || *n == 0) return bad();
            plan.revoke_at = static_cast<std::int64_t>(*n);
        } else if (name == "only") {
            plan.only = value;
        } else
            return bad();
    }
    return plan;
}

static std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double Faults::draw(std::uint64_t n, std::uint64_t salt) const {
    // The shift leaves 53 bits, as many as a double holds exactly, and dividing by 2 to the power
    // of 53 gives a value from 0 up to but not including 1. The same seed, number and salt give
    // the same draw, so a run can be repeated.
    return static_cast<double>(splitmix(plan_.seed * 1000003ull + n * 31ull + salt) >> 11) / 9007199254740992.0;
}

Faults::Decision Faults::decide(const std::string &path) {
    Decision d;
    // Requests outside the prefix return before the count, so they do not shift the draws of the
    // matching ones.
    if (path.rfind(plan_.only, 0) != 0) return d;
    std::lock_guard<std::mutex> g(mu_);
    std::uint64_t n = count_++;
    d.delay_ms = plan_.delay_ms;
    d.hold_until = plan_.hold_until;
    error_seen_.resize(plan_.errors.size());
    // One draw serves all shares, so they add up: with 503:0.2 and 500:0.3, a draw of 0.1 gives
    // 503, 0.4 gives 500, and 0.7 gives no error.
    double u = draw(n, 1);
    double acc = 0;
    for (std::size_t i = 0; i < plan_.errors.size() && d.status == 0; ++i) {
        const auto &e = plan_.errors[i];
        if (e.first > 0) {
            if (error_seen_[i] < e.first) {
                ++error_seen_[i];
                d.status = e.status;
            }
        } else {
            acc += e.share;
            if (u < acc) d.status = e.status;
        }
    }
    // A request gets an error or a drop, not both. Salt 2 keeps this draw apart from the one for
    // errors.
    if (d.status == 0) {
        if (drop_seen_ < plan_.drop_first) {
            ++drop_seen_;
            d.drop = true;
        } else if (plan_.drop_share > 0 && draw(n, 2) < plan_.drop_share)
            d.drop = true;
    }
    return d;
}

bool Faults::key_spent(const std::string &key) {
    if (plan_.key_after == 0) return false;
    std::lock_guard<std::mutex> g(mu_);
    // Counts first and compares after: with a limit of 2, the first two uses pass and the third is
    // spent. The map is keyed by the hash, not by the key's text.
    return ++key_uses_[sha256_hex(key)] > plan_.key_after;
}

std::optional<std::int64_t> Faults::upload_firm(const std::function<std::optional<std::int64_t>()> &find,
                                                const std::function<void(std::int64_t)> &revoke) {
    if (plan_.revoke_at == 0) return find();
    // Held across both callbacks, so an upload arriving at the same moment looks up its firm only
    // after the revocation is done. The callbacks must not call a method that takes this mutex.
    std::lock_guard<std::mutex> g(mu_);
    auto firm = find();
    // Uploads without a firm are not counted. The equality fires once, and the reset denies the
    // Nth upload itself.
    if (firm && ++uploads_ == plan_.revoke_at) {
        revoke(*firm);
        firm.reset();
    }
    return firm;
}

}  // namespace zarvo
