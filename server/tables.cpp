#include "tables.h"

#include "util.h"

#include <freexl.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "platform/csv.h"
#include "platform/text_encoding.h"

namespace zarvo {

namespace fs = std::filesystem;

constexpr std::uint64_t max_xml_part = 512ull << 20;     // an XLSX part read into memory
constexpr std::uint64_t max_archived_list = 2ull << 30;  // a list unpacked from a ZIP

std::optional<std::string> kind_of_header(const std::vector<std::string> &header) {
    std::vector<std::string> words;
    for (const auto &c : header) words.push_back(name_key(c));
    auto has = [&](const char *w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    // Lists of work and money also name the account, so their own words decide first.
    if (has("invoice number")) return "invoices";
    if (has("payment date")) return "payments";
    if (has("job name")) return "jobs";
    if (has("task name")) return "tasks";
    // Accounts, contacts and notes name each other: the column that comes first decides.
    bool person = has("first name") && has("last name");
    for (const auto &w : words) {
        if (w == "account name") return "clients";
        if (person && (w == "first name" || w == "last name")) return "contacts";
        if (w == "note") return "notes";
    }
    return std::nullopt;
}

namespace {

// Turns rows into a recognised list: the first non-blank row is the header.
class Recognizer {
public:
    bool row(std::vector<std::string> &&cells) {
        bool blank = true;
        for (auto &c : cells) {
            c = utf8_from_bytes(c);
            if (!trim(c).empty()) blank = false;
        }
        if (blank) return true;
        if (!header_seen_) {
            header_seen_ = true;
            out.kind = kind_of_header(cells);
            if (!out.kind) return false;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                std::string k = name_key(cells[i]);
                auto set = [&](int &slot) {
                    if (slot < 0) slot = static_cast<int>(i);
                };
                if (k == "account name")
                    set(name_);
                else if (k == "email" || k == "emails" || k == "email address" || k == "e-mail")
                    set(email_);
                else if (k == "phone" || k == "phones" || k == "phone number")
                    set(phone_);
                else if (k == "city")
                    set(city_);
                else if (k == "state")
                    set(state_);
            }
            return true;
        }
        ++out.rows;
        if (*out.kind == "clients") {
            auto cell = [&](int i) {
                return i >= 0 && static_cast<std::size_t>(i) < cells.size() ? trim(cells[static_cast<std::size_t>(i)])
                                                                            : std::string();
            };
            Account a{cell(name_), cell(email_), cell(phone_), cell(city_), cell(state_)};
            if (!a.name.empty()) out.accounts.push_back(std::move(a));
        }
        return true;
    }
    Recognised out;

private:
    bool header_seen_ = false;
    int name_ = -1, email_ = -1, phone_ = -1, city_ = -1, state_ = -1;
};

std::string read_prefix(const fs::path &file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
}

struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

ZipPtr open_zip(const fs::path &file) {
    int err = 0;
    return ZipPtr(zip_open(file.c_str(), ZIP_RDONLY, &err));
}

std::optional<std::string> zip_entry(zip_t *z, const std::string &name) {
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > max_xml_part)
        return std::nullopt;
    zip_file_t *f = zip_fopen(z, name.c_str(), 0);
    if (!f) return std::nullopt;
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t got = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
    return out;
}

bool extract_entry(zip_t *z, zip_int64_t index, const fs::path &to) {
    zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
    if (!f) return false;
    std::ofstream out(to, std::ios::binary);
    char buf[65536];
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > max_archived_list) {
            ok = false;
            break;
        }
        out.write(buf, n);
    }
    zip_fclose(f);
    return ok && static_cast<bool>(out);
}

// --- a small XML reader, enough for the parts of a worksheet ---

