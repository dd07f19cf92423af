#include "drive/copy.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/digest.h"
#include "platform/file_io.h"

namespace shiftover::drive {
namespace {

constexpr std::size_t buffer_size = 1'048'576;

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
};

// Writes the buffer to the destination on a thread of its own while the caller hashes
// the same bytes, so a large file costs the longer of the two, not their sum. The
// buffer is only read by both and is not refilled before `finish` returns.
class ParallelWriter {
public:
    explicit ParallelWriter(platform::OutputFile& out) : out_(out) {}
    ParallelWriter(const ParallelWriter&) = delete;
    ParallelWriter& operator=(const ParallelWriter&) = delete;
    ~ParallelWriter() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Starts the thread; false when no thread could be started (the caller then writes).
    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void begin(const char* data, std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            data_ = data;
            size_ = size;
            pending_ = true;
        }
        wake_.notify_all();
    }

    std::optional<std::string> finish() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !pending_; });
        return std::move(error_);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) return;
            const char* data = data_;
            const std::size_t size = size_;
            lock.unlock();
            auto error = out_.write_all(data, size);
            lock.lock();
            error_ = std::move(error);
            pending_ = false;
            wake_.notify_all();
        }
    }

    platform::OutputFile& out_;
    std::thread thread_;
    // NB: everything below is shared with the thread and guarded by `mutex_`.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;  // a write was asked for and has not finished
    bool quit_ = false;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::optional<std::string> error_;
};

CopyOutcome failed(std::string error) { return CopyOutcome{std::nullopt, std::move(error), {}}; }

// A failure of the copy's own file: its disk is named, never the document's.
CopyOutcome copy_failed(std::string error, const platform::OutputFile& out) {
    CopyOutcome outcome{std::nullopt, std::move(error), {}};
    outcome.side = CopySide::copy;
    outcome.disk_full = out.out_of_space();
    return outcome;
}

// Read buffers kept between files, so that a small file costs no 1 MiB allocation and
// clearing each: a copy takes one from the pool and gives it back when it ends. Not kept
// per thread: a thread's own objects are freed at its end through the C++ runtime's list
// of them, which on Windows (winpthreads) was seen following a link of that list into
// freed memory as a sending worker ended.
class PooledBuffer {
public:
    PooledBuffer() {
        {
            Pool& pool = the_pool();
            std::lock_guard held(pool.lock);
            if (!pool.kept.empty()) {
                buffer_ = std::move(pool.kept.back());
                pool.kept.pop_back();
            }
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size);  // zero-filled once
    }
    ~PooledBuffer() {
        Pool& pool = the_pool();
        std::lock_guard held(pool.lock);
        // As many as copies run at once in a sending run, and a few more.
        if (pool.kept.size() < 16) pool.kept.push_back(std::move(buffer_));
    }
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    char* get() const { return buffer_.get(); }

private:
    struct Pool {
        std::mutex lock;
        std::vector<std::unique_ptr<char[]>> kept;
    };
    // Never destroyed: a copy may still end while the program ends.
    static Pool& the_pool() {
        static auto* const instance = new Pool;
        return *instance;
    }
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

CopyOutcome copy_and_hash(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::atomic<bool>& stop, std::uint64_t limit) {
    platform::InputFile in;
    if (auto error = in.open(source)) return CopyOutcome{std::nullopt, std::move(error->text), error->failure};
    platform::OutputFile out;
    if (auto error = out.create(destination)) return copy_failed(std::move(*error), out);

    DigestContext digest;
    if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, sha256_method(), nullptr) != 1)
        return failed("SHA-256 is not available");
    // Only the bytes just read are ever hashed or written.
    const PooledBuffer buffer;

    // Declared after the buffer and the files, so that its thread ends before they go.
    ParallelWriter writer(out);
    bool parallel = false;

    std::uint64_t total = 0;
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) return failed(copy_stopped);
        const platform::IoResult got = in.read(buffer.get(), buffer_size);
        if (got.error) return failed(*got.error);
        if (got.count == 0) break;
        if (got.count > limit - total) {
            CopyOutcome grew = failed(copy_over_limit);
            grew.over_limit = true;
            return grew;
        }
        // Only files larger than one buffer are worth a second thread.
        if (total == 0 && got.count == buffer_size) parallel = writer.start();
        if (parallel) writer.begin(buffer.get(), got.count);
        const bool hashed = EVP_DigestUpdate(digest.ctx, buffer.get(), got.count) == 1;
        auto error = parallel ? writer.finish() : out.write_all(buffer.get(), got.count);
        if (!hashed) return failed("SHA-256 failed");
        if (error) return copy_failed(std::move(*error), out);
        total += got.count;
    }
    // A destination that cannot be closed cleanly may not hold every byte.
    if (auto error = out.close()) return copy_failed(std::move(*error), out);

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_length = 0;
    if (EVP_DigestFinal_ex(digest.ctx, md, &md_length) != 1) return failed("SHA-256 failed");
    return CopyOutcome{FileCopy{lower_hex(md, md_length), total}, {}, {}};
}

}  // namespace shiftover::drive
