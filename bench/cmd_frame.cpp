// The time a page's frame takes for its own work (state, texts and widgets, without
// rendering), on a window-less ImGui context with the program's fonts and theme:
//   frame-check-import [--clients N --folders N --frames N]: the Check and import page
//     with N clients to decide and N open folders;
//   frame-results [--results N --frames N --scratch DIR]: the Move page during a run and
//     the check page of the last step, with N results of a sending run; then "Save a
//     report" is clicked as a user would, and the frames are timed until it is saved.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "api/documents.h"
#include "api/preview.h"
#include "api/report.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "main/ui/fonts.h"
#include "main/ui/frame.h"
#include "main/ui/widgets.h"
#include "move/state.h"
#include "platform/path_text.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace app = shiftover::app;
namespace ui = shiftover::ui;

// A window-less ImGui context with the program's fonts and light theme.
class Headless {
public:
    Headless() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1060, 740);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-1, -1);
        ui::load_font_files(ui::default_font_candidates());
        ImGui::StyleColorsLight();
        ui::adjust_light_theme(ImGui::GetStyle());
        build_atlas();
    }
    ~Headless() { ImGui::DestroyContext(); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // One frame of the real frame and page, recorded: the processor time of the window's
    // thread in milliseconds, the program's own work whatever else the machine runs. The
    // longest wall time of the frames is kept apart.
    double frame(app::AppState& state) {
        if (ui::fonts_out_of_date()) build_atlas();  // new glyphs: not the page's work
        const auto start = Clock::now();
        const double cpu = bench::perf::thread_cpu_seconds();
        ImGui::NewFrame();
        ui::Recorder recorder;
        ui::set_recorder(&recorder);
        ui::draw_frame(state, input_);
        ui::set_recorder(nullptr);
        ImGui::EndFrame();
        const double ms = (bench::perf::thread_cpu_seconds() - cpu) * 1000;
        longest_wall_ = std::max(longest_wall_,
                                 std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        last_ = std::move(recorder);
        return ms;
    }

    // The longest wall time of a frame since the last call, in milliseconds: the frame's
    // work and any time other programs held this processor meanwhile.
    double take_longest_wall() { return std::exchange(longest_wall_, 0.0); }

    const ui::Drawn* find(std::string_view label, ui::Drawn::Kind kind) const {
        for (const auto& item : last_.items)
            if (item.text == label && item.kind == kind) return &item;
        return nullptr;
    }

    // Points at the middle of a control and presses the primary button: the frames of
    // the click are timed like any other, and returned.
    std::vector<double> click(app::AppState& state, const ui::Drawn& item) {
        ImGuiIO& io = ImGui::GetIO();
        std::vector<double> times;
        io.MousePos = ImVec2((item.x0 + item.x1) * 0.5f, (item.y0 + item.y1) * 0.5f);
        times.push_back(frame(state));
        io.MouseDown[0] = true;
        times.push_back(frame(state));
        io.MouseDown[0] = false;
        times.push_back(frame(state));
        io.MousePos = ImVec2(-1, -1);
        return times;
    }

private:
    void build_atlas() {
        ui::build_fonts(1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }

    ui::FrameInput input_;
    ui::Recorder last_;
    double longest_wall_ = 0;
};

struct Spread {
    double median = 0, p95 = 0, max = 0;
};

Spread spread_of(std::vector<double> times) {
    if (times.empty()) return {};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100], times.back()};
}

// Processor time of the window's thread per frame, and the longest wall time beside it.
std::string ms_text(const Spread& s, double longest_wall) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "median %.3f ms, 95th %.3f ms, longest %.3f ms of processor time (longest wall %.3f ms)", s.median,
                  s.p95, s.max, longest_wall);
    return text;
}

json big_preview(int clients, int folders) {
    json list = json::array();
    for (int i = 0; i < clients; ++i) {
        list.push_back({{"key", "k" + std::to_string(i)},
                        {"name", "Client number " + std::to_string(i)},
                        {"fate", {{"action", "decide"}}},
                        {"candidates", json::array({{{"id", std::to_string(i)},
                                                     {"name", "Client " + std::to_string(i)},
                                                     {"why", "Same name"}}})},
                        {"emails", json::array({"c" + std::to_string(i) + "@example.com"})},
                        {"city", "Austin"},
                        {"state", "TX"}});
    }
    json open = json::array();
    for (int i = 0; i < folders; ++i) {
        open.push_back({{"id", "f" + std::to_string(i)},
                        {"name", "Folder " + std::to_string(i)},
                        {"count", 12},
                        {"bytes", 123456},
                        {"open", true}});
    }
    return {{"counts",
             {{"new", 0},
              {"into", 0},
              {"decide", clients},
              {"foldersOpen", folders},
              {"documents", 1},
              {"documentBytes", 1}}},
            {"clients", list},
            {"folders", open},
            {"decisions", json::object()}};
}

