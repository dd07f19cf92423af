// A program of the tests' own that another process reads through UI Automation: a window with
// a bridge serving the hand-made connect page, which turns to the next page when its
// "Connect" is pressed through a request, as the wizard's frame would carry it out. It ends when
// its window is closed, or after two minutes at most.
#include <windows.h>

#include "access_pages.h"
#include "platform/accessibility.h"

int wmain() {
    using namespace shiftover;
    HWND window = testing::make_test_window(L"Shiftover accessibility server", true);
    if (window == nullptr) return 2;
    auto bridge = platform::access::start_bridge(window, [window] { ::PostMessageW(window, WM_NULL, 0, 0); });
    RECT where{};
    ::GetWindowRect(window, &where);
    bridge->publish(testing::connect_page(where.left, where.top));
    ::SetTimer(window, 1, 120000, nullptr);
    MSG message;
    while (::IsWindow(window) && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == window) ::DestroyWindow(window);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
        if (!::IsWindow(window)) break;
        for (const auto& request : bridge->take_requests())
            if (request.id == testing::page_ids::connect && request.action == platform::access::Action::press)
                bridge->publish(testing::lists_page(where.left, where.top));
    }
    bridge.reset();
    return 0;
}
