// server-bench: times the substitute ZARVO server on the requests that carry
// the most work (a 200,000-file listing, its preview, batch checks of 500
// paths), each against a reference request measured in the same run.
// Usage: server-bench [FILES] (default 200000). Built only when asked.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_of(const std::function<void()> &fn) {
    auto t0 = clock_type::now();
    fn();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Reads a byte at a time so that nothing after the newline is taken from the pipe and the next
// call finds its line whole. The 20 second limit applies to each byte, not to the line. On a
// timeout, end of file or error, whatever has arrived is returned, perhaps nothing.
std::string read_line(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// VmHWM is the kernel's high-water mark of resident memory, so it can be read after the peak has
// passed, but only while the process still exists. The result is 0 when the entry can't be found.
long peak_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key)
        if (key == "VmHWM:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 200000;
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char templ[] = "/tmp/zarvo-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    fs::path root = templ;

    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl(ZARVO_SERVER_PATH, ZARVO_SERVER_PATH, "serve", "--data", (root / "data").c_str(), "--demo", nullptr);
        // Reached only when execl fails; _exit leaves without running the exit handlers and stdio
        // flushes copied from the parent.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early gives read_line an end of file
    // instead of a wait for the timeout.
    close(fds[1]);
    std::string first = read_line(fds[0]);
    // The server's first line must end in a colon and the port, and its second must hold the code
    // after six characters. The two reads must stay in this order.
    std::string code = read_line(fds[0]).substr(6);
    int port = std::stoi(first.substr(first.rfind(':') + 1));

    httplib::Client c("127.0.0.1", port);
    // Long limits, so that a slow request is measured rather than cut off.
    c.set_read_timeout(std::chrono::seconds(600));
    c.set_write_timeout(std::chrono::seconds(600));
    auto key = json::parse(c.Post("/api/shiftover-app/connect", json{{"code", code}, {"computer", "bench"}}.dump(),
                                  "application/json")
                               ->body)["key"]
                   .get<std::string>();
    httplib::Headers auth{{"Authorization", "Bearer " + key}};
    auto id = json::parse(
                  c.Post("/api/admin/shiftover", auth, R"({"source":"taxdome"})", "application/json")->body)["id"]
                  .get<long>();
    std::string base = "/api/admin/shiftover/" + std::to_string(id);

    // 500 accounts, files spread over their folders.
    const int accounts = 500;
    std::string csv = "Account name,Email\n";
    // These names must match the first folder of the paths made below.
    for (int i = 0; i < accounts; ++i)
        csv += "Client " + std::to_string(i) + ",client" + std::to_string(i) + "@example.com\n";
    c.Post(base + "/files?name=Accounts.csv&size=" + std::to_string(csv.size()), auth, csv, "application/octet-stream");

    std::string listing = "{\"files\":[";
    std::vector<std::string> paths;
    // File 1234 becomes "Client 234/Private/2009/Statement 1234.pdf" with size 2234. With the
    // default 200000 files, each client gets 400.
    for (long i = 0; i < files; ++i) {
        std::string path = "Client " + std::to_string(i % accounts) + "/Private/" + std::to_string(2000 + i % 25) +
                           "/Statement " + std::to_string(i) + ".pdf";
        if (i) listing += ",";
        listing += "{\"path\":" + json(path).dump() + ",\"size\":" + std::to_string(1000 + i % 90000) + "}";
        // Because the client number advances with each file, the first 500 paths hold one file of
        // each client. A run with fewer files checks a smaller batch.
        if (paths.size() < 500) paths.push_back(path);
    }
    listing += "],\"name\":\"TaxDome Drive (bench)\"}";

    // Reference: the same number of bytes sent as a list file (transfer, disk, hash, no parsing).
    double reference_upload = seconds_of([&] {
        c.Post(base + "/files?name=raw.bin&size=" + std::to_string(listing.size()), auth, listing,
               "application/octet-stream");
    });
    int listing_status = 0;
    double put_listing = seconds_of(
        [&] { listing_status = c.Put(base + "/app/listing", auth, listing, "application/json")->status; });
    // Read before the preview and import so that their memory stays out of the figure, though
    // everything since the server started, the reference upload included, is in it.
    long rss_after_listing = peak_rss_kb(pid);
    json preview;
    double get_preview = seconds_of([&] { preview = json::parse(c.Get(base + "/preview", auth)->body); });
    // Runs between the timed steps, so it counts in neither the preview's time nor the checks'.
    c.Post(base + "/import", auth, "{}", "application/json");

    json batch = json::array();
    for (const auto &p : paths) batch.push_back(json{{"path", p}, {"mtime", 1700000000000}});
    std::string batch_body = json{{"files", batch}}.dump();
    const int rounds = 20;
    // The mean of 20 requests made one after another; the checks below are averaged the same way,
    // which makes the two comparable.
    double reference_version = seconds_of([&] {
                                   for (int i = 0; i < rounds; ++i) c.Get("/api/version");
                               }) /
                               rounds;
    // Each round overwrites this, so the status printed is the last round's.
    int check_status = 0;
    double check = seconds_of([&] {
                       for (int i = 0; i < rounds; ++i)
                           check_status = c.Post(base + "/app/check", auth, batch_body, "application/json")->status;
                   }) /
                   rounds;

    std::printf(
        "listing of %ld files (%.1f MB of JSON): PUT %.2f s (status %d), %.1fx the reference upload of the same bytes "
        "(%.2f s)\n",
        files, listing.size() / 1e6, put_listing, listing_status, put_listing / reference_upload, reference_upload);
    // VmHWM counts units of 1024 bytes, hence this divisor, while the JSON size above is in
    // millions of bytes.
    std::printf("server peak memory after the listing: %.1f MB\n", rss_after_listing / 1024.0);
    std::printf("preview of that listing: %.2f s (%lld documents, %zu clients)\n", get_preview,
                preview["counts"]["documents"].get<long long>(), preview["clients"].size());
    std::printf("batch check of 500 paths: %.1f ms (status %d), %.1fx a GET /api/version round trip (%.2f ms)\n",
                check * 1000, check_status, check / reference_version, reference_version * 1000);

    kill(pid, SIGTERM);
    // Waits for the server to exit before its data folder is deleted, so that it isn't still
    // writing there.
    waitpid(pid, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
