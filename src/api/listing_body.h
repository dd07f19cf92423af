#pragma once
// The body of the listing upload, written piece by piece as the request sends it.
#include <memory>
#include <string>

#include "drive/types.h"
#include "net/http.h"

namespace shiftover::api {

// {"files":[{"path":"...","size":N},...],"name":"..."}: compact JSON, keys in that
// order, every file of `listing` in walk order. The body is generated into the
// caller's buffer as it is read, never held whole in memory, and its exact length is
// declared up front. Texts that are not valid UTF-8 are sent with U+FFFD in place of
// each invalid sequence, so the body is always valid JSON. The stream keeps the
// listing alive and is read by one thread at a time.
std::shared_ptr<net::BodyStream> make_listing_body(std::shared_ptr<const drive::DriveListing> listing,
                                                   std::string name);

}  // namespace shiftover::api
