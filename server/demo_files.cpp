// Writers of the list formats TaxDome exports: CSV, XLSX and ZIP.
#include "demo.h"
#include "page.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/csv.h"
#include "platform/text_encoding.h"

namespace zarvo {

namespace fs = std::filesystem;

// With bom the UTF-8 mark stands directly before the first heading, so a reader has to skip it to
// recognise that column. make_demo() writes one list with the mark and one without.
bool write_csv(const fs::path &file, const Rows &rows, bool bom) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (bom) out << shiftover::platform::utf8_bom;
    for (const auto &row : rows) out << shiftover::platform::csv_row(row, "\r\n");
    return static_cast<bool>(out);
}

// Adds one archive member from memory. libzip reads the data only in zip_close(), when the
// caller's string may be gone (the shared strings text in write_xlsx() is), so the member gets a
// copy of its own. The extra byte keeps malloc from being asked for 0 bytes, for which it may
// return null.
static bool add_text(zip_t *z, const std::string &name, const std::string &text) {
    void *copy = std::malloc(text.size() + 1);
    if (!copy) return false;
    std::memcpy(copy, text.data(), text.size());
    // The 1 hands the copy to the source, which frees it from here on. Only when no source was
    // made is it still ours to free.
    zip_source_t *src = zip_source_buffer(z, copy, text.size(), 1);
    if (!src) {
        std::free(copy);
        return false;
    }
    // A successful add passes the source to the archive; after a failed one it is still ours, and
    // freeing it frees the copy too.
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(src);
        return false;
    }
    return true;
}

// Turns a zero-based column into letters. There is no zero digit, hence the c - 1 in each step: 25
// gives "Z"; 26 becomes 27, yields "A", leaves 1, yields "A" again, so "AA".
static std::string column_name(std::size_t c) {
    std::string s;
    ++c;
    while (c > 0) {
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
        c = (c - 1) / 26;
    }
    return s;
}

