#pragma once
// Hand-made trees of two pages, as the window would publish them, and a plain window to serve
// them from: the accessibility tests' own stand-ins for the wizard.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/accessibility.h"

namespace shiftover::testing {

namespace page_ids {
constexpr std::uint64_t window = 1, heading = 10, address = 11, password = 12, remember = 13, connect = 14,
                        progress = 15, help = 16, error = 17, direct = 18, proxy = 19, lists_heading = 30;
}

// A connect page: a heading, the address field (with the keyboard), a password field whose text
// the tree holds unmasked, a check box, a "Connect" button, a progress bar, a button that cannot
// be pressed now, and two radio buttons. `left`/`top` is where the window is on the screen.
platform::access::Tree connect_page(int left = 100, int top = 100);
// The page after connecting: its heading and a live message.
platform::access::Tree lists_page(int left = 100, int top = 100);

// A plain top-level window with that title, on this thread.
HWND make_test_window(const std::wstring& title, bool visible);

}  // namespace shiftover::testing
