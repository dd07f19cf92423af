#pragma once
// The substitute ZARVO server as a child process on a free loopback port.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

class ZarvoProcess {
public:
    // Starts "zarvo-server serve --data DIR" and waits (bounded) for its "listening on" line.
    ZarvoProcess(const std::string& program, const std::filesystem::path& data);
    ~ZarvoProcess();
    ZarvoProcess(const ZarvoProcess&) = delete;
    ZarvoProcess& operator=(const ZarvoProcess&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// "zarvo-server issue-code --data DIR": a fresh code as printed.
std::string issue_code(const std::string& program, const std::filesystem::path& data);

}  // namespace test
