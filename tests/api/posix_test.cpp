// The computer's name where POSIX systems keep it: the hostname program on the PATH. Windows
// reads COMPUTERNAME, tested in tests/windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "api/computer_name.h"
#include "support/environment.h"

namespace api = shiftover::api;

namespace {

using EnvScope = shiftover::testing::ScopedEnv;

TEST(Connect, ComputerName) {
    {
        EnvScope name("COMPUTERNAME", std::string("  OFFICE-PC "));
        EXPECT_EQ(api::computer_name(), "  OFFICE-PC ") << "taken unchanged";
    }
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path() / ("shiftover-hostname-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream script(dir / "hostname");
        script << "#!/bin/sh\nprintf ' \\tbüro\\377-pc\\n\\n'\n";
    }
    std::filesystem::permissions(dir / "hostname", std::filesystem::perms::owner_all);
    {
        EnvScope name("COMPUTERNAME", std::nullopt);
        EnvScope path("PATH", dir.native());
        EXPECT_EQ(api::computer_name(), "büro\xEF\xBF\xBD-pc") << "output trimmed, invalid bytes replaced";
        std::filesystem::remove(dir / "hostname");
        EXPECT_EQ(api::computer_name(), "") << "no hostname program";
    }
    {
        EnvScope name("COMPUTERNAME", std::nullopt);
        EXPECT_FALSE(api::computer_name().empty()) << "the system's own hostname";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
