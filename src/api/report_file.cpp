#include "api/report_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/file_io.h"
#include "platform/temp_folder.h"

namespace shiftover::api {
namespace {

// Collects small writes into 8 KiB pieces; the first error is kept and ends all writing.
class BufferedWriter {
public:
    explicit BufferedWriter(platform::OutputFile& out) : out_(out) {}

    void write(std::string_view text) {
        while (!text.empty() && !error_) {
            const std::size_t room = buffer_.size() - used_;
            const std::size_t take = std::min(room, text.size());
            std::memcpy(buffer_.data() + used_, text.data(), take);
            used_ += take;
            text.remove_prefix(take);
            if (used_ == buffer_.size()) flush();
        }
    }

    std::optional<std::string> flush() {
        if (!error_ && used_ > 0) error_ = out_.write_all(buffer_.data(), used_);
        used_ = 0;
        return error_;
    }

private:
    platform::OutputFile& out_;
    std::array<char, 8192> buffer_{};
    std::size_t used_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

std::string_view result_words(FileState state) {
    switch (state) {
        case FileState::have: return "Already in ZARVO";
        case FileState::sent: return "Brought over";
        case FileState::skip: return "Left out (its account folder was left out)";
        case FileState::refused: return "Not accepted by ZARVO";
        case FileState::failed: break;
    }
    return "Not brought over yet";
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string report_row(const FileResult& result) {
    return csv_field(result.path) + "," + csv_field(result_words(result.state)) + "," + csv_field(result.client) +
           "," + csv_field(result.folder) + "," + csv_field(result.why);
}

std::vector<FileResult> report_order(std::vector<FileResult> results) {
    // std::string compares as unsigned bytes, so UTF-8 text sorts by code point, never by locale.
    std::stable_sort(results.begin(), results.end(),
                     [](const FileResult& a, const FileResult& b) { return a.path < b.path; });
    return results;
}

ReportPlaces system_report_places() {
    return ReportPlaces{platform::env_path("USERPROFILE"), platform::env_path("HOME"), platform::system_temp_folder()};
}

std::filesystem::path report_path(std::int64_t shiftover_id, const ReportPlaces& places) {
    std::filesystem::path base = places.temp;
    if (places.user_profile && !places.user_profile->empty())
        base = *places.user_profile;
    else if (places.home && !places.home->empty())
        base = *places.home;
    std::error_code ec;
    if (std::filesystem::is_directory(base / "Documents", ec)) base /= "Documents";
    return base / platform::path_from_utf8("Tallowick Shiftover report " + std::to_string(shiftover_id) + ".csv");
}

std::optional<std::string> write_report(const std::filesystem::path& path, const std::vector<FileResult>& results) {
    platform::OutputFile out;
    if (auto error = out.create(path)) return error;
    BufferedWriter writer(out);
    writer.write("\xEF\xBB\xBF");
    writer.write(report_header);
    writer.write("\n");
    for (const FileResult& result : results) {
        writer.write(report_row(result));
        writer.write("\n");
    }
    if (auto error = writer.flush()) return error;
    return out.close();
}

std::string report_failed_message(std::string_view error) {
    return "The report could not be saved: " + std::string(error);
}

std::variant<ReportSaved, std::string> save_report(SendProgress& progress, std::int64_t shiftover_id,
                                                   const ReportPlaces& places) {
    std::vector<FileResult> rows = report_order(progress.results_copy());
    const std::filesystem::path path = report_path(shiftover_id, places);
    if (auto error = write_report(path, rows)) return report_failed_message(*error);
    return ReportSaved{path};
}

}  // namespace shiftover::api
