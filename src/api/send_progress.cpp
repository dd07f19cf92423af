/*
 * Keeps a run's outcomes small by storing numbers in place of texts: add swaps strings for ids and
 * places, and expand turns them back. Nothing here locks; SendProgress guards its results with
 * results_lock.
 */
#include "api/send_progress.h"

namespace shiftover::api {

TextPool::TextPool() { clear(); }

// The first new text gets id 1, and adding it again returns 1. The map's key must view the string
// kept in the deque, not the argument, which may be gone after the call.
std::uint32_t TextPool::add(std::string_view text) {
    if (text.empty()) return 0;
    if (const auto found = ids_.find(text); found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    const std::string& kept = texts_.emplace_back(text);
    ids_.emplace(kept, id);
    return id;
}

void TextPool::clear() {
    // The ids go first because their keys view the texts. The empty text is then put back as id 0.
    ids_.clear();
    texts_.clear();
    texts_.emplace_back();
}

void RunResults::reset(std::shared_ptr<const drive::DriveListing> listing) {
    listing_ = std::move(listing);
    outcomes_.clear();
    unlisted_.clear();
    texts_.clear();
}

// An unlisted path is numbered after the listed ones: with 3 listed files, the first gets 3 and
// the next 4.
void RunResults::add(FileResult result, std::optional<std::uint32_t> file) {
    const std::size_t listed = listing_ ? listing_->files.size() : 0;
    KeptOutcome kept;
    if (file && *file < listed) {
        kept.file = *file;
    } else {
        kept.file = static_cast<std::uint32_t>(listed + unlisted_.size());
        unlisted_.push_back(std::move(result.path));
    }
    kept.client = texts_.add(result.client);
    kept.folder = texts_.add(result.folder);
    kept.why = texts_.add(result.why);
    kept.state = result.state;
    outcomes_.push_back(kept);
}

FileResult RunResults::expand(const KeptOutcome& outcome) const {
    const std::size_t listed = listing_ ? listing_->files.size() : 0;
    FileResult result;
    result.path = outcome.file < listed ? listing_->files[outcome.file].path : unlisted_[outcome.file - listed];
    result.client = texts_.at(outcome.client);
    result.folder = texts_.at(outcome.folder);
    result.why = texts_.at(outcome.why);
    result.state = outcome.state;
    return result;
}

std::vector<FileResult> RunResults::expand_all() const {
    std::vector<FileResult> all;
    all.reserve(outcomes_.size());
    for (const KeptOutcome& outcome : outcomes_) all.push_back(expand(outcome));
    return all;
}

RunResults::Snapshot RunResults::snapshot() const { return Snapshot{listing_, outcomes_, unlisted_, texts_.texts()}; }

const std::string& RunResults::Snapshot::path_of(const KeptOutcome& outcome) const {
    const std::size_t count = listed();
    return outcome.file < count ? listing->files[outcome.file].path : unlisted[outcome.file - count];
}

}  // namespace shiftover::api
