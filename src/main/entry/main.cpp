// Tallowick Shiftover: the window, its fonts and theme, and the frame loop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include "main/announcer.h"
#include "main/entry/native_window.h"
#include "main/frame_pacing.h"
#include "main/key_events.h"
#include "main/taskbar.h"
#include "main/ui/access_tree.h"
#include "main/ui/fonts.h"
#include "main/ui/frame.h"
#include "main/ui/texture.h"
#include "main/ui/widgets.h"
#include "move/state.h"
#include "platform/accessibility.h"
#include "platform/sight_settings.h"
#include "platform/taskbar_progress.h"

namespace shiftover::assets {
extern const unsigned char icon_png[];
extern const unsigned long icon_png_size;
}  // namespace shiftover::assets

namespace {

using namespace shiftover;

constexpr int initial_width = 1060;
constexpr int initial_height = 740;
constexpr int minimum_width = 860;
constexpr int minimum_height = 600;
// How often the window looks at the system's settings for sight.
constexpr double sight_check_seconds = 1.0;

std::vector<std::string> g_dropped;
// Something happened that a frame may have to show: input, the window uncovered or resized, or
// a wake from another thread. Set by the callbacks, taken by an idle wait's end.
std::atomic<bool> g_woken{false};
float g_pending_scale = 0.0f;
bool g_sight_pending = false;  // the settings for sight changed since the last frame
app::KeyEventQueue g_keys;

// Keys go through the queue, so that a press and its release that arrive together are seen.
void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
    const auto kind = action == GLFW_RELEASE  ? app::KeyEvent::Action::release
                      : action == GLFW_REPEAT ? app::KeyEvent::Action::repeat
                                              : app::KeyEvent::Action::press;
    g_keys.push({key, scancode, kind, mods});
    g_woken = true;
}

// Typed characters too, in their place among the keys.
void on_char(GLFWwindow*, unsigned int character) {
    g_keys.push(app::typed(character));
    g_woken = true;
}

// What else wakes an idle window. The toolkit's own callbacks (buttons, wheel, focus, the
// pointer entering) call these after theirs.
void woken_by_button(GLFWwindow*, int, int, int) { g_woken = true; }
void woken_by_scroll(GLFWwindow*, double, double) { g_woken = true; }
void woken_by_focus(GLFWwindow*, int) { g_woken = true; }
void woken_by_pointer(GLFWwindow*, double, double) { g_woken = true; }
void woken_by_window(GLFWwindow*) { g_woken = true; }
void woken_by_size(GLFWwindow*, int, int) { g_woken = true; }

void hand_keys_to_the_toolkit(GLFWwindow* window) {
    for (const app::KeyEvent& e : g_keys.take_frame()) {
        if (e.action == app::KeyEvent::Action::character) {
            ImGui_ImplGlfw_CharCallback(window, e.character);
            continue;
        }
        const int action = e.action == app::KeyEvent::Action::release  ? GLFW_RELEASE
                           : e.action == app::KeyEvent::Action::repeat ? GLFW_REPEAT
                                                                       : GLFW_PRESS;
        ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, action, e.mods);
    }
}

void on_drop(GLFWwindow*, int count, const char** paths) {
    g_woken = true;
    for (int i = 0; i < count; ++i) {
        if (paths[i] != nullptr && paths[i][0] != '\0') g_dropped.emplace_back(paths[i]);
    }
}

void on_content_scale(GLFWwindow*, float x, float y) {
    g_pending_scale = std::max(x, y);
    g_woken = true;
}

void set_icon(GLFWwindow* window) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(assets::icon_png, static_cast<int>(assets::icon_png_size), &w, &h,
                                                  &channels, 4);
    if (pixels == nullptr) return;  // the window keeps the system's icon
    GLFWimage image{w, h, pixels};
    glfwSetWindowIcon(window, 1, &image);
    stbi_image_free(pixels);
}

// Fonts and sizes follow the monitor's content scale, so the layout keeps its logical size
// and text stays sharp at 125-200 %, and the system's text size on top of it. The colours
// follow the system's settings for sight.
void apply_scale(float scale, const ImGuiStyle& base_style, bool upload) {
    ui::set_scale(scale);
    ImGuiStyle style = base_style;
    style.ScaleAllSizes(scale);
    ui::apply_sight_colours(style);
    ImGui::GetStyle() = style;
    ui::build_fonts(scale);
    if (upload) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}

}  // namespace

