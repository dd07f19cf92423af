/*
 * Drives the server program for the tests through two calls: detail::start_server for a server
 * that keeps running, and detail::run_server_program for a command that runs to its end.
 * ServerProcess picks its address and code out of the lines printed at the start and owns the
 * running server until it is stopped, killed or destroyed. The tool functions go through
 * run_server_tool, which turns a failed run into an exception, and read its text or JSON output.
 */
#include "support/server.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace shiftover::testing {

ServerProcess::ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra, int port) {
    std::vector<std::string> args{"serve", "--data", server_path(data), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> lines;
    running_ = detail::start_server(args, lines);
    for (const auto& line : lines) {
        if (line.rfind("listening on ", 0) == 0) address = line.substr(13);
        if (line.rfind("code: ", 0) == 0) code = line.substr(6);
    }
    // The destructor does not run for an object whose constructor throws, so the server is stopped
    // here first. What it printed goes into the error, as that may hold the reason.
    if (address.empty()) {
        stop();
        std::string printed;
        for (const auto& line : lines) printed += line + "\n";
        throw std::runtime_error("zarvo-server did not start: " + printed);
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
    if (running_) running_->stop();
    // An empty pointer marks the server as ended: a second stop(), or the destructor after stop()
    // or kill_hard(), then does nothing.
    running_.reset();
}

void ServerProcess::kill_hard() {
    if (running_) running_->kill();
    running_.reset();
}

int ServerProcess::port() const { return std::stoi(address.substr(address.rfind(':') + 1)); }

std::string run_server_tool(const std::vector<std::string>& args) {
    const auto run = detail::run_server_program(args);
    // A program that did not exit normally has status -1 and so fails here as well.
    if (run.status != 0)
        throw std::runtime_error("zarvo-server " + (args.empty() ? std::string() : args.front()) + " failed (" +
                                 std::to_string(run.status) + "): " + run.output);
    return run.output;
}

std::string issue_code(const std::filesystem::path& data) {
    // The code is printed as a line; its line ending must go, or it would be part of the code
    // handed to the caller.
    std::string code = run_server_tool({"issue-code", "--data", server_path(data)});
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    return code;
}

void make_demo(const std::filesystem::path& drive, const std::filesystem::path& lists, int files, int accounts) {
    run_server_tool({"make-demo", "--drive", server_path(drive), "--lists", server_path(lists), "--accounts",
                     std::to_string(accounts), "--files", std::to_string(files), "--big-file-mb", "0"});
}

Held held_by_server(const std::filesystem::path& data) {
    const auto answer = nlohmann::json::parse(run_server_tool({"documents", "--data", server_path(data)}));
    Held held;
    for (const auto& document : answer.at("documents")) {
        // A document whose hash is not a string, such as null, is listed as "missing" rather than
        // left out. The multimap keeps every entry when a path occurs more than once.
        const auto& sha256 = document.at("sha256");
        held.documents.emplace(document.at("path").get<std::string>(),
                               sha256.is_string() ? sha256.get<std::string>() : std::string("missing"));
    }
    held.blobs = answer.at("blobs").get<std::size_t>();
    for (const auto& uploaded : answer.at("uploads"))
        held.uploads.push_back(
            Uploaded{uploaded.at("shiftover").get<std::int64_t>(), uploaded.at("path").get<std::string>(),
                     uploaded.at("uploads").get<std::int64_t>(), uploaded.at("again").get<std::int64_t>()});
    return held;
}

std::vector<std::string> sent_again_after_stored(const Held& held) {
    // A path uploaded 3 times with `again` 0 is not reported: only the uploads that came after
    // "stored" count.
    std::vector<std::string> again;
    for (const auto& uploaded : held.uploads)
        if (uploaded.again > 0)
            again.push_back(uploaded.path + " (shiftover " + std::to_string(uploaded.shiftover) + "): sent again " +
                            std::to_string(uploaded.again) + " times after it was stored");
    return again;
}

std::vector<std::string> sent_again_after_stored(const std::filesystem::path& data) {
    return sent_again_after_stored(held_by_server(data));
}

}  // namespace shiftover::testing
