/*
 * Turns the JSON parser's events into one on_file call per listed file, without building a tree of
 * the whole listing. The handler knows its place from the nesting depth, the last key and a count
 * of containers being passed over, and it stops the parse by returning false. An entry's path and
 * size are gathered in whichever order they come and handed on when its object closes. Calls
 * already made are not taken back when a later byte proves bad, so the caller must be able to undo
 * their effects.
 */
#include "listing.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace zarvo {

namespace {

using json = nlohmann::json;

// Depth 1 is the root object, 2 the "files" array and 3 one entry. In
// {"files":[{"path":"a/b.pdf","size":5}]} both members reach scalar() at depth 3, and on_file is
// called once the entry's end has brought depth_ back to 2.
class ListingSax : public nlohmann::json_sax<json> {
public:
    explicit ListingSax(const std::function<std::string(const std::string &, std::uint64_t)> &on_file)
        : on_file_(on_file) {}

    ListingRead out;
    std::string error;

    bool null() override { return scalar(Kind::null); }
    bool boolean(bool) override { return scalar(Kind::other); }
    bool number_integer(number_integer_t v) override {
        // A negative size becomes Kind::other, so scalar() refuses it; the cast below would turn
        // -1 into a huge number.
        if (v < 0) return scalar(Kind::other);
        number_ = static_cast<std::uint64_t>(v);
        return scalar(Kind::number);
    }
    bool number_unsigned(number_unsigned_t v) override {
        number_ = v;
        return scalar(Kind::number);
    }
    bool number_float(number_float_t, const string_t &) override { return scalar(Kind::other); }
    bool string(string_t &v) override {
        text_ = std::move(v);
        return scalar(Kind::text);
    }
    bool binary(binary_t &) override { return scalar(Kind::other); }

    bool start_object(std::size_t) override {
        ++depth_;
        // Both counters rise inside a skipped container, so both are back at their old values when
        // it closes.
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (depth_ == 1) return true;
        if (depth_ == 3 && in_files_) {
            // Without this reset an entry lacking a member would pass with the one before it.
            have_path_ = have_size_ = false;
            return true;
        }
        return begin_skip_or_fail();
    }
    bool end_object() override {
        --depth_;
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (depth_ == 2 && in_files_) {
            if (!have_path_ || !have_size_)
                return fail("Every file of the listing needs a text \"path\" and a whole-number \"size\".");
            std::string e = on_file_(path_, size_);
            if (!e.empty()) return fail(e);
            ++out.files;
            return true;
        }
        if (depth_ == 0) {
            // out.ok is set nowhere else, so a listing without "files" can't count as read, while
            // an empty array can.
            if (!saw_files_) return fail("The listing has no \"files\" array.");
            out.ok = true;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (depth_ == 2 && key_ == "files") {
            in_files_ = true;
            saw_files_ = true;
            return true;
        }
        return begin_skip_or_fail();
    }
    bool end_array() override {
        --depth_;
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (depth_ == 1) in_files_ = false;
        return true;
    }
    bool key(string_t &k) override {
        if (skip_ > 0) return true;
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t pos, const std::string &, const nlohmann::detail::exception &) override {
        if (error.empty()) error = "The listing is not valid JSON (at byte " + std::to_string(pos) + ").";
        return false;
    }

private:
    enum class Kind { null, number, text, other };

    bool fail(std::string e) {
        if (error.empty()) error = std::move(e);
        return false;
    }
    // Objects and arrays under members the listing does not use are passed over.
    bool begin_skip_or_fail() {
        // depth_ already includes the container being opened, so an object given as "path" is seen
        // at depth 4, not 3.
        if (depth_ == 1) return fail("The listing must be a JSON object.");
        if (depth_ == 2 && key_ == "files") return fail("\"files\" must be an array.");
        if (depth_ == 2 && key_ == "name") return fail("\"name\" must be a text.");
        if (depth_ == 3 && in_files_) return fail("Every element of \"files\" must be an object.");
        if (depth_ == 4 && (key_ == "path" || key_ == "size"))
            return fail("\"" + key_ + "\" of a listed file has the wrong type.");
        // The count starts at 1 for this container itself; its own end brings it back to 0 and
        // normal handling resumes.
        skip_ = 1;
        return true;
    }
    bool scalar(Kind kind) {
        if (skip_ > 0) return true;
        if (depth_ == 0) return fail("The listing must be a JSON object.");
        if (depth_ == 1) {
            if (key_ == "files") return fail("\"files\" must be an array.");
            if (key_ == "name") {
                if (kind != Kind::text) return fail("\"name\" must be a text.");
                out.name = text_;
            }
            return true;
        }
        if (depth_ == 2 && in_files_) return fail("Every element of \"files\" must be an object.");
        if (depth_ == 3 && in_files_) {
            if (key_ == "path") {
                if (kind != Kind::text) return fail("\"path\" of a listed file must be a text.");
                path_ = std::move(text_);
                have_path_ = true;
            } else if (key_ == "size") {
                if (kind != Kind::number) return fail("\"size\" of a listed file must be a whole number of 0 or more.");
                size_ = number_;
                have_size_ = true;
            }
        }
        return true;
    }

    // Held by reference, so the function must outlive this object.
    const std::function<std::string(const std::string &, std::uint64_t)> &on_file_;
    int depth_ = 0;
    int skip_ = 0;
    bool in_files_ = false, saw_files_ = false, have_path_ = false, have_size_ = false;
    std::string key_, text_, path_;
    std::uint64_t number_ = 0, size_ = 0;
};

}  // namespace

ListingRead read_listing(const std::filesystem::path &body,
                         const std::function<std::string(const std::string &, std::uint64_t)> &on_file) {
    std::ifstream in(body, std::ios::binary);
    ListingSax sax(on_file);
    bool ok = false;
    try {
        // The last argument makes anything but white space after the root object an error. That is
        // found after out.ok was set, so both results are tested below.
        ok = json::sax_parse(in, &sax, json::input_format_t::json, true);
    } catch (const std::exception &e) {
        // An exception thrown by on_file lands here too and becomes an error text.
        sax.error = std::string("The listing could not be read: ") + e.what();
    }
    if (!ok || !sax.out.ok) {
        ListingRead bad;
        bad.error = sax.error.empty() ? "The listing is not valid JSON." : sax.error;
        return bad;
    }
    return sax.out;
}

}  // namespace zarvo
