/*
 * Drives the user interface without a window: input is written straight into ImGui's IO state, a
 * frame is drawn, and what the widgets recorded is kept for the test to read. Nearly every action
 * ends in frame(), which replaces the recorded items, so lookups see the latest frame and pointers
 * from an earlier one are stale. Actions look controls up in that record, so a page must have been
 * drawn before it can be clicked. A gated connection can hold background tasks back meanwhile.
 */
#include "page_harness.h"

#include <cmath>
#include <thread>
#include <utility>

#include <imgui_internal.h>

#include <imgui.h>

#include "main/ui/access_tree.h"
#include "main/ui/fonts.h"

namespace shiftover::testing {
namespace {
class NoNetwork : public net::HttpClient {
public:
    NoNetwork(std::string description, std::shared_ptr<Gate> gate)
        : description_(std::move(description)), gate_(std::move(gate)) {}
    net::HttpOutcome perform(const net::HttpRequest&) const override {
        // Blocks the thread that makes the request, so the test must open the gate or that task
        // never ends.
        if (gate_) gate_->wait();
        return {std::nullopt, description_};
    }

private:
    std::string description_;
    std::shared_ptr<Gate> gate_;
};
}  // namespace

void Gate::open() {
    {
        // The flag changes under the lock, so a waiter cannot check it, miss the notification and
        // then sleep for ever. The gate never closes again.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Gate::wait() const {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping too, so a gate opened earlier lets the caller
    // straight through.
    opened_.wait(lock, [this] { return open_; });
}

std::shared_ptr<const api::Connection> offline_connection(std::string description, std::shared_ptr<Gate> gate) {
    auto c = std::make_shared<api::Connection>();
    c->address = "https://zarvo.example.com";
    c->key = "key";
    c->client = std::make_shared<NoNetwork>(std::move(description), std::move(gate));
    return c;
}

PageHarness::PageHarness(app::AppState& state, float width, float height) : state_(state) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Without these file names ImGui neither reads nor writes settings or logs, so no layout
    // carries over between tests.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    // Each frame counts as 1/60 s for the toolkit, however long it really took.
    io.DeltaTime = 1.0f / 60.0f;
    ui::configure_input(io);
    // Each key maps to its own number, so KeysDown can be indexed by ImGuiKey values through
    // KeyMap.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    if (!ui::font_files_loaded()) ui::load_font_files(ui::default_font_candidates());
    ImGui::StyleColorsLight();
    ui::adjust_light_theme(ImGui::GetStyle());
    ui::set_scale(1.0f);
    ui::build_fonts(1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs and no renderer
    // is here to request. The pixels go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = ImVec2(-1, -1);
}

PageHarness::~PageHarness() {
    ui::set_recorder(nullptr);
    ImGui::DestroyContext(context_);
}

void PageHarness::frame() {
    ImGui::SetCurrentContext(context_);
    // A rebuild has to come before NewFrame, since the atlas is locked while a frame is being
    // made.
    if (ui::fonts_out_of_date()) {
        ui::build_fonts(1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ImGui::NewFrame();
    ui::Recorder recorder;
    ui::set_recorder(&recorder);
    // Taking the requests out leaves the list empty, so each one reaches a single frame.
    ui::begin_tree(tree_, std::exchange(requests_, {}), {}, "Tallowick Shiftover");
    ui::draw_frame(state_, input_);
    ui::end_tree();
    // The recorder is a local object, so the widgets must let go of it before it is moved from and
    // destroyed.
    ui::set_recorder(nullptr);
    ImGui::Render();
    last_ = std::move(recorder);
    // The draw data is complete only after Render, so the digest is taken here.
    pacer_.frame_drawn(app::work_in_progress(state_), ui::picture_digest(*ImGui::GetDrawData()),
                       ui::window_appearing());
}

void PageHarness::mouse_event(float x, float y, int button, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[button] = down;
    pacer_.input_arrived();
    frame();
}

void PageHarness::click_together(float x, float y, int button) {
    mouse_event(x, y, button, true);
    // Set after the frame and without drawing another, so the release shows only if a later frame
    // comes, as settle() may draw.
    ImGui::GetIO().MouseDown[button] = false;
}

void PageHarness::keys_together(const std::vector<app::KeyEvent>& events) {
    ImGui::SetCurrentContext(context_);
    app::KeyEventQueue queue;
    for (const auto& e : events) queue.push(e);
    pacer_.input_arrived();
    // Draws at least one frame even for an empty list, then one for each further share the queue
    // holds back.
    do {
        ImGuiIO& io = ImGui::GetIO();
        for (const app::KeyEvent& e : queue.take_frame()) {
            if (e.action == app::KeyEvent::Action::character) {
                io.AddInputCharacter(e.character);
            } else {
                io.KeysDown[io.KeyMap[e.key]] = e.action != app::KeyEvent::Action::release;
            }
        }
        frame();
    } while (queue.waiting());
}

int PageHarness::settle() {
    int drawn = 0;
    // The limit ends the loop for a window that keeps asking for frames; a result of 200 means it
    // never settled.
    for (; drawn < 200; ++drawn) {
        const auto wait = pacer_.next_wait(app::work_in_progress(state_));
        // No value means waiting for input, and a positive one means drawing later; only zero or
        // less asks for a frame now.
        if (!wait || *wait > 0.0) break;
        frame();
    }
    return drawn;
}

void PageHarness::request(platform::access::Request request) {
    requests_.push_back(std::move(request));
    frame();
}

void PageHarness::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

std::vector<std::string> PageHarness::texts() const {
    std::vector<std::string> out;
    for (const auto& item : last_.items) {
        if (item.kind == ui::Drawn::Kind::text) out.push_back(item.text);
    }
    return out;
}

const ui::Drawn* PageHarness::find(std::string_view text, std::optional<ui::Drawn::Kind> kind) const {
    for (const auto& item : last_.items) {
        if (item.text == text && (!kind || item.kind == *kind)) return &item;
    }
    return nullptr;
}

const ui::Drawn* PageHarness::find_containing(std::string_view part) const {
    for (const auto& item : last_.items) {
        if (item.text.find(part) != std::string::npos) return &item;
    }
    return nullptr;
}

// The pointer rests on the item for a frame before the button goes down, and press and release get
// a frame each, because ImGui compares the state between frames.
bool PageHarness::press(const ui::Drawn& item, int button) {
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 centre((item.x0 + item.x1) * 0.5f, (item.y0 + item.y1) * 0.5f);
    io.MousePos = centre;
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
    // One more frame, so that what the click changed is what the harness reads back.
    io.MousePos = ImVec2(-1, -1);
    frame();
    return true;
}

bool PageHarness::click(std::string_view label, ui::Drawn::Kind kind) {
    const ui::Drawn* item = find(label, kind);
    if (item == nullptr) return false;
    // The item lives in last_, which the first frame of the press replaces, so a copy is passed
    // on.
    const ui::Drawn copy = *item;
    return press(copy, 0);
}

bool PageHarness::click_nth(std::string_view label, std::size_t index, ui::Drawn::Kind kind) {
    for (const auto& item : last_.items) {
        if (item.text != label || item.kind != kind) continue;
        // With index 1 the first match only lowers it to 0, and the second match is pressed.
        if (index-- == 0) {
            const ui::Drawn copy = item;
            return press(copy, 0);
        }
    }
    return false;
}

std::size_t PageHarness::count(std::string_view label, ui::Drawn::Kind kind) const {
    std::size_t n = 0;
    for (const auto& item : last_.items) n += item.text == label && item.kind == kind ? 1 : 0;
    return n;
}

bool PageHarness::right_click(std::string_view label, ui::Drawn::Kind kind) {
    const ui::Drawn* item = find(label, kind);
    if (item == nullptr) return false;
    const ui::Drawn copy = *item;
    return press(copy, 1);
}

bool PageHarness::type(std::string_view id, std::string_view text) {
    if (!click(id, ui::Drawn::Kind::input)) return false;
    // The click lands right of a short text, so the caret stands at its end.
    ImGuiIO& io = ImGui::GetIO();
    // A string_view need not end in a null character, which this call relies on, hence the copy.
    io.AddInputCharactersUTF8(std::string(text).c_str());
    frame();
    frame();
    return true;
}

bool PageHarness::connect(const std::string& address, const std::string& code) {
    state_.connect.address_text = address;
    state_.connect.code_text = code;
    // Draws the page with the new texts first, since click() looks only at the last frame.
    frame();
    if (!click("Connect")) return false;
    // True means the task ended, not that it connected; callers check the state for that.
    return run_until([&] { return !state_.busy; }, std::chrono::seconds(60));
}

bool PageHarness::add_lists(std::vector<std::string> paths) {
    drop(std::move(paths));
    return run_until([&] { return !state_.busy; });
}

bool PageHarness::stop_waiting() {
    const auto offered = [&] { return find(app::stop_waiting_label, ui::Drawn::Kind::button) != nullptr; };
    if (!run_until(offered) || !state_.busy) return false;
    // Remembered before the click, to tell the stopped task from one that follows it.
    const auto stopped = state_.busy->slot;
    if (!click(app::stop_waiting_label)) return false;
    // A task that was waiting for this one (lists dropped meanwhile) may start in the same frame.
    return run_until([&] { return !state_.busy || state_.busy->slot != stopped; });
}

void PageHarness::drop(std::vector<std::string> paths) {
    input_.dropped = std::move(paths);
    frame();
}

// The modifiers are down a frame before the key and up only after its release, so the shortcut
// sees them throughout.
void PageHarness::key(int imgui_key, bool ctrl, bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    frame();
    io.KeysDown[io.KeyMap[imgui_key]] = true;
    frame();
    io.KeysDown[io.KeyMap[imgui_key]] = false;
    frame();
    io.KeyCtrl = false;
    io.KeyShift = false;
    frame();
}

// Works from the vertices really drawn. With a rectangle from 10 to 100, matching vertices at 12
// and 64 and one at 101 give 64; with no match the left edge is returned.
float PageHarness::drawn_text_right(const ui::Drawn& item) const {
    ImGui::SetCurrentContext(context_);
    const ImU32 colour = IM_COL32(item.colour.r, item.colour.g, item.colour.b, item.colour.a);
    float right = item.x0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.col != colour || v.pos.y < item.y0 || v.pos.y > item.y1 || v.pos.x < item.x0 || v.pos.x > item.x1)
                continue;
            right = std::max(right, v.pos.x);
        }
    }
    return right;
}

float PageHarness::text_width(std::string_view text) {
    // The last argument keeps ImGui from leaving out what follows "##", which it hides in labels.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x;
}

std::optional<std::string> PageHarness::keyboard_on() const {
    const ImGuiContext& g = *context_;
    if (g.NavId == 0 || g.NavDisableHighlight || g.NavWindow == nullptr) return std::nullopt;
    // The drawn control whose rectangle is the one the keyboard is on.
    const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    for (const auto& item : last_.items) {
        if (item.kind == ui::Drawn::Kind::text) continue;
        // Only the top left corner is compared, within one pixel, so the first non-text item drawn
        // there gives the answer.
        if (std::abs(item.x0 - r.Min.x) < 1.0f && std::abs(item.y0 - r.Min.y) < 1.0f) return item.text;
    }
    return std::nullopt;
}

void PageHarness::set_clipboard(const std::string& text) {
    ImGui::SetCurrentContext(context_);
    ImGui::SetClipboardText(text.c_str());
}

bool PageHarness::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A frame comes before the first check, so a limit of zero still draws exactly one.
        frame();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Gives task threads time to work between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace shiftover::testing
