/*
 * Connects HTTP requests to Store and Moves. A request first passes the pre-routing step, which
 * clears the thread's state, applies injected faults and refuses oversized bodies by their
 * headers. Its handler then checks the app key or page token, parses the input and sends the
 * Answer that Moves returns. Large bodies are streamed to a temporary file before Moves sees them.
 * The post-routing step and the logger finish the work through thread-local variables, so these
 * stages depend on running on one thread for one request.
 */
#include "routes.h"

#include "page.h"
#include "util.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace zarvo {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

// Set by the pre-routing step of a request and read by its handler and after it, on the same thread.
thread_local bool drop_this_reply = false;
// An error to answer instead of doing the work; for a request with a body, once the body has been read,
// so that the client is not cut off while it is still sending.
thread_local int pending_fault = 0;
// An answer to an upload the server took in ("stored", "have", ...), noted once it has been
// written out whole.
struct UploadAnswer {
    std::int64_t firm = 0, id = 0;
    // The key here is the selector from asking_key, not the full app key.
    std::string key, path, sha256;
    // True only when the answer's state was "stored"; other answers with status 200 are noted with
    // false.
    bool stored = false;
};
thread_local std::optional<UploadAnswer> upload_answer;

// The pattern admits a minus sign and any number of digits, so such paths still reach a handler,
// which answers about the id itself instead of reporting an unknown request.
const std::string id_part = "(-?[0-9]+)";
// Built from id_part, which must stay defined above it because both are initialised in order of
// definition. The shiftover id is capture group 1 in each route made from it; a further id in the
// path becomes group 2.
const std::string shiftover_path = "/api/admin/shiftover/" + id_part;

// These four patterns only choose body limits and the upload fault hook. They accept any text in
// the id's place, so a malformed id still gets its route's limit before routing rejects the path.
const std::regex listing_route("^/api/admin/shiftover/[^/]+/app/listing$");
const std::regex list_file_route("^/api/admin/shiftover/[^/]+/files$");
const std::regex document_route("^/api/admin/shiftover/[^/]+/app/file$");
const std::regex check_route("^/api/admin/shiftover/[^/]+/app/check$");

