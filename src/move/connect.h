#pragma once
// The Connect step's actions, and continuing an earlier shiftover.
#include <optional>
#include <string>
#include <string_view>

#include "move/state.h"

namespace shiftover::app {

// "Connect" may be pressed: no task runs and both fields hold a valid address and code.
bool can_connect(const AppState& state);
// Clears the page message and starts the connect task.
void connect_pressed(AppState& state);

// "Paste from ZARVO" and the fields' "Paste": `clipboard` is the clipboard's text.
void paste(AppState& state, std::string_view clipboard);
// After the user changed a field's text: a field holding the whole copied text fills both.
// True when it did.
bool fields_changed(AppState& state);

// After ZARVO refused the app's key: back to Connect, the address kept, the code empty and
// the refusal shown, so that a new code continues the move where the server's record says.
// What this run knew of the move is let go; the connection stays until a new one replaces it.
inline constexpr const char* connect_again_label = "Connect again";
// The page message, or the Move page's notice, says the key was refused.
bool offers_connect_again(const AppState& state);
// No task and no sending run is going on.
bool can_connect_again(const AppState& state);
void connect_again(AppState& state);

// "Email Tallowick Support" after a connect that found no way: the mail is opened with the
// report, or the page says why not; the text to put on the clipboard, if any.
std::optional<std::string> email_support(AppState& state);

// "Continue it" and "Start again" on the offer.
void continue_it(AppState& state);
void start_again(AppState& state);

}  // namespace shiftover::app