int run_frame(const std::vector<std::string>& args) {
    int clients = 5000, folders = 1000, frames = 200;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--clients")
            clients = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--folders")
            folders = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--frames")
            frames = std::atoi(args[i + 1].c_str());
    }
    Headless headless;
    auto state = app::construct_with({});
    state.step = app::Step::CheckImport;
    // Read once, as the preview's task reads it.
    state.move.import.preview = std::get<shiftover::api::Preview>(
        shiftover::api::read_preview(big_preview(clients, folders)));
    state.move.import.generation = 1;
    std::vector<double> times;
    for (int i = 0; i < frames + 5; ++i) {
        const double ms = headless.frame(state);
        if (i == 4) headless.take_longest_wall();
        if (i >= 5) times.push_back(ms);  // the first frames build the atlas's new glyphs
    }
    std::printf("Check and import frame, %d clients to decide, %d open folders: %s over %d frames (goal: under 2 ms)\n",
                clients, folders, ms_text(spread_of(times), headless.take_longest_wall()).c_str(), frames);
    return 0;
}

// The listing and outcomes of a run of `count` files as a large firm's run leaves them:
// mostly files already there or brought over, each with its client and folder, and some
// to try again.
void fill_results(shiftover::api::SendProgress& progress, std::size_t count) {
    using shiftover::api::FileState;
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    listing->files.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        listing->files.push_back({"Client " + std::to_string(i / 50) + " LLC/Private/" + std::to_string(2019 + i % 6) +
                                      "/Bank statement " + std::to_string(i) + ".pdf",
                                  1000, 0});
    progress.results.reset(listing);
    for (std::size_t i = 0; i < count; ++i) {
        shiftover::api::FileResult result;
        const std::size_t account = i / 50;
        result.client = "#" + std::to_string(1000 + account) + " Client " + std::to_string(account) + " LLC";
        result.folder = "From TaxDome/Private/" + std::to_string(2019 + i % 6);
        result.state = i % 997 == 0 ? FileState::failed : i % 3 == 0 ? FileState::sent : FileState::have;
        if (result.state == FileState::failed)
            result.why =
                "It could not be read from TaxDome Drive (Permission denied). Open TaxDome Drive and check "
                "that the file opens, then try again.";
        switch (result.state) {
            case FileState::have: ++progress.have; break;
            case FileState::sent: ++progress.sent; break;
            default: ++progress.failed; break;
        }
        progress.results.add(std::move(result), static_cast<std::uint32_t>(i));
    }
    progress.total = count;
    progress.done = count;
}

// A check answer naming the files that failed as missing, as the server lists them (at
// most 10,000 paths).
json check_answer_for(const shiftover::api::SendProgress& progress) {
    json missing = json::array();
    const auto results = progress.results.snapshot();
    for (const auto& outcome : results.outcomes) {
        if (outcome.state == shiftover::api::FileState::failed && missing.size() < 10000)
            missing.push_back(results.path_of(outcome));
    }
    const auto count = static_cast<std::int64_t>(progress.results.size());
    const auto lacking = static_cast<std::int64_t>(missing.size());
    return {{"here", count - lacking}, {"total", count},     {"missingCount", lacking}, {"refusedCount", 0},
            {"leftOutFiles", 0},       {"missing", missing}, {"refused", json::array()}};
}

std::vector<double> timed_frames(Headless& headless, app::AppState& state, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) times.push_back(headless.frame(state));
    return times;
}