std::string xml_unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        auto semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        std::string_view ent = s.substr(i + 1, semi - i - 1);
        std::uint32_t cp = 0;
        if (ent == "amp")
            cp = '&';
        else if (ent == "lt")
            cp = '<';
        else if (ent == "gt")
            cp = '>';
        else if (ent == "quot")
            cp = '"';
        else if (ent == "apos")
            cp = '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            bool hex = ent[1] == 'x' || ent[1] == 'X';
            try {
                cp = static_cast<std::uint32_t>(
                    std::stoul(std::string(ent.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
            } catch (...) {
                cp = 0xFFFD;
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else {
            out.push_back('&');
            continue;
        }
        shiftover::platform::append_utf8(out, cp);
        i = semi;
    }
    return out;
}

struct Tag {
    std::string_view name;   // without a namespace prefix
    std::string_view attrs;  // raw attribute text
    bool closing = false, empty = false;
    std::size_t end = 0;  // index just after '>'
};

// The next tag at or after pos, or nothing at the end.
std::optional<Tag> next_tag(std::string_view x, std::size_t pos, std::size_t &start) {
    for (;;) {
        start = x.find('<', pos);
        if (start == std::string_view::npos) return std::nullopt;
        auto close = x.find('>', start);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view body = x.substr(start + 1, close - start - 1);
        if (!body.empty() && (body[0] == '?' || body[0] == '!')) {
            pos = close + 1;
            continue;
        }
        Tag t;
        t.end = close + 1;
        if (!body.empty() && body[0] == '/') {
            t.closing = true;
            body.remove_prefix(1);
        }
        if (!body.empty() && body.back() == '/') {
            t.empty = true;
            body.remove_suffix(1);
        }
        auto sp = body.find_first_of(" \t\r\n");
        std::string_view name = body.substr(0, sp);
        auto colon = name.find(':');
        t.name = colon == std::string_view::npos ? name : name.substr(colon + 1);
        t.attrs = sp == std::string_view::npos ? std::string_view{} : body.substr(sp);
        return t;
    }
}

std::string attr(std::string_view attrs, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = attrs.find(name, pos)) != std::string_view::npos) {
        bool starts = pos == 0 || attrs[pos - 1] == ' ' || attrs[pos - 1] == ':' || attrs[pos - 1] == '\t' ||
                      attrs[pos - 1] == '\n';
        std::size_t eq = pos + name.size();
        if (starts && eq < attrs.size() && attrs[eq] == '=' && eq + 1 < attrs.size()) {
            char q = attrs[eq + 1];
            auto endq = attrs.find(q, eq + 2);
            if (endq != std::string_view::npos) return xml_unescape(attrs.substr(eq + 2, endq - eq - 2));
        }
        pos = eq;
    }
    return {};
}

// Text of every <t> element between begin and end, joined.
std::string text_runs(std::string_view x, std::size_t begin, std::size_t end) {
    std::string out;
    std::size_t pos = begin, start = 0;
    while (auto t = next_tag(x, pos, start)) {
        if (start >= end) break;
        pos = t->end;
        if (t->name == "rPh" && !t->closing && !t->empty) {  // phonetic hints are not cell text
            auto stop = x.find("rPh>", pos);
            if (stop == std::string_view::npos || stop >= end) break;
            pos = stop + 4;
            continue;
        }
        if (t->name == "t" && !t->closing && !t->empty) {
            auto close = x.find('<', t->end);
            if (close == std::string_view::npos || close > end) break;
            out += xml_unescape(x.substr(t->end, close - t->end));
            pos = close;
        }
    }
    return out;
}

std::size_t column_of(const std::string &ref) {
    std::size_t col = 0;
    for (char c : ref) {
        if (c >= 'A' && c <= 'Z')
            col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
        else
            break;
    }
    return col == 0 ? 0 : col - 1;
}

}  // namespace

bool read_csv(const fs::path &file, const RowSink &sink) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string head = read_prefix(file, 65536);
    const std::size_t max_row_bytes = 1 << 20;  // a text with longer rows is not a list
    shiftover::platform::CsvReader reader(shiftover::platform::guess_csv_separator(head.substr(0, head.find('\n'))),
                                          max_row_bytes);
    using Status = shiftover::platform::CsvReader::Status;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        const auto status = reader.read(std::string_view(buf, static_cast<std::size_t>(in.gcount())), sink);
        if (status == Status::row_too_long) return false;
        if (status == Status::stopped) return true;
    }
    return reader.finish(sink) != Status::row_too_long;
}

