#include "main/announcer.h"

#include <algorithm>

namespace shiftover::app {

std::optional<std::string> Announcer::next(const platform::access::Tree& tree, bool run_going_on,
                                           Clock::time_point now) {
    std::vector<Live> live;
    std::uint64_t page = 0;
    for (const auto& node : tree.nodes) {
        if (node.live && !node.name.empty()) live.push_back({node.id, node.name, !node.value.empty()});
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
    // Only what is still shown is told, as it stands now: messages first.
    std::vector<const Live*> messages, figures;
    for (const std::uint64_t id : pending_) {
        const auto now_shown = std::find_if(seen_.begin(), seen_.end(), [&](const Live& s) { return s.id == id; });
        if (now_shown == seen_.end()) continue;
        (now_shown->figure ? figures : messages).push_back(&*now_shown);
    }
    if (messages.empty() && figures.empty()) {
        pending_.clear();
        return std::nullopt;
    }
    const bool figures_wait = run_going_on && last_told_ && now - *last_told_ < gap_;
    if (figures_wait && messages.empty()) return std::nullopt;
    std::string text;
    std::vector<std::uint64_t> left;
    for (const Live* item : messages) text += (text.empty() ? "" : ". ") + item->text;
    for (const Live* item : figures) {
        if (figures_wait)
            left.push_back(item->id);
        else
            text += (text.empty() ? "" : ". ") + item->text;
    }
    pending_ = std::move(left);
    last_told_ = now;
    return text;
}

}  // namespace shiftover::app
