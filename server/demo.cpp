/*
 * Fills a firm's client table and writes a folder tree with export lists that fit it. Both halves
 * take names and e-mails from the same two functions of an account number, so they agree without
 * passing data to each other. make_demo() draws folders, file names, sizes and contents from one
 * seeded generator in a fixed order, then gathers the lists as rows in memory and hands them to
 * the format writers. The account folders come first, because the oversized file goes into one of
 * them.
 */
#include "demo.h"

#include "util.h"

#include <cstring>
#include <fstream>
#include <random>

namespace zarvo {

namespace fs = std::filesystem;

// The table sizes 20, 15 and 8 are repeated as numbers in demo_account_name(). Changing or
// reordering the names renames the accounts, while a firm seeded earlier keeps its old clients and
// stops matching.
static const char *const first_names[] = {"Avery", "Blake", "Carmen", "Dana", "Elliot", "Farah",  "Gideon",
                                          "Hana",  "Ivan",  "Jolene", "Kofi", "Lena",   "Marcus", "Nadia",
                                          "Omar",  "Priya", "Quinn",  "Rosa", "Soren",  "Tamsin"};
static const char *const last_names[] = {"Whitfield", "Okafor",   "Lindqvist",  "Moreau", "Tanaka",
                                         "Brennan",   "Castillo", "Novak",      "Haddad", "Ferreira",
                                         "Kowalski",  "Delgado",  "Sutherland", "Achebe", "Marsh"};
static const char *const company_words[] = {"Harbor",  "Maple",  "Summit", "Juniper",
                                            "Granite", "Willow", "Copper", "Beacon"};

std::string demo_account_name(int i) {
    if (i % 7 == 6) {  // every seventh account is a business
        // 8 words and 15 last names give 120 pairs before one returns; k = 120 is the first to
        // carry a number, "Harbor Whitfield Inc. 2".
        int k = i / 7;
        std::string name = std::string(company_words[k % 8]) + " " + last_names[(k / 8) % 15] +
                           (k % 2 ? " LLC" : " Inc.");
        return k >= 120 ? name + " " + std::to_string(k / 120 + 1) : name;
    }
    // i / 7 businesses come before this account, so n counts the people without gaps: account 7
    // has n = 6. The last name shifts by one for each round of 20 first names, which keeps 300
    // pairs distinct: n = 0 is Avery Whitfield, n = 20 is Avery Okafor.
    int n = i - i / 7;
    std::string name = std::string(first_names[n % 20]) + " " + last_names[(n / 20 + n % 20) % 15];
    return n >= 300 ? name + " " + std::to_string(n / 300 + 1) : name;
}

std::string demo_account_email(int i) {
    std::string out;
    for (char c : ascii_lower(demo_account_name(i))) out.push_back(c == ' ' ? '.' : c);
    std::string clean;
    for (char c : out)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') clean.push_back(c);
    return clean + "@example.com";
}

Firm seed_demo_firm(Store &store) {
    Firm firm = store.ensure_firm(demo_firm_name, demo_person);
    store.locked([&](SQLite::Database &db) {
        SQLite::Statement n(db, "SELECT COUNT(*) FROM clients WHERE firm_id = ?");
        n.bind(1, firm.id);
        n.executeStep();
        // A single client of the firm, from whatever source, is enough to skip the seeding.
        if (n.getColumn(0).getInt64() > 0) return;
        // If an insert throws, the transaction is rolled back. No half-filled firm remains that
        // the count above would take for a finished one.
        SQLite::Transaction t(db);
        SQLite::Statement ins(
            db, "INSERT INTO clients(firm_id, name, name_key, email, phone, city, state) VALUES(?,?,?,?,?,?,?)");
        auto add = [&](const std::string &name, const std::string &email, const std::string &city) {
            ins.bind(1, firm.id);
            ins.bind(2, name);
            ins.bind(3, name_key(name));
            ins.bind(4, email);
            ins.bind(5, "+1 555 0100");
            ins.bind(6, city);
            ins.bind(7, "OR");
            ins.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next add() depends on this.
            ins.reset();
        };
        // Accounts 0-4 are already clients: same name and e-mail.
        for (int i = 0; i < 5; ++i) add(demo_account_name(i), demo_account_email(i), "Portland");
        // Accounts 7-9 share only the name, 10-11 only the e-mail: nothing proves they are the same.
        for (int i = 7; i < 10; ++i) add(demo_account_name(i), "office" + std::to_string(i) + "@example.net", "Salem");
        // Account 10 is Jolene Ferreira; this client is "A. Jolene Ferreira" with the account's
        // own e-mail.
        add("A. " + demo_account_name(10), demo_account_email(10), "Eugene");
        add(demo_account_name(11) + " Sr.", demo_account_email(11), "Bend");
        add("Walter Ashgrove", "walter@example.org", "Medford");  // a client TaxDome never had
        t.commit();
    });
    return firm;
}

namespace {

// Writes files of random bytes and keeps the totals for the log. The generator also makes the
// choices in make_demo(), so one draw more or less changes everything after it for the same seed.
struct Writer {
    std::mt19937_64 rng;
    std::uint64_t bytes = 0;
    int files = 0;

