#pragma once
// How the Windows listing sorts an entry, kept apart so that it can be checked for every
// kind of reparse point, including ones a test cannot create.
#include <cstdint>

#include "platform/dir_listing.h"

namespace shiftover::platform {

// From the entry's own attributes and reparse tag, as the listing reports them, never
// following it. A reparse point whose tag is a name surrogate (symbolic link, junction,
// mount point) is a link. Other reparse points, such as cloud-file placeholders, are what
// their directory bit says. A reparse point reported without a tag (every real one has
// one) cannot be shown not to be a link, so it counts as one and is not followed.
EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace shiftover::platform