int run_frame_results(const std::vector<std::string>& args) {
    std::size_t results = 1'000'000;
    int frames = 200;
    std::string scratch_text;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--results")
            results = std::strtoull(args[i + 1].c_str(), nullptr, 10);
        else if (args[i] == "--frames")
            frames = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--scratch")
            scratch_text = args[i + 1];
    }
    if (scratch_text.empty() || results == 0) {
        std::fprintf(stderr, "usage: shiftover-bench frame-results --scratch DIR [--results N --frames N]\n");
        return 2;
    }
    // The report goes where a user's would: into the "home" folder given.
    const auto scratch = shiftover::platform::path_from_utf8(scratch_text);
    std::filesystem::create_directories(scratch);
    ::setenv("HOME", scratch_text.c_str(), 1);
    ::unsetenv("USERPROFILE");

    Headless headless;
    auto state = app::construct_with({});
    fill_results(*state.run.progress, results);
    const std::string count = std::to_string(results);

    // The Move page while a run goes on: a file in each worker's hands, the counters moving.
    state.step = app::Step::Move;
    auto& progress = *state.run.progress;
    progress.running = true;
    progress.done = results * 3 / 5;
    {
        const auto kept = progress.results.snapshot();
        for (std::size_t i = 0; i < shiftover::api::sending_workers && i < kept.outcomes.size(); ++i)
            progress.reading.push_back(kept.path_of(kept.outcomes[i]));
    }
    timed_frames(headless, state, 5);  // glyphs of the page's texts
    headless.take_longest_wall();
    const Spread move = spread_of(timed_frames(headless, state, frames));
    std::printf("Move page frame, %s results, a run going on: %s over %d frames (goal: under 2 ms)\n", count.c_str(),
                ms_text(move, headless.take_longest_wall()).c_str(), frames);
    progress.running = false;
    progress.reading.clear();
    progress.done = results;

    // The check page: the first frame of a new answer, then frames as they come.
    state.step = app::Step::Finish;
    // The check's task reads the answer and makes the list of missing files with their notes
    // once, off the window's thread.
    const auto arrived = std::get<shiftover::api::CheckAnswer>(
        shiftover::api::read_check_answer(check_answer_for(progress)));
    state.move.check.answer = arrived;
    state.move.check.missing_lines = shiftover::api::missing_lines(arrived, progress.results_snapshot());
    std::vector<double> firsts;  // the first frame of each new answer: the page reads the answer then
    double firsts_wall = 0;
    for (std::uint64_t answer = 1; answer <= 9; ++answer) {
        state.move.check.answer = arrived;
        headless.take_longest_wall();
        firsts.push_back(headless.frame(state));
        firsts_wall = std::max(firsts_wall, headless.take_longest_wall());
        timed_frames(headless, state, 2);
    }
    headless.take_longest_wall();
    const Spread check = spread_of(timed_frames(headless, state, frames));
    std::printf(
        "check page frame, %s results: first frame of an answer: %s over 9 answers; then %s over %d frames "
        "(goal: each under 2 ms)\n",
        count.c_str(), ms_text(spread_of(firsts), firsts_wall).c_str(),
        ms_text(check, headless.take_longest_wall()).c_str(), frames);
    if (const auto* list = headless.find("Show them", ui::Drawn::Kind::section)) {
        headless.click(state, *list);
        timed_frames(headless, state, 5);
        headless.take_longest_wall();
        const Spread open = spread_of(timed_frames(headless, state, frames));
        std::printf("check page frame with the list of missing files open: %s over %d frames\n",
                    ms_text(open, headless.take_longest_wall()).c_str(), frames);
        if (const auto* opened = headless.find("Show them", ui::Drawn::Kind::section)) headless.click(state, *opened);
        timed_frames(headless, state, 2);  // closed again, so that the button below is on the screen
    }

    // "Save a report", clicked: every frame until the report is saved.
    const auto* button = headless.find("Save a report", ui::Drawn::Kind::button);
    if (button == nullptr) {
        std::fprintf(stderr, "frame-results: no \"Save a report\" button was drawn\n");
        return 1;
    }
    const auto start = Clock::now();
    headless.take_longest_wall();
    std::vector<double> saving = headless.click(state, *button);
    const auto limit = start + std::chrono::minutes(5);
    while (!state.move.check.report_saved_to && !state.page_message && Clock::now() < limit)
        saving.push_back(headless.frame(state));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!state.move.check.report_saved_to) {
        std::fprintf(stderr, "frame-results: the report was not saved: %s\n",
                     state.page_message.value_or("no answer").c_str());
        return 1;
    }
    const Spread save = spread_of(saving);
    std::printf(
        "saving the report of %s rows: saved in %.2f s over %zu frames; %s (goal: no frame held, each "
        "under 2 ms)\n",
        count.c_str(), took, saving.size(), ms_text(save, headless.take_longest_wall()).c_str());
    std::error_code ignored;
    std::filesystem::remove(shiftover::platform::path_from_utf8(*state.move.check.report_saved_to), ignored);
    return 0;
}

const bench::Command frame_command{"frame-check-import", "[--clients N --folders N --frames N]",
                                   "a Check and import frame's own work", run_frame};
const bench::Command results_command{"frame-results", "--scratch DIR [--results N --frames N]",
                                     "Move and check page frames with N results, and saving the report",
                                     run_frame_results};

}  // namespace
