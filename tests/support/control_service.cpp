// zarvo-control: runs the substitute server for the Windows test programs, which run under
// Wine and can neither read a Linux program's output nor end it. Listens on 127.0.0.1 only
// and answers only requests that carry the token it was given in SHIFTOVER_CONTROL_TOKEN:
//
//   POST /start {"args": [...]}  starts "zarvo-server ARGS…": {"id": N, "lines": [first lines]}
//   POST /stop  {"id": N}        ends that server; with "hard": true at once, as a crash does
//   POST /run   {"args": [...]}  runs "zarvo-server ARGS…" to its end: {"status": S, "output": "…"}
//
// Only the server program is ever run, with its arguments passed as they are (no shell).
// Prints "listening on http://127.0.0.1:PORT" and runs until it is ended, ending every
// server it started.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/server.h"

namespace {

using nlohmann::json;
using shiftover::testing::ServerProcess;

bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::vector<std::string> arguments(const json& body) {
    std::vector<std::string> args;
    for (const auto& arg : body.at("args")) args.push_back(arg.get<std::string>());
    return args;
}

}  // namespace

int main() {
    const char* token_value = std::getenv("SHIFTOVER_CONTROL_TOKEN");
    if (token_value == nullptr || std::string(token_value).size() < 16) {
        std::fprintf(stderr, "zarvo-control: SHIFTOVER_CONTROL_TOKEN must hold a token of 16 characters or more\n");
        return 2;
    }
    const std::string token = token_value;
    ::unsetenv("SHIFTOVER_CONTROL_TOKEN");  // not passed on to the servers

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::mutex lock;
    std::map<std::int64_t, std::unique_ptr<ServerProcess::Running>> servers;
    std::int64_t next_id = 1;

    httplib::Server http;
    http.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        if (same_secret(request.get_header_value("authorization"), "Bearer " + token))
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 401;
        return httplib::Server::HandlerResponse::Handled;
    });
    const auto handle = [](auto work) {
        return [work](const httplib::Request& request, httplib::Response& response) {
            try {
                response.set_content(
                    work(json::parse(request.body)).dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
            } catch (const std::exception& e) {
                response.status = 500;
                response.set_content(e.what(), "text/plain");
            }
        };
    };
    http.Post("/start", handle([&](const json& body) {
                  std::vector<std::string> lines;
                  auto running = shiftover::testing::detail::start_server(arguments(body), lines);
                  std::lock_guard guard(lock);
                  const std::int64_t id = next_id++;
                  servers.emplace(id, std::move(running));
                  return json{{"id", id}, {"lines", lines}};
              }));
    http.Post("/stop", handle([&](const json& body) {
                  std::unique_ptr<ServerProcess::Running> running;
                  {
                      std::lock_guard guard(lock);
                      const auto it = servers.find(body.at("id").get<std::int64_t>());
                      if (it == servers.end()) throw std::runtime_error("no such server");
                      running = std::move(it->second);
                      servers.erase(it);
                  }
                  if (body.value("hard", false))
                      running->kill();
                  else
                      running->stop();
                  return json::object();
              }));
    http.Post("/run", handle([](const json& body) {
                  const auto run = shiftover::testing::detail::run_server_program(arguments(body));
                  return json{{"status", run.status}, {"output", run.output}};
              }));

    const int port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "zarvo-control: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        http.stop();
    });
    stopper.detach();
    http.listen_after_bind();
    std::lock_guard guard(lock);
    servers.clear();  // each is ended as it goes
    return 0;
}
