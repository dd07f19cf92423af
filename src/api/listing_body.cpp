/*
 * Generates the listing's JSON as a stream, so a long listing never has to exist in memory as one
 * text. A writer holds one piece at a time (the opening, one file, or the closing name) and copies
 * it into whatever buffer the caller offers, building the next piece when the current one is used
 * up. The total length is computed beforehand by separate counting functions, which must agree
 * byte for byte with the functions that write.
 */
#include "api/listing_body.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/text_encoding.h"

namespace shiftover::api {
namespace {

// These three texts are both written and measured through their size, so changing one keeps the
// declared length right by itself.
constexpr std::string_view body_start = "{\"files\":[";
constexpr std::string_view body_name = "],\"name\":\"";
constexpr std::string_view body_end = "\"}";

// Bytes that JSON strings cannot hold as they are.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Counts what append_escaped will write, without building it. A quote grows from 1 byte to 2, and
// a control byte such as 0x01 from 1 to 6. A change to the escapes in one function has to be made
// in the other.
std::size_t escaped_length(std::string_view text) {
    std::size_t length = text.size();
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!needs_escape(c)) continue;
        const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        length += short_form ? 1 : 5;  // \X or \u00XX in place of one byte
    }
    return length;
}

// Copies runs of plain bytes whole and breaks only at a byte that needs an escape; the last run is
// appended after the loop.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run of bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
        }
    }
    out.append(text.substr(plain));
}

// Starts at 1 so that 0 counts as one digit, matching what to_chars writes.
std::size_t decimal_length(std::uint64_t n) {
    std::size_t length = 1;
    while (n >= 10) {
        n /= 10;
        ++length;
    }
    return length;
}

// Paths from a listing are valid text already; anything else is made so.
std::string_view as_text(const std::string& raw, std::string& scratch) {
    // The view points into `raw` or into `scratch`, so it is good only until the next call that
    // uses the same scratch.
    if (platform::is_valid_utf8(raw)) return raw;
    scratch = platform::utf8_from_bytes(raw);
    return scratch;
}

// Writes the body one small piece at a time: the opening, one piece per file, the end.
class ListingWriter {
public:
    ListingWriter(std::shared_ptr<const drive::DriveListing> listing, std::string name)
        : listing_(std::move(listing)),
          name_(platform::is_valid_utf8(name) ? std::move(name) : platform::utf8_from_bytes(name)) {}

    // Walks every file once, applying the same text repair as the writing side, since replacing
    // invalid bytes can change a path's length.
    std::uint64_t length() const {
        std::uint64_t total = body_start.size() + body_name.size() + escaped_length(name_) + body_end.size();
        std::string scratch;
        const auto& files = listing_->files;
        for (const auto& file : files) total += piece_length(as_text(file.path, scratch), file.size);
        if (!files.empty()) total += files.size() - 1;  // the commas between pieces
        return total;
    }

    // Fills the buffer across as many pieces as fit, and a piece larger than the buffer continues
    // at `offset_` in the next call. Fewer bytes than asked for means the body has ended; after
    // that it returns 0.
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t written = 0;
        while (written < size) {
            if (offset_ == piece_.size() && !next_piece()) break;
            const std::size_t n = std::min(size - written, piece_.size() - offset_);
            std::memcpy(buffer + written, piece_.data() + offset_, n);
            offset_ += n;
            written += n;
        }
        return written;
    }

private:
    // {"path":"...","size":N}
    static std::size_t piece_length(std::string_view path, std::uint64_t size) {
        // The opening up to the path's first quote is 9 bytes, the text between path and number is
        // 9, and the closing brace is 1. Path "a/b" with size 12 gives 9 + 3 + 9 + 2 + 1 = 24.
        return 9 + escaped_length(path) + 9 + decimal_length(size) + 1;
    }

    bool next_piece() {
        piece_.clear();
        offset_ = 0;
        const auto& files = listing_->files;
        if (stage_ == Stage::start) {
            piece_ = body_start;
            // An empty listing goes straight to the name, because the files stage indexes the
            // vector without checking for an end.
            stage_ = files.empty() ? Stage::name : Stage::files;
        } else if (stage_ == Stage::files) {
            const auto& file = files[next_file_];
            if (next_file_ > 0) piece_ += ',';
            piece_ += "{\"path\":\"";
            append_escaped(piece_, as_text(file.path, scratch_));
            piece_ += "\",\"size\":";
            // The largest 64-bit size has 20 digits, so 24 characters always suffice and the error
            // code of to_chars needs no check.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, file.size).ptr;
            piece_.append(digits, end);
            piece_ += '}';
            if (++next_file_ == files.size()) stage_ = Stage::name;
        } else if (stage_ == Stage::name) {
            piece_ = body_name;
            append_escaped(piece_, name_);
            piece_ += body_end;
            stage_ = Stage::done;
        } else {
            return false;
        }
        return true;
    }

    enum class Stage { start, files, name, done };

    std::shared_ptr<const drive::DriveListing> listing_;
    std::string name_;
    Stage stage_ = Stage::start;
    std::size_t next_file_ = 0;
    std::string piece_;  // the piece being handed out
    std::size_t offset_ = 0;
    std::string scratch_;
};

}  // namespace

std::shared_ptr<net::BodyStream> make_listing_body(std::shared_ptr<const drive::DriveListing> listing,
                                                   std::string name) {
    // A null listing becomes an empty one, giving a body with "files":[] instead of a null
    // dereference in the writer.
    if (!listing) listing = std::make_shared<const drive::DriveListing>();
    auto writer = std::make_shared<ListingWriter>(std::move(listing), std::move(name));
    auto stream = std::make_shared<net::BodyStream>();
    stream->length = writer->length();
    // The lambda shares ownership of the writer, which in turn keeps the listing alive for as long
    // as the stream can be read. Copies of this function share one position.
    stream->read = [writer](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        return writer->read(buffer, size);
    };
    return stream;
}

}  // namespace shiftover::api
