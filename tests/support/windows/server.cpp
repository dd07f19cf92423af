// The server is a Linux program, run for the Windows test programs by the control service
// of the test stage (control_service.cpp): Wine starts a Linux program when asked, but hands
// back neither its output nor a way to end it. The service listens on 127.0.0.1, which
// Wine shares with Linux, and is named with its token in SHIFTOVER_TEST_CONTROL and
// SHIFTOVER_TEST_CONTROL_TOKEN.
#include "support/server.h"

#include <windows.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "net/reach.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace shiftover::testing {
namespace {

struct Service {
    std::string address;
    std::string token;
    std::shared_ptr<net::HttpClient> client;
};

const Service& service() {
    static const Service found = [] {
        const auto address = platform::env_text("SHIFTOVER_TEST_CONTROL");
        const auto token = platform::env_text("SHIFTOVER_TEST_CONTROL_TOKEN");
        if (!address || !token)
            throw std::runtime_error(
                "no control service for the server: run the Windows tests through "
                "scripts/windows/test.sh");
        auto made = net::client_for_way(net::ReachWay{}, net::ClientProfile::Working);
        auto* client = std::get_if<std::shared_ptr<net::HttpClient>>(&made);
        if (client == nullptr) throw std::runtime_error("no HTTP client: " + std::get<std::string>(made));
        return Service{*address, *token, *client};
    }();
    return found;
}

nlohmann::json call(const std::string& what, const nlohmann::json& body) {
    const Service& s = service();
    net::HttpRequest request;
    request.method = "POST";
    request.url = s.address + "/" + what;
    request.headers = {{"authorization", "Bearer " + s.token}, {"content-type", "application/json"}};
    request.body = body.dump();
    const auto outcome = s.client->perform(request);
    if (!outcome.reply) throw std::runtime_error("the control service did not answer: " + outcome.error);
    if (outcome.reply->status != 200)
        throw std::runtime_error("the control service refused " + what + ": " + outcome.reply->body);
    return nlohmann::json::parse(outcome.reply->body);
}

class ServiceServer : public ServerProcess::Running {
public:
    explicit ServiceServer(std::int64_t id) : id_(id) {}
    ~ServiceServer() override {
        try {
            stop();
        } catch (const std::exception&) {  // the service is gone: so is the server
        }
    }
    void stop() override { end(false); }
    void kill() override { end(true); }

private:
    void end(bool hard) {
        if (id_ < 0) return;
        const std::int64_t id = id_;
        id_ = -1;
        call("stop", {{"id", id}, {"hard", hard}});
    }

    std::int64_t id_;
};

using UnixName = char*(__cdecl*)(const wchar_t*);

// Wine's own conversion of a Windows path to the Linux path it stands for.
UnixName unix_name_call() {
    static const auto call = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (call == nullptr) throw std::runtime_error("not running under Wine: the server cannot see this path");
    return call;
}

}  // namespace

// Wine converts only paths whose folders exist; the rest is joined on as it is named, for the
// server to create.
std::string server_path(const std::filesystem::path& path) {
    std::filesystem::path existing = std::filesystem::absolute(path).lexically_normal();
    std::string rest;
    for (;;) {
        char* unix_path = unix_name_call()(existing.c_str());
        if (unix_path != nullptr) {
            std::string converted(unix_path);
            ::HeapFree(::GetProcessHeap(), 0, unix_path);
            return rest.empty() ? converted : converted + rest;
        }
        if (!existing.has_relative_path())
            throw std::runtime_error("no Linux path for " + platform::path_display(path));
        rest = "/" + platform::file_name_text(existing) + rest;
        existing = existing.parent_path();
    }
}

namespace detail {

std::unique_ptr<ServerProcess::Running> start_server(const std::vector<std::string>& args,
                                                     std::vector<std::string>& lines) {
    const auto answer = call("start", {{"args", args}});
    lines = answer.at("lines").get<std::vector<std::string>>();
    return std::make_unique<ServiceServer>(answer.at("id").get<std::int64_t>());
}

ToolRun run_server_program(const std::vector<std::string>& args) {
    const auto answer = call("run", {{"args", args}});
    return {answer.at("status").get<int>(), answer.at("output").get<std::string>()};
}

}  // namespace detail

}  // namespace shiftover::testing