int main() {
    const bool exit_after_first_frame = std::getenv("SHIFTOVER_EXIT_AFTER_FIRST_FRAME") != nullptr;
    if (!glfwInit()) {
        std::fprintf(stderr, "Tallowick Shiftover could not open its window.\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(initial_width, initial_height, "Tallowick Shiftover", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "Tallowick Shiftover could not open its window.\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    set_icon(window);
    glfwSetDropCallback(window, on_drop);
    glfwSetWindowContentScaleCallback(window, on_content_scale);

    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    float scale = std::max(1.0f, std::max(scale_x, scale_y));
    glfwSetWindowSizeLimits(window, static_cast<int>(minimum_width * scale), static_cast<int>(minimum_height * scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is saved between runs
    io.LogFilename = nullptr;
    ui::configure_input(io);

    // Fonts first, then the light theme, then the state.
    ui::load_font_files(ui::default_font_candidates());
    ImGui::StyleColorsLight();
    ui::adjust_light_theme(ImGui::GetStyle());
    const ImGuiStyle base_style = ImGui::GetStyle();
    platform::SightSettings sight = platform::read_sight_settings();
    double sight_read_at = glfwGetTime();
    ui::set_sight(sight);
    apply_scale(scale * sight.text_scale, base_style, false);
    glfwSetMouseButtonCallback(window, woken_by_button);
    glfwSetScrollCallback(window, woken_by_scroll);
    glfwSetWindowFocusCallback(window, woken_by_focus);
    glfwSetCursorEnterCallback(window, woken_by_focus);
    glfwSetCursorPosCallback(window, woken_by_pointer);
    glfwSetWindowRefreshCallback(window, woken_by_window);
    glfwSetFramebufferSizeCallback(window, woken_by_size);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    glfwSetKeyCallback(window, on_key);  // in place of the toolkit's, which it then calls
    glfwSetCharCallback(window, on_char);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    app::AppState state = app::construct();
    platform::TaskbarProgress taskbar(entry::native_window(window));
    app::TaskbarFollower taskbar_follower;
    ui::FrameInput input;
    input.make_texture = ui::make_rgba_texture;

    // Screen readers: the frame's controls are told to them while one listens, and what they
    // ask is carried out by the next frame. `wake` may be called from any thread.
    const auto access_bridge = platform::access::start_bridge(entry::native_window(window), [] {
        g_woken = true;
        glfwPostEmptyEvent();
    });
    platform::access::Tree access_tree;
    app::Announcer announcer;

    app::FramePacer pacer;
    bool first = true;
    while (!glfwWindowShouldClose(window)) {
        std::optional<double> wait = pacer.next_wait(app::work_in_progress(state));
        if (g_keys.waiting()) wait = 0.0;  // keys left for this frame
        if (!wait) {
            // Idle: still look at the system's settings for sight now and then, since a change
            // to them is not always input to the window.
            // A wake since the last look (it may have come while the last frame was drawn)
            // ends the wait at once.
            glfwWaitEventsTimeout(sight_check_seconds);
            if (!g_woken.exchange(false) && glfwGetTime() - sight_read_at >= sight_check_seconds) {
                sight_read_at = glfwGetTime();
                const platform::SightSettings now = platform::read_sight_settings();
                if (now == sight) continue;  // nothing to draw
                sight = now;
                g_sight_pending = true;
            }
            pacer.input_arrived();
        } else if (*wait <= 0.0) {
            glfwPollEvents();
        } else {
            const double before = glfwGetTime();
            glfwWaitEventsTimeout(*wait);
            // Woken before the time was up: input arrived.
            if (glfwGetTime() - before < *wait * 0.9) pacer.input_arrived();
        }
        // Once a second is soon enough for a setting, and spares the frames of a run.
        if (glfwGetTime() - sight_read_at >= sight_check_seconds) {
            sight_read_at = glfwGetTime();
            const platform::SightSettings now = platform::read_sight_settings();
            if (now != sight) {
                sight = now;
                g_sight_pending = true;
            }
        }
        const bool sight_changed = std::exchange(g_sight_pending, false);
        if (sight_changed) ui::set_sight(sight);
        if ((g_pending_scale > 0.0f && g_pending_scale != scale) || sight_changed) {
            if (g_pending_scale > 0.0f) scale = g_pending_scale;
            apply_scale(scale * sight.text_scale, base_style, true);
            glfwSetWindowSizeLimits(window, static_cast<int>(minimum_width * scale),
                                    static_cast<int>(minimum_height * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
        }
        g_pending_scale = 0.0f;
        if (ui::fonts_out_of_date()) {
            ui::build_fonts(ui::scale());  // the display's scale and the system's text size
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }

        hand_keys_to_the_toolkit(window);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        input.dropped.swap(g_dropped);
        g_dropped.clear();
        // What the frame shows: work that ends while it is drawn may still be in the picture.
        const bool work_before = app::work_in_progress(state);
        std::vector<platform::access::Request> requests = access_bridge->take_requests();
        // A request is input, whichever way the loop was woken: what it does (keyboard focus
        // moved, a field activated) may show only in the frame after this one.
        if (!requests.empty()) pacer.input_arrived();
        // The first frame's tree is there for a client that comes before any other is made.
        const bool make_tree = first || !requests.empty() || access_bridge->listening();
        if (make_tree) {
            int x = 0, y = 0;
            glfwGetWindowPos(window, &x, &y);
            ui::begin_tree(access_tree, std::move(requests), {static_cast<float>(x), static_cast<float>(y), 1.0f},
                           "Tallowick Shiftover");
        }
        ui::draw_frame(state, input);
        if (make_tree) {
            ui::end_tree();
            const bool run_going_on = state.run.progress && state.run.progress->running.load();
            if (const auto said = announcer.next(access_tree, run_going_on, state.env.now()))
                access_bridge->announce(*said);
            access_bridge->publish(access_tree);
        }
        ImGui::Render();
        pacer.frame_drawn(work_before || app::work_in_progress(state), ui::picture_digest(*ImGui::GetDrawData()),
                          ui::window_appearing());
        if (const auto shown = taskbar_follower.next(app::taskbar_view(state)))
            taskbar.show(shown->state, shown->done, shown->total);

        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (first && exit_after_first_frame) break;
        first = false;
    }

    // Closing ends the program at once: tasks and a sending run are not waited for.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    std::_Exit(0);
}