// Builds the sheet text first, collecting distinct strings on the way, then adds the parts of the
// package. The file appears only when zip_close() succeeds in writing it, and replaces one already
// there.
bool write_xlsx(const fs::path &file, const Rows &rows, bool shared_strings) {
    int err = 0;
    zip_t *z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    std::map<std::string, std::size_t> index;
    std::vector<std::string> strings;
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string &v = rows[r][c];
            // An empty cell is left out, so each written cell carries its own reference, such as
            // "C2", to keep its column.
            if (v.empty()) continue;
            std::string ref = column_name(c) + std::to_string(r + 1);
            if (shared_strings) {
                auto it = index.find(v);
                if (it == index.end()) {
                    // The number is the string's position in the list, counted from 0. The shared
                    // strings part must therefore be written in the same order.
                    it = index.emplace(v, strings.size()).first;
                    strings.push_back(v);
                }
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
            } else {
                sheet += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + html_escape(v) + "</t></is></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    // The part names here, the Override entries and the relationship targets must agree, and rId1
    // in the workbook must be the sheet's relationship. Targets are relative to the folder of the
    // part they belong to. The chain stops at the first part that cannot be added.
    bool ok =
        add_text(
            z, "[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/sharedStrings.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
            "</Types>") &&
        add_text(z, "_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"xl/workbook.xml\"/>"
                 "</Relationships>") &&
        add_text(z, "xl/workbook.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                 "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                 "<sheets><sheet name=\"Accounts\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>") &&
        add_text(z, "xl/_rels/workbook.xml.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                 "Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId2\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                 "Target=\"sharedStrings.xml\"/>"
                 "</Relationships>") &&
        add_text(z, "xl/worksheets/sheet1.xml", sheet);
    if (ok) {
        std::string sst =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
            std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
        // Without xml:space="preserve" a reader may drop spaces at the ends of a text.
        for (const auto &s : strings) sst += "<si><t xml:space=\"preserve\">" + html_escape(s) + "</t></si>";
        sst += "</sst>";
        ok = add_text(z, "xl/sharedStrings.xml", sst);
    }
    if (!ok) {
        // Drops the archive without writing anything to disk.
        zip_discard(z);
        return false;
    }
    return zip_close(z) == 0;
}

bool write_zip(const fs::path &file, const std::vector<std::pair<std::string, fs::path>> &entries) {
    int err = 0;
    zip_t *z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto &[name, path] : entries) {
        // 0 and -1 mean the whole file from its start. It is read in zip_close(), so the files
        // named must stay in place until this function returns.
        zip_source_t *src = zip_source_file(z, path.c_str(), 0, -1);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

}  // namespace zarvo

namespace zarvo {

namespace {

// Low byte first, as both XLS layers need. Bits above the 16th are dropped silently, so callers
// keep values in range.
void put16(std::string &s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string &s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// A BIFF record is its type, its data length and its data. BIFF8 allows 8,224 bytes of data;
// nothing here checks that, so the caller must split longer data.
void record(std::string &s, std::uint16_t type, const std::string &data) {
    put16(s, type);
    put16(s, static_cast<std::uint32_t>(data.size()));
    s += data;
}

std::string bof(std::uint16_t kind) {
    std::string d;
    put16(d, 0x0600);  // BIFF8
    put16(d, kind);    // 5: workbook globals, 0x10: worksheet
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    return d;
}

}  // namespace

// Works from the inside out: the string table, the sheet records, the workbook records before
// them, then the compound file around that stream. Returns false for a text too long for one
// record, a stream too large for one FAT sector, or a failed write.
bool write_xls(const fs::path &file, const Rows &rows) {
    // Shared strings, every cell a text.
    std::vector<std::u16string> strings;
    std::map<std::string, std::uint32_t> index;
    std::uint32_t total = 0;
    std::uint16_t columns = 0;
    for (const auto &row : rows)
        for (const auto &cell : row) {
            // The row's full length counts, empty cells included.
            columns = std::max<std::uint16_t>(columns, static_cast<std::uint16_t>(row.size()));
            if (cell.empty()) continue;
            ++total;
            if (!index.count(cell)) {
                index[cell] = static_cast<std::uint32_t>(strings.size());
                strings.push_back(shiftover::platform::utf16_from_utf8(cell));
            }
        }
    // The SST record, continued in CONTINUE records at string boundaries when it grows past 8,224 bytes.
    std::vector<std::string> sst_parts(1);
    // The table starts with two counts: all text cells, then distinct strings. These 8 bytes count
    // towards the first record's limit.
    put32(sst_parts[0], total);
    put32(sst_parts[0], static_cast<std::uint32_t>(strings.size()));
    for (const auto &s : strings) {
        std::string one;
        put16(one, static_cast<std::uint32_t>(s.size()));
        one.push_back(1);  // two bytes per character
        for (char16_t c : s) put16(one, c);
        // A string is never split between records, so each must fit in one: 3 bytes of header and
        // 2 per UTF-16 unit allow 4,110 units.
        if (one.size() > 8224) return false;
        if (sst_parts.back().size() + one.size() > 8224) sst_parts.emplace_back();
        sst_parts.back() += one;
    }

    std::string sheet;
    record(sheet, 0x0809, bof(0x10));
    std::string dim;
    put32(dim, 0);
    // The dimensions give the last row and column plus one, which for counts from 0 are simply the
    // sizes.
    put32(dim, static_cast<std::uint32_t>(rows.size()));
    put16(dim, 0);
    put16(dim, columns);
    put16(dim, 0);
    record(sheet, 0x0200, dim);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c].empty()) continue;
            std::string cell;
            put16(cell, static_cast<std::uint32_t>(r));
            put16(cell, static_cast<std::uint32_t>(c));
            put16(cell, 15);  // the default cell format
            // The first pass entered every non-empty cell, so the lookup always finds its string.
            put32(cell, index[rows[r][c]]);
            record(sheet, 0x00FD, cell);  // LABELSST
        }
    record(sheet, 0x000A, "");

    const std::string sheet_name = "Sheet1";
    // The workbook part must state where the sheet begins in the stream, which is its own length.
    // It is built once with 0 to measure it and again with the result; the offset takes 4 bytes
    // either way, so the length does not change.
    auto globals = [&](std::uint32_t sheet_offset) {
        std::string g;
        record(g, 0x0809, bof(0x05));
        std::string bs;
        put32(bs, sheet_offset);
        put16(bs, 0);
        bs.push_back(static_cast<char>(sheet_name.size()));
        // 0 means one byte per character, so the sheet name must stay plain ASCII.
        bs.push_back(0);
        bs += sheet_name;
        record(g, 0x0085, bs);  // BOUNDSHEET8
        for (std::size_t i = 0; i < sst_parts.size(); ++i) record(g, i == 0 ? 0x00FC : 0x003C, sst_parts[i]);
        record(g, 0x000A, "");
        return g;
    };
    std::string head = globals(0);
    std::string stream = globals(static_cast<std::uint32_t>(head.size())) + sheet;
    // Streams below 4,096 bytes, the limit also written in the header, belong in a mini stream,
    // which this writer does not make. The zeros follow the sheet's closing record.
    if (stream.size() < 4096) stream.resize(4096, '\0');  // kept out of the mini stream
    // Rounds up to whole sectors: 5,000 bytes take 10, or 5,120 bytes.
    std::size_t sectors = (stream.size() + 511) / 512;
    // A FAT sector has 128 entries of 4 bytes. The FAT and the directory use two, leaving 126
    // sectors of 512 bytes.
    if (sectors + 2 > 128) return false;  // one FAT sector: streams up to 63 KiB
    stream.resize(sectors * 512, '\0');

    // The compound file: header, one FAT sector, one directory sector, then the stream.
    std::string cfb;
    cfb += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    cfb += std::string(16, '\0');
    put16(cfb, 0x003E);
    put16(cfb, 3);
    put16(cfb, 0xFFFE);
    put16(cfb, 9);
    put16(cfb, 6);
    cfb += std::string(6, '\0');
    put32(cfb, 0);  // directory sectors (always 0 in version 3)
    put32(cfb, 1);  // FAT sectors
    put32(cfb, 1);  // first directory sector
    put32(cfb, 0);
    put32(cfb, 4096);
    put32(cfb, 0xFFFFFFFE);
    put32(cfb, 0);
    put32(cfb, 0xFFFFFFFE);
    put32(cfb, 0);
    put32(cfb, 0);  // DIFAT[0]: the FAT is sector 0
    // The 108 unused entries bring the header to exactly 512 bytes (76 + 109 * 4), so that sector
    // 0 starts right after it.
    for (int i = 1; i < 109; ++i) put32(cfb, 0xFFFFFFFF);
    // One entry per sector: the FAT itself, the directory, then the stream from sector 2, each
    // entry naming the next sector. With 8 stream sectors, entry 2 holds 3, entry 8 holds 9 and
    // entry 9 ends the chain. The rest are marked free.
    std::string fat;
    put32(fat, 0xFFFFFFFD);
    put32(fat, 0xFFFFFFFE);
    for (std::size_t i = 0; i < sectors; ++i)
        put32(fat, i + 1 == sectors ? 0xFFFFFFFE : static_cast<std::uint32_t>(i + 3));
    while (fat.size() < 512) put32(fat, 0xFFFFFFFF);
    // Makes a directory entry of 128 bytes, four to a sector. The name field holds 31 characters
    // and a terminator, and its length is in bytes with the terminator: 18 for "Workbook".
    auto entry = [](const std::string &name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t size) {
        std::string e;
        for (char c : name) put16(e, static_cast<unsigned char>(c));
        put16(e, 0);
        e.resize(64, '\0');
        put16(e, name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 1) * 2));
        e.push_back(static_cast<char>(type));
        e.push_back(1);
        put32(e, 0xFFFFFFFF);
        put32(e, 0xFFFFFFFF);
        put32(e, child);
        e += std::string(16 + 4 + 16, '\0');
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        return e;
    };
    // The root's child is entry 1, the workbook, whose stream starts at sector 2. The size given
    // is the padded one.
    std::string dir = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                      entry("Workbook", 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size()));
    std::string unused = entry("", 0, 0xFFFFFFFF, 0, 0);
    dir += unused + unused;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // This order fixes the sector numbers used above: FAT 0, directory 1, stream from 2.
    out << cfb << fat << dir << stream;
    return static_cast<bool>(out);
}

}  // namespace zarvo
