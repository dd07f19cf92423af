// shiftover-bench frame-check-import [--clients N --folders N --frames N]: the time the
// Check and import page's frame takes for its own work (state, texts and widgets, without
// rendering), with N clients to decide and N open folders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "bench_registry.h"
#include "main/app_state.h"
#include "main/ui/fonts.h"
#include "main/ui/frame.h"
#include "main/ui/widgets.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

json big_preview(int clients, int folders) {
    json list = json::array();
    for (int i = 0; i < clients; ++i) {
        list.push_back({{"key", "k" + std::to_string(i)},
                        {"name", "Client number " + std::to_string(i)},
                        {"fate", {{"action", "decide"}}},
                        {"candidates", json::array({{{"id", std::to_string(i)}, {"name", "Client " + std::to_string(i)}, {"why", "Same name"}}})},
                        {"emails", json::array({"c" + std::to_string(i) + "@example.com"})},
                        {"city", "Austin"},
                        {"state", "TX"}});
    }
    json open = json::array();
    for (int i = 0; i < folders; ++i) {
        open.push_back({{"id", "f" + std::to_string(i)}, {"name", "Folder " + std::to_string(i)}, {"count", 12}, {"bytes", 123456}, {"open", true}});
    }
    return {{"counts", {{"new", 0}, {"into", 0}, {"decide", clients}, {"foldersOpen", folders}, {"documents", 1}, {"documentBytes", 1}}},
            {"clients", list}, {"folders", open}, {"decisions", json::object()}};
}

int run_frame(const std::vector<std::string>& args) {
    int clients = 5000, folders = 1000, frames = 200;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--clients") clients = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--folders") folders = std::atoi(args[i + 1].c_str());
        else if (args[i] == "--frames") frames = std::atoi(args[i + 1].c_str());
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1060, 740);
    io.DeltaTime = 1.0f / 60.0f;
    shiftover::ui::load_font_files(shiftover::ui::default_font_candidates());
    ImGui::StyleColorsLight();
    shiftover::ui::adjust_light_theme(ImGui::GetStyle());
    shiftover::ui::build_fonts(1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    auto state = shiftover::app::construct_with({});
    state.step = shiftover::app::Step::CheckImport;
    state.preview = big_preview(clients, folders);
    state.preview_generation = 1;
    shiftover::ui::FrameInput input;
    std::vector<double> times;
    for (int i = 0; i < frames + 5; ++i) {
        const auto start = Clock::now();
        ImGui::NewFrame();
        shiftover::ui::draw_frame(state, input);
        ImGui::EndFrame();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 5) times.push_back(ms);  // the first frames build the atlas's new glyphs
    }
    std::sort(times.begin(), times.end());
    std::printf("Check and import frame, %d clients to decide, %d open folders: median %.3f ms, "
                "95th %.3f ms over %d frames (goal: under 2 ms)\n",
                clients, folders, times[times.size() / 2], times[times.size() * 95 / 100], frames);
    ImGui::DestroyContext();
    return 0;
}

const bench::Command frame_command{"frame-check-import", "[--clients N --folders N --frames N]",
                                   "a Check and import frame's own work", run_frame};

}  // namespace
