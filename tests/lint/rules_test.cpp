// The check's rules on lines it must catch and lines it must let through.
#include <gtest/gtest.h>

#include "path_text_rules.h"

namespace {

using path_text_check::find_narrow_conversions;

TEST(PathTextRules, NarrowConversionsAreCaught) {
    struct Case {
        const char* what;
        const char* source;
    };
    // The sources are C++ inside C++ literals, so backslashes are doubled: the check receives
    // bad\xFF with the backslash as written and must work out the value 255 itself. The last cases
    // spread a call over lines to show that layout has no influence.
    const Case cases[] = {
        {"path.string()", "std::string shown = candidate.path.string();"},
        {"string() through a pointer", "auto text = entry->string();"},
        {"u8string()", "const auto name = path.filename().u8string();"},
        {"generic_string()", "f.path = fs::relative(e.path(), drive).generic_string();"},
        {"generic_u8string()", "auto text = p.generic_u8string();"},
        {"u8path", "const auto path = root_ / fs::u8path(name);"},
        {"std::u8path", "auto p = std::filesystem::u8path(text);"},
        {"std::filesystem::path(text)", "const auto check = drive::check_folder(std::filesystem::path(folder));"},
        {"fs::path{text}", "return fs::path{in.folder};"},
        {"path(text + more)", "paths.push_back(std::filesystem::path(base + \"/x\"));"},
        {"a declaration from a literal beyond ASCII", "const fs::path file(\"Übersicht.pdf\");"},
        {"copy-initialised from a literal beyond ASCII", "std::filesystem::path file = \"C:\\\\Users\\\\Müller\";"},
        {"joined with a literal beyond ASCII", "const auto odd = box / \"Accounts – Müller & Søn.csv\";"},
        {"joined with escaped bytes beyond ASCII", "box.file(dir / \"bad\\xFF name.pdf\");"},
        {"joined with an octal escape beyond ASCII", "auto p = dir / \"a\\303\\244\";"},
        {"joined in place", "folder /= \"Ärzte\";"},
        {"a literal beyond ASCII on the left", "auto p = \"Ärzte\" / name;"},
        {"a raw literal beyond ASCII", "auto p = dir / R\"(Jürgen)\";"},
        {"fopen of a variable", "std::FILE* out = std::fopen(out_path.c_str(), \"wb\");"},
        {"fopen spread over lines", "FILE* k = fopen(\n    key_path,\n    \"r\");"},
        {"split over lines", "auto shown = candidate.path\n    .\n    string\n    ();"},
    };
    // Exactly one finding is expected, so a case also fails when two rules report the same code.
    // In root_ / fs::u8path(name), for example, the slash must stay silent and only u8path counts.
    // EXPECT lets the loop go on, and the label tells which case failed.
    for (const auto& c : cases) EXPECT_EQ(find_narrow_conversions(c.source).size(), 1u) << c.what;
    // Three different rules in one source: a finding must not end the walk or hide those after it.
    EXPECT_EQ(find_narrow_conversions("auto a = p.string();\nauto b = fs::u8path(t);\nauto c = d / \"Ü\";").size(), 3u);
}

TEST(PathTextRules, WhatIsSafeIsLetThrough) {
    struct Case {
        const char* what;
        const char* source;
    };
    // Near misses of the rules. The '/' case passes because a character literal is stored with its
    // own kind and without its content, so it is never taken for a slash. The raw literal with
    // path.string() inside is a single token, and though it holds a byte beyond ASCII, no slash,
    // path or fopen stands next to it.
    const Case cases[] = {
        {"the platform's own conversions",
         "state.drive_folder = platform::path_display(folder);\nauto p = platform::path_from_utf8(text);"},
        {"native text", "const auto& text = path.native();\nauto c = path.c_str();"},
        {"a wide string", "auto s = path.wstring();"},
        {"an ASCII literal",
         "EXPECT_EQ(found[0].path, fs::path(\"E:\\\\\"));\nconst fs::path folder = \"/data/TaxDome Drive\";"},
        {"joined with ASCII literals",
         "auto p = box / \"profile/TaxDome Drive\" / \"Private\";\nfolder /= \"Documents\";"},
        {"a wide literal", "auto p = fs::path(L\"Drive\\\\Jürgen\");\nauto q = dir / L\"Müller\";"},
        {"a UTF-8 literal", "auto p = fs::path(u8\"Jürgen\");\nauto q = dir / u8\"Müller\";"},
        {"a wide string made", "root_ = std::filesystem::path(std::wstring(temp, length));"},
        {"an empty path", "fs::path empty = fs::path();\nreturn std::filesystem::path{};"},
        {"words in a comment", "// never path.string() or fs::u8path(x)\n/* nor fopen(name) */ int x = 1;"},
        {"words in a text", "EXPECT_EQ(rule, \"path.string() and fs::path(text) and fopen(f)\");"},
        {"text beyond ASCII that is no path", "EXPECT_EQ(label, \"A copy in OneDrive: Müller\");\nauto d = a / b;"},
        {"division", "const double ratio = total / count;\nwidth /= 2;"},
        {"another type's string()", "auto s = out.str();"},
        {"a member named path", "fs::path path(const std::string& name) const;\nauto p = box.path(\"x\");"},
        {"a call of something named string", "std::string string(const char* s);\nauto t = string(\"x\");"},
        {"_wfopen", "FILE* f = _wfopen(path.c_str(), L\"rb\");"},
        {"fopen of a fixed ASCII path", "std::FILE* f = std::fopen(\"/proc/self/status\", \"r\");"},
        {"a raw literal holding the forms", "const char* help = R\"(path.string() / \"Ü\")\";"},
        {"a character literal", "if (c == '/') return L'\\\\';"},
    };
    for (const auto& c : cases) {
        // Kept in a variable so that a failure can print the first rule that fired, which shows
        // where the false match came from.
        const auto found = find_narrow_conversions(c.source);
        EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found.front().rule);
    }
}

TEST(PathTextRules, FindingsNameTheirLines) {
    const auto found = find_narrow_conversions(
        "int a;\n/* one\n two */\nauto s = p.string();\nauto r = R\"x(\n)x\";\nauto t = q.u8string();\n");
    // ASSERT rather than EXPECT, since the lines below index the vector and must not run when it
    // is shorter.
    ASSERT_EQ(found.size(), 2u);
    // Would be 3 if the newline inside the comment were not counted.
    EXPECT_EQ(found[0].line, 4);
    // Would be 6 if the newline inside the raw literal were lost. It also shows that findings come
    // in source order.
    EXPECT_EQ(found[1].line, 7);
}

}  // namespace
