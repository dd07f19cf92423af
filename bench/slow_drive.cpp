// shiftover-slow-drive SOURCE MOUNTPOINT [--open-ms N] [--eio-share S] [--stats FILE]: SOURCE
// served read-only through FUSE at MOUNTPOINT as a cloud drive is: each file's first open
// waits N ms for its "download", a share S of the files (chosen by their path, the same on
// every run) fail their first read once with EIO, and every byte read is counted. When the
// drive is unmounted (fusermount3 -u MOUNTPOINT), FILE gets one line: "files F opened O
// bytes B reads R read X failed E" (the files of SOURCE, first opens, bytes read, read calls,
// the bytes read over the bytes of SOURCE's files: how many times each was read on average,
// and the files whose first read failed).
// For the bench and the tests: Linux only, needs /dev/fuse and fusermount3 (Debian's fuse3).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Drive {
    std::string source;
    long open_ms = 0;
    double eio_share = 0;
    std::string stats;
    std::mutex lock;
    std::set<std::string> opened;  // paths whose first open (their download) is over
    std::set<std::string> failed;  // paths whose first read has failed once
    std::atomic<unsigned long long> first_opens{0}, bytes{0}, reads{0};
};

Drive& drive() {
    static Drive instance;
    return instance;
}

std::string real(const char* path) { return drive().source + path; }

// The same files fail on every run: by a hash of the path, not by chance.
bool chosen_to_fail(const std::string& path) {
    if (drive().eio_share <= 0) return false;
    const std::size_t hash = std::hash<std::string>{}(path);
    return static_cast<double>(hash % 10000) < drive().eio_share * 10000.0;
}

int slow_getattr(const char* path, struct stat* st, fuse_file_info*) {
    return ::lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int slow_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* dir = ::opendir(real(path).c_str());
    if (dir == nullptr) return -errno;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(dir);
    return 0;
}

int slow_open(const char* path, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    bool first = false;
    {
        std::lock_guard guard(drive().lock);
        first = drive().opened.insert(path).second;
    }
    if (first) {
        ++drive().first_opens;
        // The download: each open waits on its own thread, as many at once as are opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(drive().open_ms));
    }
    const int fd = ::open(real(path).c_str(), O_RDONLY);
    if (fd < 0) return -errno;
    info->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int slow_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    ++drive().reads;
    if (chosen_to_fail(path)) {
        std::lock_guard guard(drive().lock);
        if (drive().failed.insert(path).second) return -EIO;
    }
    const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    if (got < 0) return -errno;
    drive().bytes += static_cast<unsigned long long>(got);
    return static_cast<int>(got);
}

int slow_release(const char*, fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

void* slow_init(fuse_conn_info*, fuse_config* config) {
    // Every read comes to the drive as the reader asked it, so that it is counted and its
    // failure reaches the reader: through the page cache, a failed read ahead is tried again
    // by the kernel and never seen.
    config->kernel_cache = 0;
    config->direct_io = 1;
    return nullptr;
}

// The files below `folder` and their bytes.
void measure(const std::string& folder, unsigned long long& files, unsigned long long& bytes) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            measure(folder + "/" + name, files, bytes);
        } else if (S_ISREG(st.st_mode)) {
            ++files;
            bytes += static_cast<unsigned long long>(st.st_size);
        }
    }
    ::closedir(dir);
}

int usage() {
    std::fprintf(stderr,
                 "usage: shiftover-slow-drive SOURCE MOUNTPOINT [--open-ms N] [--eio-share S] [--stats FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    char resolved[PATH_MAX];
    if (::realpath(argv[1], resolved) == nullptr) return usage();
    drive().source = resolved;
    std::string mountpoint = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--open-ms")
            drive().open_ms = std::atol(argv[++i]);
        else if (arg == "--eio-share")
            drive().eio_share = std::atof(argv[++i]);
        else if (arg == "--stats")
            drive().stats = argv[++i];
        else
            return usage();
    }

    fuse_operations ops{};
    ops.getattr = slow_getattr;
    ops.readdir = slow_readdir;
    ops.open = slow_open;
    ops.read = slow_read;
    ops.release = slow_release;
    ops.init = slow_init;
    // In the foreground and many-threaded: opens wait side by side. Read-only.
    std::vector<std::string> args{argv[0], "-f", "-o", "ro,default_permissions,max_threads=64", mountpoint};
    if (::geteuid() == 0) args.insert(args.end() - 1, {"-o", "allow_other"});
    std::vector<char*> raw;
    for (auto& arg : args) raw.push_back(arg.data());
    const int status = fuse_main(static_cast<int>(raw.size()), raw.data(), &ops, nullptr);

    if (!drive().stats.empty()) {
        unsigned long long files = 0, size = 0;
        measure(drive().source, files, size);
        // The path is the caller's bytes, handed to the system as they are.
        const int out = ::open(drive().stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            std::size_t failed = 0;
            {
                std::lock_guard guard(drive().lock);
                failed = drive().failed.size();
            }
            ::dprintf(out, "files %llu opened %llu bytes %llu reads %llu read %.3f failed %zu\n", files,
                      drive().first_opens.load(), drive().bytes.load(), drive().reads.load(),
                      size > 0 ? static_cast<double>(drive().bytes.load()) / static_cast<double>(size) : 0.0, failed);
            ::close(out);
        }
    }
    return status;
}
