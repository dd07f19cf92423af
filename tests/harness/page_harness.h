#pragma once
// Runs frames of the real frame and pages over a real AppState, with an ImGui context that
// has no window and no renderer: find a control by its label, click it, type into a field,
// drop files, and read back what was drawn, in which colour, and whether it was enabled.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/connection.h"
#include "main/frame_pacing.h"
#include "main/key_events.h"
#include "main/ui/frame.h"
#include "main/ui/widgets.h"
#include "move/state.h"
#include "platform/accessibility.h"
#include "support/step_waits.h"

struct ImGuiContext;

namespace shiftover::testing {

// Holds requests back until the test opens it, so that a task is sure to be running.
class Gate {
public:
    void open();
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

// A connection whose every request fails in transport with `description`; with a gate,
// each request first waits for the gate to open.
std::shared_ptr<const api::Connection> offline_connection(std::string description = "no network in this test",
                                                          std::shared_ptr<Gate> gate = nullptr);

class PageHarness {
public:
    explicit PageHarness(app::AppState& state, float width = 1060, float height = 2400);
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    void frame();
    void frames(int n);

    // What the last frame drew.
    const std::vector<ui::Drawn>& drawn() const { return last_.items; }
    std::vector<std::string> texts() const;
    // The first item whose text equals `text` (of the kind, when given).
    const ui::Drawn* find(std::string_view text, std::optional<ui::Drawn::Kind> kind = std::nullopt) const;
    // The first text item that contains `part`.
    const ui::Drawn* find_containing(std::string_view part) const;
    bool shows(std::string_view part) const { return find_containing(part) != nullptr; }

    // Clicks the control labelled `label` (press and release in separate frames).
    // False when no such control was drawn in the last frame.
    bool click(std::string_view label, ui::Drawn::Kind kind = ui::Drawn::Kind::button);
    // Clicks the `index`-th control (from 0, in drawing order) labelled `label`.
    bool click_nth(std::string_view label, std::size_t index, ui::Drawn::Kind kind = ui::Drawn::Kind::button);
    // How many controls of the kind labelled `label` the last frame drew.
    std::size_t count(std::string_view label, ui::Drawn::Kind kind = ui::Drawn::Kind::button) const;
    // Clicks with the secondary button (context menus).
    bool right_click(std::string_view label, ui::Drawn::Kind kind);
    // Clicks into the field drawn with `id` and types `text` at its end.
    bool type(std::string_view id, std::string_view text);
    void drop(std::vector<std::string> paths);
    void set_clipboard(const std::string& text);
    // Presses and releases a key of the toolkit (ImGuiKey_Tab, ImGuiKey_V …), with Ctrl and
    // Shift held as given, then draws one more frame.
    void key(int imgui_key, bool ctrl = false, bool shift = false);
    // How far right the last frame drew in the item's text colour inside the item's rectangle:
    // where its drawn label really ends.
    float drawn_text_right(const ui::Drawn& item) const;
    // The width of a text in the body font, every character counted.
    static float text_width(std::string_view text);
    // The label of the control the keyboard is on (its frame shown), or nothing.
    std::optional<std::string> keyboard_on() const;

    // Input as the window's loop hands it over: each mouse event, or each frame's share of
    // the keys and characters that arrived together, followed by one frame.
    void mouse_event(float x, float y, int button, bool down);
    // A press and its release that arrived together: the toolkit sees the press in the frame
    // drawn for them and the release in the next, if the window draws one.
    void click_together(float x, float y, int button);
    void keys_together(const std::vector<app::KeyEvent>& events);
    // Draws the frames the window's loop would draw with no further input, until it would
    // wait for input (or draw only at the cadence of work); how many were drawn.
    int settle();

    // Runs frames until `done` holds or `limit` passes; true when it held.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Types the address and code into the Connect page, clicks "Connect" and waits for
    // the task to end. False when the button was not there or the task did not end.
    bool connect(const std::string& address, const std::string& code);

    // Drops files on the window and waits for the task they start to end.
    bool add_lists(std::vector<std::string> paths);

    // Waits until the busy row offers "Stop trying" (the task waits to try a request again),
    // presses it, and waits for that task to end. False when it was not offered or the task did
    // not end.
    bool stop_waiting();

    ui::FrameInput& input() { return input_; }

    // The accessibility tree of the last frame (every frame makes one).
    const platform::access::Tree& tree() const { return tree_; }
    // Hands what a client of assistive technology asks to the next frame, and draws it.
    void request(platform::access::Request request);

private:
    bool press(const ui::Drawn& item, int button);

    app::AppState& state_;
    ImGuiContext* context_ = nullptr;
    app::FramePacer pacer_;
    ui::FrameInput input_;
    ui::Recorder last_;
    platform::access::Tree tree_;
    std::vector<platform::access::Request> requests_;
};

}  // namespace shiftover::testing
