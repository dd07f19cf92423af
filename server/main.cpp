// zarvo-server: a substitute ZARVO server for running the Shiftover app,
// demos and end-to-end tests. Listens on 127.0.0.1 only.
#include "demo.h"
#include "faults.h"
#include "routes.h"
#include "store.h"
#include "util.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace zarvo;

namespace {

// Followed by fault_syntax and lists_help wherever it is printed, which is why it ends on the
// heading for the faults.
const char *const usage =
    "zarvo-server: a substitute ZARVO server, listening on 127.0.0.1 only.\n"
    "\n"
    "  zarvo-server serve --data DIR [--port N] [--demo] [--cert FILE --key FILE] [--faults LIST]\n"
    "                     [--max-document-mb N]\n"
    "      Serves the ZARVO API. With no port or 0 a free port is taken. The first line printed is\n"
    "      \"listening on http://127.0.0.1:PORT\" (https with --cert and --key); with --demo the next\n"
    "      is \"code: XXXX-XXXX-XXXX-XXXX\", a fresh connection code; then the link to the firm's\n"
    "      Shiftover page, which carries a token made for this run and answers 401 without it.\n"
    "      --demo creates the firm \"Demo Accounting LLC\" with its clients on first start, and opens\n"
    "      the clients page (/dev-tools) without the token.\n"
    "      --max-document-mb: the largest document body received (default 2048), above the firm's rule.\n"
    "\n"
    "  zarvo-server issue-code --data DIR [--firm NAME]\n"
    "      Prints a fresh one-time connection code (works for 15 minutes), also while the server runs.\n"
    "\n"
    "  zarvo-server revoke-keys --data DIR [--firm NAME]\n"
    "      Stops accepting every key given to the firm's apps (401), also while the server runs, as\n"
    "      when access is taken back in Firm Settings. Prints how many keys were revoked.\n"
    "\n"
    "  zarvo-server delete-document --data DIR --path PATH [--firm NAME]\n"
    "      Deletes the firm's stored documents of a TaxDome Drive path, as a user deleting them in\n"
    "      ZARVO does, also while the server runs: the next check misses the file. The content file\n"
    "      stays (other documents may share it). Prints how many documents were deleted.\n"
    "\n"
    "  zarvo-server documents --data DIR\n"
    "      Prints what the server holds as one JSON object: \"documents\", each stored document's\n"
    "      \"path\" and the \"sha256\" of the content kept for it (read back from its file; null when\n"
    "      that file is missing or differs from the recorded digest), in the order stored; and\n"
    "      \"blobs\", the number of content files kept; and \"uploads\", for each path and\n"
    "      shiftover that document bodies arrived for, their number (\"uploads\") and how many of\n"
    "      them arrived while the server held that content under that path, had answered\n"
    "      \"stored\" for it, and had not asked the sending key for it (\"again\"), which a\n"
    "      client that asks first never does.\n"
    "\n"
    "  zarvo-server make-demo --drive DIR --lists DIR [--accounts N] [--files N] [--seed S] [--big-file-mb N]\n"
    "      Writes a demo TaxDome Drive (default 50 accounts, 2,000 files, one file of 105 MB written\n"
    "      sparse; --big-file-mb 0 leaves it out) and its export lists for the demo firm.\n"
    "\n"
    "Faults (for tests):\n";

const char *const lists_help =
    "\nList files are recognised by content (CSV, XLSX, XLS, or a ZIP holding one of them). The first\n"
    "non-blank row is the header; its cells are compared ignoring case and surrounding spaces:\n"
    "  \"Invoice number\" -> invoices, \"Payment date\" -> payments, \"Job name\" -> jobs, \"Task name\" -> tasks\n"
    "  (checked in that order); otherwise the first column that is one of\n"
    "  \"Account name\" -> clients, \"First name\" or \"Last name\" (with the other present) -> contacts, \"Note\" -> "
    "notes.\n"
    "Of a clients list, \"Account name\", \"Email\", \"Phone\", \"City\" and \"State\" are read; data rows are "
    "counted.\n"
    "A top-level folder of TaxDome Drive belongs to the account of the same name (case and surrounding spaces "
    "ignored).\n";

using Args = std::map<std::string, std::string>;

// "--name value" pairs and "--flag" switches after the command word.
std::optional<Args> parse_args(int argc, char **argv, const std::vector<std::string> &flags) {
    Args a;
    // argv[0] is the program and argv[1] the command word, so options start at 2.
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        // A stray word in a name's place makes the whole command line bad; nothing is silently
        // passed over.
        if (k.rfind("--", 0) != 0) return std::nullopt;
        if (std::find(flags.begin(), flags.end(), k) != flags.end()) {
            a[k] = "1";
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        // The next word is the value whatever it looks like: "--port --demo" stores "--demo" under
        // "--port". A name given twice keeps its last value.
        a[k] = argv[++i];
    }
    return a;
}

// Exit status 2 stands for a bad command line; failures while running give 1.
int fail_usage(const std::string &why) {
    std::cerr << "zarvo-server: " << why << "\n\n" << usage << fault_syntax << lists_help;
    return 2;
}

// The order matters: a name given with --firm wins, then the store's first firm, and "My Firm" is
// asked for only when the store has none. serve passes no arguments here, so --firm has no effect
// on it.
Firm firm_for(Store &store, const Args &a) {
    if (a.count("--firm")) return store.ensure_firm(a.at("--firm"), "Firm administrator");
    if (auto f = store.first_firm()) return *f;
    return store.ensure_firm("My Firm", "Firm administrator");
}

// Checks the options before the store is opened, so a command line refused here leaves the data
// directory untouched. After that the order is signals, store, server, routes, port, printed
// lines, and last the blocking accept loop.
int serve(const Args &a) {
    if (!a.count("--data")) return fail_usage("serve needs --data DIR");
    int port = 0;
    if (a.count("--port")) {
        auto p = parse_u64(a.at("--port"));
        // 65535 is the highest TCP port. 0 passes and means that the system picks a free one.
        if (!p || *p > 65535) return fail_usage("bad --port");
        port = static_cast<int>(*p);
    }
    // Either option alone turns this on, so the next line can refuse a certificate without a key
    // and the reverse.
    bool tls = a.count("--cert") || a.count("--key");
    if (tls && !(a.count("--cert") && a.count("--key"))) return fail_usage("--cert and --key go together");
    Limits limits;
    if (a.count("--max-document-mb")) {
        auto mb = parse_u64(a.at("--max-document-mb"));
        if (!mb || *mb == 0 || *mb > 1000000) return fail_usage("bad --max-document-mb");
        // Megabytes are decimal: 5 gives 5,000,000 bytes. The upper bound of 1,000,000 keeps the
        // product at 10^12, far inside 64 bits.
        limits.document = *mb * 1000000ull;
    }
    std::unique_ptr<Faults> faults;
    if (a.count("--faults")) {
        std::string error;
        auto plan = parse_faults(a.at("--faults"), error);
        if (!plan) {
            std::cerr << "zarvo-server: " << error << " (see zarvo-server --help)\n";
            return 2;
        }
        faults = std::make_unique<Faults>(*plan);
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Must come before any thread is started, because new threads inherit the mask. A thread
    // without it could receive SIGTERM with its default action, which ends the process at once.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed would otherwise kill the process; now the
    // write just fails.
    std::signal(SIGPIPE, SIG_IGN);

    Store store(a.at("--data"));
    // Of the commands only serve does this. Those that may run beside a live server leave it out.
    store.clear_tmp();
    bool demo = a.count("--demo") > 0;
    Firm firm = demo ? seed_demo_firm(store) : firm_for(store, {});

    std::unique_ptr<httplib::Server> svr;
    if (tls) {
        auto s = std::make_unique<httplib::SSLServer>(a.at("--cert").c_str(), a.at("--key").c_str());
        // The constructor doesn't throw on an unreadable certificate or key, so the result has to
        // be asked for.
        if (!s->is_valid()) {
            std::cerr << "zarvo-server: the certificate or key could not be read\n";
            return 1;
        }
        svr = std::move(s);
    } else
        svr = std::make_unique<httplib::Server>();

    // Each connection a client keeps open holds one of the server's threads for as long as it
    // lasts, and further connections wait for a thread: a sending run keeps up to 32 files in
    // flight, each on a connection of its own, beside the window's own requests.
    svr->new_task_queue = [] { return new httplib::ThreadPool(64); };

    // Drawn anew at each start, so a link printed by an earlier run no longer opens the page.
    std::string admin_token = to_hex(random_bytes(24));
    // The pointer is null when --faults was not given, and faults is empty after the move.
    Routes routes(store, limits, std::move(faults), admin_token);
    routes.set_demo(demo);
    routes.mount(*svr);
    // bind_to_any_port returns the port it got or -1, while bind_to_port returns only success, so
    // the second is mapped to the same form. Binding is kept apart from accepting because the real
    // port has to be known before the address is printed.
    int bound = port == 0 ? svr->bind_to_any_port("127.0.0.1") : (svr->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "zarvo-server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::string address = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(bound);
    // Has to wait for the bound port, and comes before listening so that the first request finds
    // it set.
    routes.set_address(address);
    std::printf("listening on %s\n", address.c_str());
    if (demo) std::printf("code: %s\n", group_code(store.issue_code(firm.id, now_ms())).c_str());
    std::printf("open %s/settings/shiftover?token=%s\n", address.c_str(), admin_token.c_str());
    // Into a pipe stdout is buffered in blocks, so without the flush a test waiting for the
    // address would see nothing until the server ends. The port is already bound when the lines
    // appear.
    std::fflush(stdout);

    std::thread stopper([&] {
        int sig = 0;
        // Works because this thread inherited the blocked mask; an unblocked signal would take its
        // default action instead of being handed over here.
        sigwait(&stop_signals, &sig);
        // Comes before stop(): listening returns only once the pool's threads have finished, and a
        // request being held keeps one of them busy.
        routes.stop_holding();
        svr->stop();
    });
    // Not joined, since sigwait may never return when listening ends for another reason, and a
    // join would then hang the exit.
    stopper.detach();
    // Blocks for the whole life of the server, until stop() is called or accepting fails.
    bool ok = svr->listen_after_bind();
    return ok ? 0 : 1;
}

// Like revoke-keys, delete-document and documents, this opens the data directory itself instead of
// asking a server over HTTP, so it works whether or not one is running.
int issue_code(const Args &a) {
    if (!a.count("--data")) return fail_usage("issue-code needs --data DIR");
    Store store(a.at("--data"));
    Firm firm = firm_for(store, a);
    std::printf("%s\n", group_code(store.issue_code(firm.id, now_ms())).c_str());
    return 0;
}

int revoke_keys(const Args &a) {
    if (!a.count("--data")) return fail_usage("revoke-keys needs --data DIR");
    Store store(a.at("--data"));
    Firm firm = firm_for(store, a);
    // The cast fits the value to %lld, as std::int64_t is a plain long on some platforms.
    std::printf("revoked %lld\n", static_cast<long long>(store.revoke_keys(firm.id)));
    return 0;
}

// A path that matches no document prints "deleted 0" and still exits with 0, so a script has to
// read the count.
int delete_document(const Args &a) {
    if (!a.count("--data") || !a.count("--path")) return fail_usage("delete-document needs --data DIR and --path PATH");
    Store store(a.at("--data"));
    Firm firm = firm_for(store, a);
    std::printf("deleted %lld\n", static_cast<long long>(store.delete_documents(firm.id, a.at("--path"))));
    return 0;
}

// The SHA-256 of a file's content, or nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the end and fail bits, but gcount() still
    // tells how much arrived. A file of 1.5 MiB is digested as 1,048,576 and then 524,288 bytes.
    // An empty file gives the digest of no bytes, not nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Tells a real read error from the end of the file, so that a partly read file gives no
    // digest.
    if (in.bad()) return std::nullopt;
    return digest.hex_digest();
}

// Reports on all firms of the store, as neither query filters by firm. Documents and uploads are
// read under separate locks, so a server at work may change something between the two lists.
int documents(const Args &a) {
    if (!a.count("--data")) return fail_usage("documents needs --data DIR");
    Store store(a.at("--data"));
    nlohmann::json listed = nlohmann::json::array();
    store.locked([&](SQLite::Database &db) {
        SQLite::Statement q(db, "SELECT path, sha256 FROM documents ORDER BY id");
        while (q.executeStep()) {
            const std::string recorded = q.getColumn(1).getString();
            // Each content file is read and hashed again here, under the store's lock, so a large
            // store takes a while.
            const auto held = file_sha256(store.blob_path(recorded));
            listed.push_back({{"path", q.getColumn(0).getString()},
                              {"sha256", held && *held == recorded ? nlohmann::json(recorded) : nlohmann::json()}});
        }
    });
    nlohmann::json uploads = nlohmann::json::array();
    store.locked([&](SQLite::Database &db) {
        // A shiftover and path may have several rows; they are added up into one object per pair.
        SQLite::Statement q(db,
                            "SELECT shiftover_id, path, SUM(received), SUM(again) FROM uploads "
                            "GROUP BY shiftover_id, path ORDER BY shiftover_id, path");
        while (q.executeStep())
            uploads.push_back({{"shiftover", q.getColumn(0).getInt64()},
                               {"path", q.getColumn(1).getString()},
                               {"uploads", q.getColumn(2).getInt64()},
                               {"again", q.getColumn(3).getInt64()}});
    });
    std::size_t blobs = 0;
    // The iterator also visits directories, which the test below keeps out of the count.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(store.blob_dir))
        if (entry.is_regular_file()) ++blobs;
    // An indent of -1 keeps the output on one line. With the replace handler a path that is not
    // valid UTF-8 is printed with replacement characters, where the default handler would throw
    // and nothing would be printed.
    std::cout << nlohmann::json{{"documents", listed}, {"blobs", blobs}, {"uploads", uploads}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return 0;
}

int make_demo_cmd(const Args &a) {
    if (!a.count("--drive") || !a.count("--lists")) return fail_usage("make-demo needs --drive DIR and --lists DIR");
    DemoOptions o;
    o.drive = a.at("--drive");
    o.lists = a.at("--lists");
    // An absent option counts as success and leaves the default of DemoOptions in place. Only a
    // malformed number or one above 10,000,000 gives false.
    auto number = [&](const char *k, auto &slot) {
        if (!a.count(k)) return true;
        auto v = parse_u64(a.at(k));
        if (!v || *v > 10000000) return false;
        // The slots may differ in type, so the value is cast to whatever type the given slot has.
        slot = static_cast<std::remove_reference_t<decltype(slot)>>(*v);
        return true;
    };
    if (!number("--accounts", o.accounts) || !number("--files", o.files) || !number("--seed", o.seed) ||
        !number("--big-file-mb", o.big_file_mb))
        return fail_usage("bad number");
    // An empty text means success.
    std::string error = make_demo(o, std::cout);
    if (!error.empty()) {
        std::cerr << "zarvo-server: " << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Exceptions from any command end up in one handler, which prints them and returns 1. Each command
// parses its own arguments, because the list of switches that take no value differs.
int main(int argc, char **argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << usage << fault_syntax << lists_help;
        return 0;
    }
    try {
        if (cmd == "serve") {
            auto a = parse_args(argc, argv, {"--demo"});
            return a ? serve(*a) : fail_usage("bad arguments");
        }
        if (cmd == "issue-code") {
            // With no switches listed every option needs a value, so "issue-code --data d --demo"
            // is refused for want of one.
            auto a = parse_args(argc, argv, {});
            return a ? issue_code(*a) : fail_usage("bad arguments");
        }
        if (cmd == "revoke-keys") {
            auto a = parse_args(argc, argv, {});
            return a ? revoke_keys(*a) : fail_usage("bad arguments");
        }
        if (cmd == "delete-document") {
            auto a = parse_args(argc, argv, {});
            return a ? delete_document(*a) : fail_usage("bad arguments");
        }
        if (cmd == "documents") {
            auto a = parse_args(argc, argv, {});
            return a ? documents(*a) : fail_usage("bad arguments");
        }
        if (cmd == "make-demo") {
            auto a = parse_args(argc, argv, {});
            return a ? make_demo_cmd(*a) : fail_usage("bad arguments");
        }
    } catch (const std::exception &e) {
        std::cerr << "zarvo-server: " << e.what() << "\n";
        return 1;
    }
    // Reached only when no command word matched, since each branch above returns.
    return fail_usage(cmd.empty() ? "no command" : "unknown command " + cmd);
}