// The false argument turns off exceptions, so bad JSON yields a discarded value and then nullopt.
// Any valid JSON passes, also a bare number or an array; callers that need an object must check
// for it.
std::optional<json> parse_json(const std::string &body) {
    json v = json::parse(body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// Streams a request body into a file, counting and hashing it; false when it broke off or passed the cap.
struct Streamed {
    bool ok = false;
    bool too_large = false;
    std::uint64_t size = 0;
    std::string sha256;
};

// The file is created or emptied first, then filled chunk by chunk as the body arrives, so memory
// use does not grow with the body. The caller owns the file afterwards and must remove it on
// failure, since a broken transfer leaves a partial one behind.
Streamed stream_to(const httplib::ContentReader &reader, const fs::path &file, std::uint64_t cap, bool hash) {
    Streamed s;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return s;
    Sha256 h;
    bool ok = reader([&](const char *data, std::size_t n) {
        // The chunk is counted before the check and written after it, so the file never exceeds
        // the cap. With a cap of 100, chunks of 60 and 40 are accepted; one more byte makes the
        // size 101, sets too_large and stops the reader.
        s.size += n;
        if (s.size > cap) {
            s.too_large = true;
            return false;
        }
        if (hash) h.update(data, n);
        out.write(data, static_cast<std::streamsize>(n));
        // A failed write, such as on a full disk, stops the transfer at this chunk.
        return static_cast<bool>(out);
    });
    // Closing flushes the last buffered bytes, so the stream's state is checked only after it; a
    // write that fails at this point also makes ok false.
    out.close();
    s.ok = ok && !s.too_large && static_cast<bool>(out);
    // The digest is computed even for a broken transfer, when it covers just the chunks written;
    // use it only if ok is true.
    if (hash) s.sha256 = h.hex_digest();
    return s;
}

}  // namespace

// A null faults pointer means no fault injection, and each use of faults_ tests for it. Moves gets
// the document limit too, the same one that caps the streamed upload.
Routes::Routes(Store &store, Limits limits, std::unique_ptr<Faults> faults, std::string admin_token)
    : store_(store),
      limits_(limits),
      moves_(store, limits.document),
      faults_(std::move(faults)),
      admin_token_(std::move(admin_token)) {}

void Routes::send(Response &res, const Answer &a) {
    res.status = a.status;
    // The replace handler turns invalid UTF-8 into replacement characters. With the default strict
    // handler dump would throw, and the client would lose the real answer.
    res.set_content(a.body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

static std::string fault_detail(int status) {
    return "ZARVO is busy (fault " + std::to_string(status) + " on purpose). Try again.";
}

// Clears pending_fault once it has answered, so a fault is reported once per request. Streaming
// handlers must call this with their reader before authorise, whose own call passes null and would
// leave the body unread. After a fault was answered here the body has been consumed, so those
// handlers return without asking for the connection to close.
bool Routes::answered_fault(Response &res, const httplib::ContentReader *unread) {
    if (pending_fault == 0) return false;
    if (unread) (*unread)([](const char *, std::size_t) { return true; });  // read and dropped
    send(res, fail(pending_fault, fault_detail(pending_fault)));
    pending_fault = 0;
    return true;
}

static std::string bearer_key(const Request &req) {
    std::string h = req.get_header_value("Authorization");
    // The scheme is compared without regard to case, and "Bearer " is seven characters long. A
    // header with nothing after the scheme, or with another scheme, gives an empty key, which
    // authorise treats as no key.
    return h.size() > 7 && ascii_lower(h.substr(0, 7)) == "bearer " ? trim(h.substr(7)) : std::string();
}

// Which app key asks, without its secret: the selector of "zk1.{selector}.{secret}".
static std::string asking_key(const Request &req) {
    const std::string key = bearer_key(req);
    // "zk1." takes 4 characters and the selector the next 16, so the length test also keeps substr
    // within range. Nothing is verified here; handlers call it after authorise has accepted the
    // key.
    return key.size() > 20 ? key.substr(4, 16) : std::string();
}

// Returns the firm the key belongs to, or nullopt after it has already written an answer to res.
// On nullopt a handler must return without sending anything more.
std::optional<std::int64_t> Routes::authorise(const Request &req, Response &res) {
    if (answered_fault(res, nullptr)) return std::nullopt;
    const std::string key = bearer_key(req);
    // Kept as a callable so that the fault hook for uploads can decide when the lookup happens
    // relative to a revocation.
    auto find = [&]() -> std::optional<std::int64_t> {
        if (key.empty()) return std::nullopt;
        return store_.firm_of_key(key);
    };
    std::optional<std::int64_t> firm;
    // Only document uploads with faults turned on take this branch. The second callback deletes
    // all app keys of the firm, not just the one that asks.
    if (faults_ && req.method == "POST" && std::regex_match(req.path, document_route))
        firm = faults_->upload_firm(find, [&](std::int64_t id) { store_.revoke_keys(id); });
    else
        firm = find();
    // A key the fault plan counts as spent is answered like one that was revoked, although its row
    // may still be in the store.
    if (firm && faults_ && faults_->key_spent(key)) firm.reset();
    if (!firm) {
        res.set_header("WWW-Authenticate", "Bearer");
        // The text separates a request without a key from one whose key was refused, because only
        // the second app was connected before.
        send(res, fail(401, key.empty() ? "This request needs the app's key. Connect the app with a code from Firm "
                                          "Settings, then Shiftover."
                                        : "ZARVO does not accept this app's key any more. Connect the app again with a "
                                          "new code from Firm Settings, then Shiftover."));
    }
    return firm;
}

// Judges a request by method, path and headers alone, so it can run before any body byte is read.
// It returns the refusal to send, or nullopt to go on.
std::optional<Answer> Routes::body_refusal(const Request &req) const {
    if (req.method != "POST" && req.method != "PUT" && req.method != "DELETE" && req.method != "PATCH")
        return std::nullopt;
    bool streamed = false;
    // Routes not matched below take the JSON limit. At the default of 1,048,576 bytes a declared
    // length of exactly that passes, and one byte more is refused with 413.
    std::uint64_t cap = limits_.json_body;
    if (std::regex_match(req.path, listing_route))
        cap = limits_.listing_body, streamed = true;
    else if (req.method == "POST" && std::regex_match(req.path, list_file_route))
        cap = limits_.list_file, streamed = true;
    else if (req.method == "POST" && std::regex_match(req.path, document_route))
        cap = limits_.document, streamed = true;
    else if (std::regex_match(req.path, check_route))
        cap = limits_.check_body;
    bool has_length = req.has_header("Content-Length");
    // A missing length counts as 0, while a header that does not parse gives nullopt and a 400.
    auto length = has_length ? parse_u64(req.get_header_value("Content-Length")) : std::optional<std::uint64_t>(0);
    bool chunked = ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
    if (has_length && !length) return fail(400, "The request's length is not a number.");
    // Without a declared length the cap cannot be checked here. The three streamed routes may
    // still send chunks, because stream_to enforces the cap as they arrive.
    if (chunked && !streamed) return fail(411, "This request needs its length given up front.");
    if (length && *length > cap)
        return fail(413, "This request is too large: at most " + std::to_string(cap) + " bytes are accepted here.");
    return std::nullopt;
}

void Routes::mount(httplib::Server &svr) {
    // The largest body any route takes; each route's own limit is checked before its body is read.
    svr.set_payload_max_length(
        std::max({limits_.listing_body, limits_.list_file, limits_.document, limits_.check_body}));
    // The timeouts apply to waiting on the socket for a single read or write, not to the whole
    // transfer, so a large upload may take longer than 120 seconds while bytes keep coming.
    svr.set_read_timeout(std::chrono::seconds(120));
    svr.set_write_timeout(std::chrono::seconds(120));
    // A client sending many documents keeps its connections, as with any web server,
    // instead of opening a new one (and shaking hands again) every five requests.
    svr.set_keep_alive_max_count(1000);
    // Answers go out as soon as they are written: over TLS an answer is several small
    // writes, and waiting for the peer's delayed acknowledgement costs 40 ms a request.
    svr.set_tcp_nodelay(true);

    svr.set_pre_routing_handler([this, &svr](const Request &req, Response &res) {
        // Server threads handle many requests in turn and thread-local values outlive each one.
        // Without these resets a fault or upload note left by one request could affect the next.
        drop_this_reply = false;
        pending_fault = 0;
        upload_answer.reset();
        if (faults_) {
            auto d = faults_->decide(req.path);
            if (d.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.delay_ms));
            if (!d.hold_until.empty()) {
                // A held request waits for the file to appear, looking every 20 ms, for at most 10
                // minutes. The steady clock keeps that limit independent of changes to the system
                // time.
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
                std::error_code ec;
                // A server told to stop lets its held requests go, so that it ends at once.
                while (!fs::exists(d.hold_until, ec) && std::chrono::steady_clock::now() < give_up && svr.is_running())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // An explicit length of 0 counts as no body; otherwise either header announces one.
            bool has_body = req.get_header_value("Content-Length", 0) != std::string("0") &&
                            (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"));
            // With no body to wait for, the fault is answered at once. This returns before
            // drop_this_reply is set, so the answer goes out whole even if the decision also asked
            // for a drop.
            if (d.status != 0 && !has_body) {
                send(res, fail(d.status, fault_detail(d.status)));
                return httplib::Server::HandlerResponse::Handled;
            }
            // From here the fault waits for answered_fault, called by the handler directly or
            // through authorise.
            pending_fault = d.status;
            drop_this_reply = d.drop;
        }
        // Runs after the fault decision, so a refused request may also have been delayed or held.
        auto refuse = body_refusal(req);
        if (!refuse) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Connection", "close");  // the unread body cannot be skipped safely
        send(res, *refuse);
        return httplib::Server::HandlerResponse::Handled;
    });

    // A client that waits for "100 Continue" before a large body learns of a refusal without sending it.
    svr.set_expect_100_continue_handler([this](const Request &req, Response &res) {
        auto refuse = body_refusal(req);
        // 100 tells the client to send the body. The pre-routing step makes the same check for the
        // request; repeating it changes nothing, since body_refusal only reads the headers and
        // limits.
        if (!refuse) return 100;
        res.set_header("Connection", "close");
        send(res, *refuse);
        return refuse->status;
    });

    svr.set_post_routing_handler([](const Request &, Response &res) {
        if (!drop_this_reply) return;
        drop_this_reply = false;
        // Without this reset the logger would report the stored answer as delivered, and later
        // uploads of the same document would be counted on that basis.
        upload_answer.reset();  // the client never reads it
        // The head promises the whole body; only half of it is written before the connection closes.
        res.set_header("Content-Length", std::to_string(res.body.size()));
        res.set_header("Connection", "close");
        res.body.resize(res.body.size() / 2);
    });

    // Called once an answer has been written to the connection.
    svr.set_logger([this](const Request &, const Response &) {
        if (!upload_answer) return;
        // The note is moved out and cleared before Moves is called, so it is reported once even if
        // that call throws.
        const UploadAnswer a = std::move(*upload_answer);
        upload_answer.reset();
        moves_.upload_answer_sent(a.firm, a.id, a.key, a.path, a.sha256, a.stored);
    });

    svr.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request &req, Response &res) {
        // The server calls this for error statuses, including those the handlers set themselves. A
        // body that is already there holds the specific message and is kept; only bare errors,
        // such as an unmatched path, get the general text.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string detail = res.status == 404
                                 ? "ZARVO does not know the request " + req.method + " " + utf8_from_bytes(req.path) +
                                       "."
                                 : "ZARVO could not handle this request (" + std::to_string(res.status) + ").";
        send(res, fail(res.status, detail));
        return httplib::Server::HandlerResponse::Handled;
    }));

    // Answers in the same JSON form as other errors, without passing on the exception's own text.
    svr.set_exception_handler([this](const Request &, Response &res, std::exception_ptr) {
        send(res, fail(500, "ZARVO had an internal error with this request. Try again."));
    });

    svr.Get("/api/version", [this](const Request &, Response &res) {
        if (!answered_fault(res, nullptr)) send(res, Answer{200, json{{"version", server_version}}});
    });

    // The one app route that changes data without a key: the connection code takes its place, and
    // a successful answer carries the new key.
    svr.Post("/api/shiftover-app/connect", [this](const Request &req, Response &res) {
        if (answered_fault(res, nullptr)) return;
        auto body = parse_json(req.body);
        if (!body || !body->is_object() || !body->contains("code") || !(*body)["code"].is_string())
            return send(res, fail(400, "The connect request needs {\"code\": ..., \"computer\": ...}."));
        // Checked before value() is used below, because that call throws when the member exists
        // with another type. A missing "computer" is allowed and becomes an empty text.
        if (body->contains("computer") && !(*body)["computer"].is_string())
            return send(res, fail(400, "\"computer\" must be a text."));
        // Normalising brings typed forms such as lower case or missing dashes to the one form
        // whose hash was stored. Malformed text ends here with 400 and never reaches the database.
        auto code = normalise_code((*body)["code"].get<std::string>());
        if (!code)
            return send(
                res,
                fail(400,
                     "This is not a connection code. A code has 16 letters and digits, like ABCD-EFGH-2345-JKLM."));
        // The limit is 200 bytes, not characters, so the cut can fall inside a multi-byte
        // character; the conversion to UTF-8 therefore comes after it.
        std::string computer = utf8_from_bytes(body->value("computer", std::string()).substr(0, 200));
        Redeemed r = store_.redeem_code(*code, computer, now_ms());
        switch (r.state) {
            case CodeState::accepted:
                return send(res, Answer{200, json{{"key", r.key}, {"firm", r.firm.name}, {"person", r.firm.person}}});
            case CodeState::used:
                return send(res, fail(403,
                                      "This connection code was used already: each code works once. In ZARVO, open "
                                      "Firm Settings, then Shiftover, for a new code."));
            case CodeState::expired:
                return send(res, fail(403,
                                      "This connection code has expired: a code works for 15 minutes. In ZARVO, open "
                                      "Firm Settings, then Shiftover, for a new code."));
            case CodeState::unknown: break;
        }
        // Reached only through the unknown state, since the other cases return.
        send(res, fail(403,
                       "ZARVO does not know this connection code. Check it, or get a new one from Firm Settings, then "
                       "Shiftover."));
    });

    // The web pages need the token printed at start.
    auto page_allowed = [this](const Request &req, Response &res) {
        // The token comes from the query string. A query that cannot be parsed is treated like one
        // without a token.
        auto q = parse_query(req.target);
        std::string token = q && q->count("token") ? q->at("token") : std::string();
        // Hashing both sides first gives same_secret two texts of equal length, whatever length
        // the caller's token has.
        if (same_secret(sha256_hex(token), sha256_hex(admin_token_))) return true;
        res.status = 401;
        res.set_content(refused_page(), "text/html; charset=utf-8");
        return false;
    };
    svr.Get("/dev-tools", [this, page_allowed](const Request &req, Response &res) {
        // In demo mode the test ends at demo_, so page_allowed is not called and writes no
        // refusal.
        if (!demo_ && !page_allowed(req, res)) return;
        auto firm = store_.first_firm();
        std::vector<std::vector<std::string>> rows;
        // Without a firm the page is still served, with an empty name and no rows.
        if (firm)
            store_.locked([&](SQLite::Database &db) {
                SQLite::Statement q(db,
                                    "SELECT id, name, email, city FROM clients WHERE firm_id = ? ORDER BY name_key");
                q.bind(1, firm->id);
                while (q.executeStep())
                    rows.push_back({std::to_string(q.getColumn(0).getInt64()), q.getColumn(1).getString(),
                                    q.getColumn(2).getString(), q.getColumn(3).getString()});
            });
        res.set_content(clients_page(firm ? firm->name : std::string(), rows), "text/html; charset=utf-8");
    });

    // Loading this page has a side effect: each successful GET stores a new code for the first
    // firm. The token is checked before that, so a refused visitor creates none.
    svr.Get("/settings/shiftover", [this, page_allowed](const Request &req, Response &res) {
        if (!page_allowed(req, res)) return;
        auto firm = store_.first_firm();
        if (!firm) {
            res.status = 404;
            res.set_content(refused_page(), "text/html; charset=utf-8");
            return;
        }
        std::string code = store_.issue_code(firm->id, now_ms());
        // Keeps browsers from showing a stored copy, whose code may be used or expired by then.
        res.set_header("Cache-Control", "no-store");
        res.set_content(shiftover_page(firm->name, address_, code), "text/html; charset=utf-8");
    });

    // Parses the shiftover id of a matched path; a number out of range is an unknown shiftover.
    auto with_id = [this](const Request &req, Response &res, auto &&fn) {
        // The key is checked before the id, so a caller without one learns nothing about ids. The
        // callback runs only when both are good; otherwise the answer is already in res.
        auto firm = authorise(req, res);
        if (!firm) return;
        auto id = parse_i64(req.matches[1].str());
        if (!id) return send(res, fail(404, "There is no shiftover " + req.matches[1].str() + " in this firm."));
        fn(*firm, *id);
    };
    // Sends the 400 itself when parsing fails, so callers just return on nullopt. The shape of the
    // value is left to the code that receives it.
    auto json_body = [this](const Request &req, Response &res) -> std::optional<json> {
        auto body = parse_json(req.body);
        if (!body) send(res, fail(400, "The request's body is not valid JSON."));
        return body;
    };

    svr.Get("/api/admin/shiftover", [this](const Request &req, Response &res) {
        if (auto firm = authorise(req, res)) send(res, moves_.list_shiftovers(*firm));
    });
    svr.Post("/api/admin/shiftover", [this, json_body](const Request &req, Response &res) {
        auto firm = authorise(req, res);
        if (!firm) return;
        if (auto body = json_body(req, res)) send(res, moves_.create_shiftover(*firm, *body));
    });
    svr.Get(shiftover_path, [this, with_id](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) { send(res, moves_.get_shiftover(firm, id)); });
    });
    svr.Delete(shiftover_path, [this, with_id](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) { send(res, moves_.delete_shiftover(firm, id)); });
    });

    svr.Post(shiftover_path + "/files",
             [this, with_id](const Request &req, Response &res, const httplib::ContentReader &reader) {
                 // Set just before the reader is used. Each earlier return leaves the body on the
                 // connection, where its bytes would be taken for the next request, so the
                 // connection is closed at the end in that case.
                 bool consumed = false;
                 if (answered_fault(res, &reader)) return;
                 with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
                     auto q = parse_query(req.target);
                     if (!q) return send(res, fail(400, "The query holds a broken percent escape."));
                     std::string name = q->count("name") ? q->at("name") : std::string();
                     auto parsed = q->count("size") ? parse_u64(q->at("size")) : std::nullopt;
                     // The 0 is only a placeholder for a missing or bad size, which is refused
                     // below before size is compared with anything.
                     const std::uint64_t size = parsed.value_or(0);
                     // The name is only a label: it never becomes a path on the server.
                     if (name.empty() || name.size() > 255 || !is_valid_utf8(name) ||
                         name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                         name.find('\0') != std::string::npos || name == "." || name == "..")
                         return send(res, fail(400, "\"name\" must be a plain file name."));
                     if (!parsed) return send(res, fail(400, "\"size\" must be the list file's length in bytes."));
                     if (size > limits_.list_file) return send(res, fail(413, "This list file is too large."));
                     // The shiftover is checked before the body is accepted, so an unknown id
                     // costs no disk space.
                     if (auto e = moves_.known(firm, id)) return send(res, *e);
                     fs::path tmp = store_.temp_path("list");
                     consumed = true;
                     Streamed s = stream_to(reader, tmp, limits_.list_file, false);
                     std::error_code ec;
                     // The streamed length must equal the one in the query. If size says 1000 and
                     // 900 bytes arrive, the file is removed and the answer names both numbers,
                     // even though the transfer itself ended normally.
                     if (!s.ok || s.size != size) {
                         fs::remove(tmp, ec);
                         if (s.too_large) return send(res, fail(413, "This list file is too large."));
                         return send(res, fail(400, "The list file arrived with " + std::to_string(s.size) +
                                                        " bytes instead of " + std::to_string(size) +
                                                        ". Nothing was kept; add it again."));
                     }
                     // From here the temporary file is left to Moves; this handler does not remove
                     // it, unlike the listing route.
                     send(res, moves_.add_list_file(firm, id, utf8_from_bytes(name), tmp));
                 });
                 if (!consumed) res.set_header("Connection", "close");  // the unread body cannot be skipped safely
             });
    svr.Delete(shiftover_path + "/files/" + id_part, [this, with_id](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            // Group 2 is the list file's id. One that is out of range gets a 404, as an unknown
            // file would.
            auto file_id = parse_i64(req.matches[2].str());
            if (!file_id) return send(res, fail(404, "This shiftover has no such list file."));
            send(res, moves_.delete_list_file(firm, id, *file_id));
        });
    });

    svr.Put(shiftover_path + "/app/listing",
            [this, with_id](const Request &req, Response &res, const httplib::ContentReader &reader) {
                bool consumed = false;
                if (answered_fault(res, &reader)) return;
                with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
                    if (auto e = moves_.known(firm, id)) return send(res, *e);
                    // Kept on disk while it is read as a stream of entries.
                    fs::path tmp = store_.temp_path("listing");
                    consumed = true;
                    Streamed s = stream_to(reader, tmp, limits_.listing_body, false);
                    // put_listing sees only a file that arrived whole. Its answer is kept in a
                    // variable so that the file can be removed on both paths before replying.
                    Answer a = s.ok ? moves_.put_listing(firm, id, tmp)
                                    : fail(s.too_large ? 413 : 400, s.too_large ? "The listing is too large."
                                                                                : "The listing did not arrive whole.");
                    std::error_code ec;
                    fs::remove(tmp, ec);
                    send(res, a);
                });
                if (!consumed) res.set_header("Connection", "close");
            });

    svr.Get(shiftover_path + "/preview", [this, with_id](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) { send(res, moves_.preview(firm, id)); });
    });
    svr.Put(shiftover_path + "/preview", [this, with_id, json_body](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            // The body is parsed inside with_id, so a caller with a bad key gets 401 and not a
            // remark about its JSON.
            if (auto body = json_body(req, res)) send(res, moves_.put_decisions(firm, id, *body));
        });
    });
    svr.Post(shiftover_path + "/import", [this, with_id, json_body](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            auto body = json_body(req, res);
            if (!body) return;
            // The object's members are not read: {"a":1} passes just like {}, while [] is refused.
            if (!body->is_object()) return send(res, fail(400, "The import request's body must be {}."));
            send(res, moves_.import(firm, id));
        });
    });
    svr.Post(shiftover_path + "/app/check", [this, with_id, json_body](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            // The selector goes along so that Moves can tell which app key was asked to send which
            // documents.
            if (auto body = json_body(req, res)) send(res, moves_.check(firm, id, *body, asking_key(req)));
        });
    });
    svr.Post(shiftover_path + "/app/file", [this, with_id](const Request &req, Response &res,
                                                           const httplib::ContentReader &reader) {
        bool consumed = false;
        if (answered_fault(res, &reader)) return;
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            auto q = parse_query(req.target);
            if (!q) return send(res, fail(400, "The query holds a broken percent escape."));
            // Conditions that can be judged without the document are checked before its bytes are
            // streamed.
            if (auto e = moves_.upload_precheck(firm, id)) return send(res, *e);
            Moves::Received got;
            got.file = store_.temp_path("document");
            consumed = true;
            Streamed s = stream_to(reader, got.file, limits_.document, true);
            // The partial file is removed here because Moves has not been told of it. Once upload
            // is called below, this handler no longer touches the file.
            if (!s.ok) {
                std::error_code ec;
                fs::remove(got.file, ec);
                return send(res,
                            s.too_large
                                ? fail(413, "This document is larger than ZARVO can receive.")
                                : fail(400, "The document did not arrive whole. Nothing was stored; send it again."));
            }
            // Size and hash are those measured while streaming, not values claimed by the client.
            got.size = s.size;
            got.sha256 = s.sha256;
            const std::string key = asking_key(req);
            const Answer a = moves_.upload(firm, id, *q, got, key);
            // An error asks for the body again, so only an answer to a body taken in settles a "need".
            if (a.status == 200)
                upload_answer = UploadAnswer{
                    firm, id, key, q->at("path"), got.sha256, a.body.value("state", std::string()) == "stored"};
            // Only fills in the response. A note made above is acted on later by the logger, or
            // discarded by the post-routing step when the reply is to be cut short.
            send(res, a);
        });
        if (!consumed) res.set_header("Connection", "close");
    });
    svr.Get(shiftover_path + "/app/report", [this, with_id](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) { send(res, moves_.report(firm, id)); });
    });
    svr.Post(shiftover_path + "/app/finish", [this, with_id, json_body](const Request &req, Response &res) {
        with_id(req, res, [&](std::int64_t firm, std::int64_t id) {
            if (auto body = json_body(req, res)) send(res, moves_.finish(firm, id, *body));
        });
    });
}

}  // namespace zarvo