    bool file(const fs::path &p, std::size_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        std::string buf(std::min<std::size_t>(size, 65536), '\0');
        std::size_t left = size;
        while (left > 0) {
            std::size_t n = std::min(left, buf.size());
            for (std::size_t i = 0; i < n; i += 8) {
                std::uint64_t v = rng();
                // The last step of a block may have fewer than 8 bytes left, and n - i keeps the
                // copy inside the buffer.
                std::memcpy(&buf[i], &v, std::min<std::size_t>(8, n - i));
            }
            out.write(buf.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        bytes += size;
        ++files;
        return static_cast<bool>(out);
    }
    // Of 100 draws about 70 fall in 200 to 30,199 bytes, 28 in 30,000 to 179,999, and 2 in 300,000
    // to 2,299,999.
    std::size_t size() {
        std::uint64_t r = rng() % 100;
        if (r < 70) return 200 + rng() % 30000;     // letters, small scans
        if (r < 98) return 30000 + rng() % 150000;  // statements
        return 300000 + rng() % 2000000;            // large scans
    }
};

const char *const markers[] = {"Private", "Firm docs shared with client", "Client uploaded documents"};
// The empty entry stands for the marker folder itself.
const char *const subfolders[] = {"", "2023", "2024", "2024/Tax return", "Payroll", "Bank statements/2022"};
const char *const stems[] = {"W-2",     "1099-NEC",   "Engagement letter", "Bank statement",
                             "Receipt", "Tax return", "Invoice",           "Notes"};
// "pdf" is listed three times to be drawn three times in eight.
const char *const extensions[] = {"pdf", "pdf", "pdf", "jpg", "xlsx", "docx", "png", "txt"};

}  // namespace

std::string make_demo(const DemoOptions &o, std::ostream &log) {
    if (o.accounts < 12) return "--accounts must be at least 12, so that every kind of match is shown.";
    if (o.files < o.accounts) return "--files must be at least --accounts.";
    std::error_code ec;
    fs::create_directories(o.drive, ec);
    fs::create_directories(o.lists, ec);
    if (ec) return "the folders could not be made: " + ec.message();
    Writer w{std::mt19937_64(o.seed), 0, 0};

    // One folder per account, with TaxDome's three folders; one account folder is spelt in another case.
    int budget = o.files;
    int extra = 6 + (o.big_file_mb > 0 ? 1 : 0);  // the folder naming no client, refused types, the big file
    // With the defaults, (2000 - 7) / 50 gives 39 files each and the last account takes the
    // remaining 82. Every account gets at least one, so a small budget is exceeded: 12 files for
    // 12 accounts become 19.
    int per_account = std::max(1, (budget - extra) / o.accounts);
    for (int i = 0; i < o.accounts; ++i) {
        std::string folder = demo_account_name(i);
        // The extra files below use the normal spelling of accounts 1, 2, 4 and 5. Using it for
        // account 3 would make a second folder where the file system tells case apart.
        if (i == 3) folder = ascii_lower(folder);
        fs::path base = o.drive / folder;
        for (const char *m : markers) fs::create_directories(base / m);
        int count = i == o.accounts - 1 ? std::max(1, budget - extra - per_account * (o.accounts - 1)) : per_account;
        for (int k = 0; k < count; ++k) {
            std::string sub = subfolders[w.rng() % 6];
            fs::path dir = base / markers[w.rng() % 3];
            if (!sub.empty()) dir /= sub;
            std::size_t e = w.rng() % 8;
            // k + 1 keeps the names within an account distinct, so no file overwrites another.
            std::string name = std::string(stems[w.rng() % 8]) + " " + std::to_string(k + 1) + "." + extensions[e];
            if (!w.file(dir / name, w.size())) return "could not write " + (dir / name).string();
        }
    }
    // A folder that names no client, files TaxDome allows but ZARVO refuses, and one file too large.
    fs::path loose = o.drive / "Old scans 2015";
    for (int k = 0; k < 3; ++k) w.file(loose / ("Scan " + std::to_string(k + 1) + ".pdf"), w.size());
    w.file(o.drive / demo_account_name(1) / "Client uploaded documents" / "TaxSetup.exe", 40000);
    w.file(o.drive / demo_account_name(2) / "Private" / "Installer.dmg", 52000);
    w.file(o.drive / demo_account_name(5) / "Firm docs shared with client" / "Update.exe", 36000);
    if (o.big_file_mb > 0) {
        fs::path big = o.drive / demo_account_name(4) / "Private" / "Scanned archive.pdf";
        std::ofstream(big, std::ios::binary).put('%');
        // One byte above the round size: 105 gives 105,000,001 bytes. Only the file count includes
        // it, not the bytes in the log.
        fs::resize_file(big, static_cast<std::uintmax_t>(o.big_file_mb) * 1000000ull + 1, ec);  // sparse: costs no disk
        ++w.files;
    }

    // The export lists: active accounts as XLSX, archived ones as CSV, contacts as CSV, tasks as XLS, jobs in a ZIP.
    int archived = 3;
    Rows active{{"Account name", "Account type", "Email", "Phone", "City", "State", "Tags"}};
    Rows old{{"Account name", "Account type", "Email", "Phone", "City", "State", "Tags"}};
    Rows contacts{{"First name", "Last name", "Email", "Phone", "Account name"}};
    Rows jobs{{"Job name", "Account name", "Pipeline", "Stage"}};
    Rows tasks{{"Task name", "Account name", "Assignee", "Due date"}};
    for (int i = 0; i < o.accounts; ++i) {
        std::string name = demo_account_name(i);
        bool business = i % 7 == 6;
        // The last three accounts are the archived ones: 47 to 49 of 50.
        Rows &target = i >= o.accounts - archived ? old : active;
        // The commas and quotes in some cities and tags make the CSV writer quote its cells.
        target.push_back({name, business ? "Company" : "Individual", demo_account_email(i),
                          "+1 555 01" + std::to_string(10 + i % 90), i % 2 ? "Portland" : "Eugene, Lane County", "OR",
                          i % 3 ? "" : "2024, \"priority\""});
        if (!business) {
            auto space = name.find(' ');
            contacts.push_back(
                {name.substr(0, space), name.substr(space + 1), demo_account_email(i), "+1 555 0199", name});
        }
        jobs.push_back({"Tax return 2024", name, "Individual returns", i % 2 ? "Waiting on client" : "Preparing"});
        // The limit keeps the task list small, as write_xls() refuses a stream above 63 KiB. The
        // days stay within 10 to 27, all real in February.
        if (i < 100)
            tasks.push_back({"Send the organizer", name, demo_person, "2025-02-" + std::to_string(10 + i % 18)});
    }
    if (!write_xlsx(o.lists / "Accounts.xlsx", active, true) ||
        !write_csv(o.lists / "Archived accounts.csv", old, true) ||
        !write_csv(o.lists / "Contacts.csv", contacts, false) || !write_xls(o.lists / "Tasks.xls", tasks))
        return "could not write the lists";
    fs::path jobs_csv = o.lists / "jobs.csv.tmp";
    write_csv(jobs_csv, jobs, true);
    bool zipped = write_zip(o.lists / "Jobs.zip", {{"Jobs.csv", jobs_csv}});
    // write_zip() has read the file by the time it returns, so it can go now, whether or not the
    // archive was made.
    fs::remove(jobs_csv, ec);
    if (!zipped) return "could not write Jobs.zip";
    log << "TaxDome Drive: " << o.drive.string() << " (" << o.accounts << " account folders, " << w.files << " files, "
        << w.bytes << " bytes written)\n"
        << "Lists: " << o.lists.string()
        << " (Accounts.xlsx, Archived accounts.csv, Contacts.csv, Tasks.xls, Jobs.zip)\n";
    return {};
}

}  // namespace zarvo
