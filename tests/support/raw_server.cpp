/*
 * Builds a whole HTTP reply as text; Content-Length is the body's size in bytes, so "{}" announces
 * 2.
 */
#include "support/raw_server.h"

namespace shiftover::testing {

std::string http_reply(const std::string& content_type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace shiftover::testing
