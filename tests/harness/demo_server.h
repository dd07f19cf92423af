#pragma once
// The substitute server as a separate process for end-to-end tests: started on a free
// loopback port in a folder of the test's own, with a demo firm, and ended with the test.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace shiftover::testing {

// A temporary folder removed with everything in it.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

class DemoServer {
public:
    DemoServer(const std::filesystem::path& data, const std::vector<std::string>& extra = {});
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    std::string address;  // "http://127.0.0.1:PORT"
    std::string code;     // a fresh connection code, "XXXX-XXXX-XXXX-XXXX"

private:
    pid_t pid_ = -1;
};

// Runs `zarvo-server ARGS...` to its end; its standard output.
std::string run_server_tool(const std::vector<std::string>& args);

// Writes a demo TaxDome Drive and its export lists (small: for tests).
void make_demo(const std::filesystem::path& drive, const std::filesystem::path& lists, int files,
               int accounts = 12);

// The path of the server program this build made.
std::string server_program();

}  // namespace shiftover::testing
