// Other programs are started without a shell: a URL or an address reaches the program as
// one argument exactly as written, and nothing in it is read as a command or an option.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/support_mail.h"
#include "platform/browser.h"
#include "platform/process.h"
#include "platform/shell_open.h"

namespace shiftover::net {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A folder put first on PATH that holds stand-ins for the desktop's openers: each writes the
// arguments it was given, one after another with a NUL after each, to $SHIFTOVER_TEST_ARGS.
class FakeOpeners : public ::testing::Test {
protected:
    // The folder goes in front of the old PATH instead of replacing it, because the scripts
    // themselves still need to find mv.
    void SetUp() override {
        char pattern[] = "/tmp/shiftover-openers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* name : {"xdg-open", "explorer"}) {
            const fs::path script = dir_ / name;
            // The arguments are written to a .part file and then renamed within the same folder,
            // so received() never sees a half-written file. The temporary stream closes at the end
            // of the statement, before anything can run the script.
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$SHIFTOVER_TEST_ARGS.part\"\n"
                                     "mv \"$SHIFTOVER_TEST_ARGS.part\" \"$SHIFTOVER_TEST_ARGS\"\n";
            fs::permissions(script, fs::perms::owner_all);
        }
        // Kept for TearDown, with a usual default in case PATH was not set.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
        ::setenv("SHIFTOVER_TEST_ARGS", args_file().c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("SHIFTOVER_TEST_ARGS");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path args_file() const { return dir_ / "args"; }

    // The arguments the opener was started with, once it has written them (at most 10 s).
    std::optional<Args> received() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(args_file())) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(args_file(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Removed so that the next call waits for a new start and doesn't read the old arguments
        // again.
        fs::remove(args_file());
        Args args;
        std::size_t start = 0;
        // A NUL ends each argument rather than separating them: "a\0b c\0" gives {"a", "b c"}.
        // Spaces and line breaks inside an argument survive.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(bytes.substr(start, end - start));
        return args;
    }

    fs::path dir_;
    std::string old_path_;
};

TEST_F(FakeOpeners, UrlsReachTheOpenerAsOneArgumentAsWritten) {
    const Args urls = {
        "mailto:a@b?x\" -y",
        "mailto:support@tallowick.com?subject=a b&body=--help 'q' $(touch x) `id` ; rm -rf ~",
        "https://x/ --foo",
        "https://x.example/$(touch owned)?a=1&b=2 | cat",
        "http://x.example/\"; echo hi \"",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        // Web addresses go through open_in_browser and the mailto ones through
        // open_url_with_shell, so both ways of opening are covered.
        const bool is_web = url.starts_with("http");
        ASSERT_TRUE(is_web ? platform::open_in_browser(url) : platform::open_url_with_shell(url));
        // Comparing with a list of one string catches both a changed character and a URL split at
        // its spaces.
        EXPECT_EQ(received(), Args{url});
    }
    // Had a shell run the "touch" commands, these files would exist. The working directory is
    // checked too, since a relative name is created there.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "owned"));
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists("owned"));
}

TEST_F(FakeOpeners, WhatCouldBeReadAsAnOptionOrALocalFileIsNotOpened) {
    for (const std::string url : {"--help", "-x mailto:a@b", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(platform::open_url_with_shell(url));
        EXPECT_FALSE(platform::open_in_browser(url));
    }
    // Only open_in_browser is held to this: it must refuse other schemes, and also an https
    // address with a space in front.
    for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", " https://x.example"})
        EXPECT_FALSE(platform::open_in_browser(url)) << url;
    // The absence of a file proves something only after a wait: an opener started by mistake needs
    // a moment to write its arguments.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(FakeOpeners, TheSupportEmailIsOneArgumentWhateverTheReportHolds) {
    // Every field carries quotes, spaces, command substitutions or line breaks, as text taken from
    // a server's answer or from settings might.
    ReachReport report;
    report.address = "https://x.example/ --foo \"bar\"";
    report.proxies = {"http://p.example:3128 -o /tmp/x"};
    report.attempts = {{ReachWay{std::nullopt, TlsChoice::AppTls}, "failed: \" -y $(touch z) `id` ; & | \n next"}};
    report.plain_answer = "HTTP/1.1 200 OK\r\nServer: a\" -b\r\n\r\n<title>'; --c</title>";
    const std::string url = support_mail_url(report);
    // None of these characters may appear as they are, so support_mail_url has to encode or drop
    // them.
    EXPECT_EQ(url.find_first_of(" \t\r\n\"'`$;|<>\\"), std::string::npos) << url;

    const EmailSupportResult result = email_support(report);
    EXPECT_TRUE(result.opened);
    // email_support must open the very URL computed above, so the same report has to give the same
    // URL each time.
    EXPECT_EQ(received(), Args{url});
    EXPECT_FALSE(fs::exists(dir_ / "z"));
}

TEST(Programs, ArgumentsAreNeverReadByAShell) {
    // printf repeats its format for each remaining argument, so six arguments give six lines. A
    // shell would have run the substitutions and expanded "*" to file names; here each one comes
    // back as written.
    const Args argv = {"printf", "%s\\n", "a b", "$(echo no)", "`echo no`", "; echo no", "x' \"y", "*"};
    const platform::ProgramRun run = platform::run_and_capture_status(argv);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "a b\n$(echo no)\n`echo no`\n; echo no\nx' \"y\n*\n");

    // A name that is not a program is not looked for by a shell either.
    EXPECT_FALSE(platform::run_and_capture({"printf hi"}));
    EXPECT_FALSE(platform::start_program({"echo hi; true"}));
}

}  // namespace
}  // namespace shiftover::net
