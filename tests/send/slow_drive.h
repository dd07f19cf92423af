#pragma once
// TaxDome Drive as a cloud drive, through the run's reader: each file's first open waits for
// its download, which the test lets go (never a clock); chosen files fail their first read
// once with EIO, or every read; every read is counted. The same drive is served through FUSE
// by the bench (bench/slow_drive.cpp), where waits are real time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "api/sending.h"

namespace sendtest {

class SlowDrive {
public:
    // Whether a file (by its name) waits for its download, fails its first read once, or
    // fails every read.
    struct Rules {
        std::function<bool(const std::string& name)> downloads = [](const std::string&) { return false; };
        std::function<bool(const std::string& name)> fails_once = [](const std::string&) { return false; };
        std::function<bool(const std::string& name)> always_fails = [](const std::string&) { return false; };
    };
    explicit SlowDrive(Rules rules) : rules_(std::move(rules)) {}
    SlowDrive(const SlowDrive&) = delete;
    SlowDrive& operator=(const SlowDrive&) = delete;

    // The run's reader; the drive must outlive the run.
    shiftover::api::Reader reader();
    // Lets every download that waits now, or starts later, go on.
    void let_downloads_go();
    // How many files wait for their download now.
    int downloading() const;
    // How many times each file (by name) was read, and in all.
    std::map<std::string, int> reads() const;
    int all_reads() const;

    // The system's text of a transient read failure (EIO), as the run notes it.
    static std::string eio_text();

private:
    Rules rules_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool downloads_go_ = false;
    int downloading_ = 0;
    std::map<std::string, int> reads_;
};

}  // namespace sendtest
