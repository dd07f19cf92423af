#include "fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "api/connect.h"
#include "api/lists.h"
#include "api/listing.h"
#include "api/preview.h"
#include "net/reach.h"

namespace sendtest {
namespace api = shiftover::api;

namespace {

// Starts `args` with its standard output on a pipe; the child ends with this process.
pid_t spawn_with_pipe(const std::vector<std::string>& args, int& read_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    read_end = fds[0];
    return pid;
}

// One line from `fd`, waiting at most `limit` in all; empty at the end or on time-out.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return line;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {  // at most 10 s
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "send-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

ZarvoServer::ZarvoServer(fs::path data_folder, const std::vector<std::string>& extra, int port)
    : data(std::move(data_folder)) {
    std::vector<std::string> args{ZARVO_SERVER_PATH, "serve", "--data", data.string(), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    int out = -1;
    pid_ = spawn_with_pipe(args, out);
    const std::string first = read_line(out, std::chrono::seconds(30));
    ::close(out);  // later lines are not read; the server ignores a closed pipe
    const std::string prefix = "listening on ";
    if (first.rfind(prefix, 0) != 0) {
        end_process(pid_);
        throw std::runtime_error("zarvo-server did not start: " + first);
    }
    address = first.substr(prefix.size());
}

ZarvoServer::~ZarvoServer() { stop(); }

void ZarvoServer::stop() {
    end_process(pid_);
    pid_ = -1;
}

void ZarvoServer::kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int ZarvoServer::port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }

std::string issue_code(const fs::path& data) {
    int out = -1;
    const pid_t pid = spawn_with_pipe({ZARVO_SERVER_PATH, "issue-code", "--data", data.string()}, out);
    std::string code = read_line(out, std::chrono::seconds(30));
    ::close(out);
    std::erase(code, '-');
    int status = 0;
    ::waitpid(pid, &status, 0);
    return code;
}

std::shared_ptr<const Connection> connect(const std::string& address, const std::string& code) {
    auto made = shiftover::net::client_for_way(shiftover::net::ReachWay{}, shiftover::net::ClientProfile::Working);
    auto* client = std::get_if<std::shared_ptr<shiftover::net::HttpClient>>(&made);
    if (client == nullptr) throw std::runtime_error("no HTTP client");
    auto answer = api::request_key(**client, address, code, "send-test");
    auto* key = std::get_if<api::ConnectAnswer>(&answer);
    if (key == nullptr) throw std::runtime_error("connect failed: " + std::get<std::string>(answer));
    auto connection = std::make_shared<Connection>();
    connection->address = address;
    connection->key = key->key;
    connection->client = *client;
    connection->firm = key->firm;
    connection->person = key->person;
    return connection;
}

std::shared_ptr<const Connection> reconnect(const Connection& connection, const std::string& address) {
    auto moved = std::make_shared<Connection>(connection);
    moved->address = address;
    return moved;
}

std::int64_t prepare_shiftover(const Connection& connection, const fs::path& scratch,
                               const std::vector<std::string>& accounts, const shiftover::drive::DriveListing& listing) {
    fs::create_directories(scratch);
    std::string csv = "Account name,Email\n";
    for (const auto& account : accounts) csv += account + ",\n";
    const fs::path list = scratch / "Accounts.csv";
    write_file(list, csv);

    auto added = api::add_lists(connection, std::nullopt, {list});
    auto* lists = std::get_if<api::ListsAdded>(&added);
    if (lists == nullptr) throw std::runtime_error("lists: " + std::get<api::ListsFailed>(added).message);
    const std::int64_t id = lists->id;

    auto put = api::put_listing(connection, id, std::make_shared<shiftover::drive::DriveListing>(listing),
                                "TaxDome Drive (test)");
    if (const auto* error = api::error_of(put)) throw std::runtime_error("listing: " + error->message);
    auto imported = api::import_clients(connection, id);
    if (const auto* error = api::error_of(imported)) throw std::runtime_error("import: " + error->message);
    return id;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string content(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

api::Sleeper RecordingSleeper::sleeper() {
    return [lock = lock_, waits = waits_](std::chrono::seconds wait) {
        std::lock_guard guard(*lock);
        waits->push_back(wait);
    };
}

std::vector<std::chrono::seconds> RecordingSleeper::waits() {
    std::lock_guard guard(*lock_);
    return *waits_;
}

void run_to_end(const std::shared_ptr<const Connection>& connection, std::int64_t id, const fs::path& drive,
                const std::shared_ptr<const shiftover::drive::DriveListing>& listing,
                const std::shared_ptr<api::SendProgress>& progress, api::SendEnvironment env) {
    api::start_sending_run(connection, id, drive, listing, progress, std::move(env));
    ASSERT_TRUE(progress->running.load()) << "running is set before the call returns";
    ASSERT_TRUE(wait_until([&] { return !progress->running.load(); }, std::chrono::minutes(3)))
        << "the run did not end";
}

std::multimap<std::string, std::string> stored_documents(const fs::path& data) {
    SQLite::Database db((data / "zarvo.db").string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(10000);
    SQLite::Statement query(db, "SELECT path, sha256 FROM documents ORDER BY id");
    std::multimap<std::string, std::string> documents;
    while (query.executeStep()) documents.emplace(query.getColumn(0).getString(), query.getColumn(1).getString());
    return documents;
}

std::size_t stored_blobs(const fs::path& data) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data / "blobs"))
        if (entry.is_regular_file()) ++count;
    return count;
}

}  // namespace sendtest
