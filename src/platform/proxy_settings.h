#pragma once
// The proxies configured in this computer's settings, as proxy lists in the WinHTTP list
// format ("host:port", "http=a:1;https=b:2;socks=c:3", "PROXY a:1; DIRECT").
#include <string>
#include <vector>

namespace shiftover::platform {

// The lists that apply to url: first what automatic configuration gives for it, then the
// manually set list. Never fails: a setting that cannot be read only means fewer lists.
// May block on the network (automatic configuration); call it off the window's thread.
std::vector<std::string> system_proxy_lists(const std::string& url);

}  // namespace shiftover::platform
