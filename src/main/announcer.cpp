#include "main/announcer.h"

#include <algorithm>

namespace shiftover::app {

std::optional<std::string> Announcer::next(const platform::access::Tree& tree, bool run_going_on,
                                           Clock::time_point now) {
    std::vector<Live> live;
    std::uint64_t page = 0;
    for (const auto& node : tree.nodes) {
        if (node.live && !node.name.empty()) live.push_back({node.id, node.name});
        if (page == 0 && node.role == platform::access::Role::heading && node.level == 1) page = node.id;
    }
    // A new page is read by the user going through it: what it shows at first is no change.
    const bool new_page = page != page_;
    page_ = page;
    if (new_page) pending_.clear();
    for (const Live& item : live) {
        const auto before = std::find_if(seen_.begin(), seen_.end(), [&](const Live& s) { return s.id == item.id; });
        const bool changed = before == seen_.end() ? !new_page : before->text != item.text;
        if (changed && std::find(pending_.begin(), pending_.end(), item.id) == pending_.end())
            pending_.push_back(item.id);
    }
    seen_ = std::move(live);
    // Only what is still shown is told, as it stands now.
    std::string text;
    for (const std::uint64_t id : pending_) {
        const auto now_shown = std::find_if(seen_.begin(), seen_.end(), [&](const Live& s) { return s.id == id; });
        if (now_shown == seen_.end()) continue;
        if (!text.empty()) text += ". ";
        text += now_shown->text;
    }
    if (text.empty()) {
        pending_.clear();
        return std::nullopt;
    }
    if (run_going_on && last_told_ && now - *last_told_ < gap_) return std::nullopt;
    pending_.clear();
    last_told_ = now;
    return text;
}

}  // namespace shiftover::app