bool read_xlsx(const fs::path &file, const RowSink &sink) {
    ZipPtr z = open_zip(file);
    if (!z) return false;
    std::vector<std::string> shared;
    if (auto sst = zip_entry(z.get(), "xl/sharedStrings.xml")) {
        std::string_view x = *sst;
        std::size_t pos = 0, start = 0;
        while (auto t = next_tag(x, pos, start)) {
            pos = t->end;
            if (t->name != "si" || t->closing) continue;
            if (t->empty) {
                shared.emplace_back();
                continue;
            }
            auto close = x.find("</", pos);
            while (close != std::string_view::npos) {
                std::size_t s2 = 0;
                auto ct = next_tag(x, close, s2);
                if (ct && ct->closing && ct->name == "si") break;
                close = x.find("</", close + 2);
            }
            if (close == std::string_view::npos) break;
            shared.push_back(text_runs(x, pos, close));
            pos = close;
        }
    }
    // The first sheet of the workbook, through its relationship; sheet1.xml when that fails.
    std::string sheet_part = "xl/worksheets/sheet1.xml";
    auto workbook = zip_entry(z.get(), "xl/workbook.xml");
    auto rels = zip_entry(z.get(), "xl/_rels/workbook.xml.rels");
    if (workbook && rels) {
        std::size_t pos = 0, start = 0;
        std::string rid;
        while (auto t = next_tag(*workbook, pos, start)) {
            pos = t->end;
            if (t->name == "sheet" && !t->closing) {
                rid = attr(t->attrs, "id");
                break;
            }
        }
        pos = 0;
        while (!rid.empty()) {
            auto t = next_tag(*rels, pos, start);
            if (!t) break;
            pos = t->end;
            if (t->name == "Relationship" && attr(t->attrs, "Id") == rid) {
                std::string target = attr(t->attrs, "Target");
                if (!target.empty()) sheet_part = target[0] == '/' ? target.substr(1) : "xl/" + target;
                break;
            }
        }
    }
    auto sheet = zip_entry(z.get(), sheet_part);
    if (!sheet) return false;
    std::string_view x = *sheet;
    std::size_t pos = 0, start = 0;
    std::vector<std::string> row;
    bool in_row = false;
    while (auto t = next_tag(x, pos, start)) {
        pos = t->end;
        if (t->name == "row") {
            if (t->closing || t->empty) {
                if (!sink(std::move(row))) return true;
                row.clear();
                in_row = false;
            } else
                in_row = true;
            continue;
        }
        if (!in_row || t->name != "c" || t->closing) continue;
        std::string ref = attr(t->attrs, "r");
        std::size_t col = ref.empty() ? row.size() : column_of(ref);
        if (col > 16384) continue;
        std::string value;
        if (!t->empty) {
            auto close = x.find("</c>", pos);
            if (close == std::string_view::npos) close = x.size();
            std::string type = attr(t->attrs, "t");
            if (type == "inlineStr")
                value = text_runs(x, pos, close);
            else {
                auto v = x.find("<v>", pos);
                if (v != std::string_view::npos && v < close) {
                    auto ve = x.find("</v>", v);
                    value = xml_unescape(x.substr(v + 3, ve - v - 3));
                }
                if (type == "s") {
                    auto idx = parse_u64(trim(value));
                    value = idx && *idx < shared.size() ? shared[*idx] : std::string();
                }
            }
            pos = close;
        }
        if (row.size() <= col) row.resize(col + 1);
        row[col] = std::move(value);
    }
    return true;
}

bool read_xls(const fs::path &file, const RowSink &sink) {
    const void *h = nullptr;
    if (freexl_open(file.c_str(), &h) != FREEXL_OK) {
        if (h) freexl_close(h);
        return false;
    }
    std::unique_ptr<const void, int (*)(const void *)> guard(h, freexl_close);
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(h, 0) != FREEXL_OK || freexl_worksheet_dimensions(h, &rows, &cols) != FREEXL_OK)
        return false;
    for (unsigned int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            std::string text;
            if (freexl_get_cell_value(h, r, c, &v) == FREEXL_OK) {
                switch (v.type) {
                    case FREEXL_CELL_INT: text = std::to_string(v.value.int_value); break;
                    case FREEXL_CELL_DOUBLE: {
                        char b[64];
                        std::snprintf(b, sizeof b, "%.15g", v.value.double_value);
                        text = b;
                        break;
                    }
                    case FREEXL_CELL_NULL: break;
                    default:
                        if (v.value.text_value) text = v.value.text_value;
                }
            }
            row.push_back(std::move(text));
        }
        if (!sink(std::move(row))) break;
    }
    return true;
}

static Recognised recognise_at(const fs::path &file, const fs::path &tmp_dir, int depth) {
    Recognizer rec;
    RowSink sink = [&](std::vector<std::string> &&cells) { return rec.row(std::move(cells)); };
    std::string magic = read_prefix(file, 8);
    if (magic.rfind("PK\x03\x04", 0) == 0 || magic.rfind("PK\x05\x06", 0) == 0) {
        ZipPtr z = open_zip(file);
        if (!z) return {};
        zip_stat_t st;
        if (zip_stat(z.get(), "xl/workbook.xml", 0, &st) == 0) {
            z.reset();
            read_xlsx(file, sink);
            return rec.out;
        }
        if (depth > 0) return {};  // a ZIP inside a ZIP is not a list
        zip_int64_t n = zip_get_num_entries(z.get(), 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char *name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
            const std::string_view entry = name ? name : "";
            if (entry.empty() || entry.back() == '/') continue;  // a folder, or an entry with no name
            fs::path scratch = tmp_dir / ("unzipped-" + to_hex(random_bytes(8)));
            Recognised inner;
            if (extract_entry(z.get(), i, scratch)) inner = recognise_at(scratch, tmp_dir, depth + 1);
            std::error_code ec;
            fs::remove(scratch, ec);
            if (inner.kind) return inner;
        }
        return {};
    }
    if (magic.rfind("\xD0\xCF\x11\xE0", 0) == 0) {
        read_xls(file, sink);
        return rec.out;
    }
    read_csv(file, sink);
    return rec.out;
}

Recognised recognise_list(const fs::path &file, const fs::path &tmp_dir) { return recognise_at(file, tmp_dir, 0); }

}  // namespace zarvo
