// Turning pasted and typed text into an address and a connection code.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/connection_text.h"

namespace api = shiftover::api;
using std::nullopt;
using std::optional;
using std::string;

namespace {

// These bytes are UTF-8 and stay in named strings rather than inside the literals: a hex escape
// takes in every hex digit that follows, so "\xA0" written straight before "firm.com" would
// swallow the "f". Being std::string, they also let + join them to plain literals.
const string nbsp = "\xC2\xA0";             // U+00A0 no-break space
const string ideographic = "\xE3\x80\x80";  // U+3000
const string em_space = "\xE2\x80\x83";     // U+2003
const string narrow_nbsp = "\xE2\x80\xAF";  // U+202F

// One row: the text as it may be typed or pasted, and the exact result wanted. The reason in `why`
// is printed when the row fails.
struct AddressCase {
    const char* why;
    string text;
    // nullopt means the text must be refused; an empty string would not count as the same result.
    optional<string> address;
};

TEST(ConnectionText, NormaliseAddress) {
    const AddressCase cases[] = {
        {"no scheme gets https", "zarvo.firm.com", "https://zarvo.firm.com"},
        {"path and trailing slashes are dropped", "https://zarvo.firm.com/settings/shiftover///",
         "https://zarvo.firm.com"},
        {"scheme in capitals is lower-cased", "HTTP://Zarvo.Firm.com", "http://Zarvo.Firm.com"},
        {"host case is kept", "https://ZARVO.firm.com", "https://ZARVO.firm.com"},
        {"port stays part of the host", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        {"query and fragment are dropped", "firm.com?a=b#c", "https://firm.com"},
        {"fragment right after host", "https://firm.com#/shiftover", "https://firm.com"},
        {"white space around is trimmed", "  \thttps://firm.com/ \n", "https://firm.com"},
        {"no-break spaces around are trimmed", nbsp + "firm.com" + nbsp, "https://firm.com"},
        {"other unicode spaces around are trimmed", ideographic + "firm.com" + em_space, "https://firm.com"},
        {"ftp is not an address", "ftp://firm.com", nullopt},
        {"file scheme is not an address", "file://firm.com", nullopt},
        {":// at the very start", "://firm.com", nullopt},
        {"empty", "", nullopt},
        {"only slashes", "///", nullopt},
        {"a scheme with nothing after it", "https://", nullopt},
        {"a scheme with only slashes after it", "http:////", nullopt},
        {"only white space", " " + nbsp + " ", nullopt},
        {"empty host", "https:///path", nullopt},
        {"space inside host", "https://firm .com", nullopt},
        {"no-break space inside host", "firm" + nbsp + "x.com", nullopt},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(api::normalise_address(c.text), c.address) << c.why;
}

struct CodeCase {
    const char* why;
    string text;
    optional<string> code;
};

// Hyphens may stand anywhere and letters in either case, but 16 characters must remain:
// "ABCD-EFGH-JKLM-NP2" is 18 long, less 3 hyphens leaves 15, so it is refused. Length alone is not
// enough, since the 16 digits of "1234-5678-9012-3456" are refused too.
TEST(ConnectionText, NormaliseCode) {
    const CodeCase cases[] = {
        {"groups with hyphens", "ABCD-EFGH-JKLM-NP23", "ABCDEFGHJKLMNP23"},
        {"lower case without hyphens", "abcdefghjklmnp23", "ABCDEFGHJKLMNP23"},
        {"stray hyphens are dropped", "-AB-CD-EFGHJKLMNP23-", "ABCDEFGHJKLMNP23"},
        {"15 characters", "ABCD-EFGH-JKLM-NP2", nullopt},
        {"17 characters", "ABCD-EFGH-JKLM-NP234", nullopt},
        {"digits only", "1234-5678-9012-3456", nullopt},
        {"space in the middle", "ABCD EFGH-JKLM-NP23", nullopt},
        {"underscore", "ABCD_EFGH_JKLM_NP23", nullopt},
        {"non-ASCII letter", "ÄBCD-EFGH-JKLM-NP23", nullopt},
        {"empty", "", nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api::normalise_code(c.text), c.code) << c.why;
}

// Address and code are expected separately, because a text may hold one without the other.
struct ParseCase {
    const char* why;
    string text;
    optional<string> address;
    optional<string> code;
};

TEST(ConnectionText, ParseConnectionText) {
    const ParseCase cases[] = {
        {"copy both: address and code on two lines", "zarvo.firm.com\nabcdefghjklmnp23", "https://zarvo.firm.com",
         "ABCDEFGHJKLMNP23"},
        {"labels and grouped code", "Address: https://zarvo.firm.com/settings Code: ABCD-EFGH-JKLM-NP23",
         "https://zarvo.firm.com", "ABCDEFGHJKLMNP23"},
        {"no-break spaces between words", "https://firm.com" + nbsp + "ABCD-EFGH-JKLM-NP23", "https://firm.com",
         "ABCDEFGHJKLMNP23"},
        {"narrow no-break and ideographic spaces", narrow_nbsp + "firm.com" + ideographic + "ABCD-EFGH-JKLM-NP23",
         "https://firm.com", "ABCDEFGHJKLMNP23"},
        {"quotes, commas and semicolons around words", "\"https://firm.com\", 'ABCD-EFGH-JKLM-NP23';",
         "https://firm.com", "ABCDEFGHJKLMNP23"},
        {"semicolon-separated without spaces keeps one word", "firm.com;ABCD-EFGH-JKLM-NP23",
         "https://firm.com;ABCD-EFGH-JKLM-NP23", nullopt},
        {"an e-mail address next to a host is not the address", "ann@firm.com zarvo.firm.com", "https://zarvo.firm.com",
         nullopt},
        {"an e-mail address alone gives nothing", "ann@firm.com", nullopt, nullopt},
        {"the first dotted word is the address", "zarvo.firm.com other.example.com", "https://zarvo.firm.com", nullopt},
        {"a later http word replaces a dotted word", "firm.com https://zarvo.firm.com", "https://zarvo.firm.com",
         nullopt},
        {"a later http word that does not normalise removes the address", "firm.com https://#frag", nullopt, nullopt},
        {"a bare scheme removes the address", "firm.com http://", nullopt, nullopt},
        {"the last valid code wins", "ABCD-EFGH-JKLM-NP23 WXYZ-WXYZ-WXYZ-WXY2", nullopt, "WXYZWXYZWXYZWXY2"},
        {"an invalid word does not remove a code", "ABCD-EFGH-JKLM-NP23 hello", nullopt, "ABCDEFGHJKLMNP23"},
        {"only quotes and punctuation", "\"\" ;; ,", nullopt, nullopt},
        {"empty", "", nullopt, nullopt},
        {"ftp word is not an address", "ftp://firm.com", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = api::parse_connection_text(c.text);
        EXPECT_EQ(parts.address, c.address) << c.why;
        EXPECT_EQ(parts.code, c.code) << c.why;
    }
}

TEST(ConnectionText, PasteFillsWhatWasFoundAndClearsTheMessage) {
    // Neither value is in normalised form, so a field that the paste should leave alone would show
    // any rewriting.
    const api::ConnectFields before{"typed.example.com", "typed"};

    const auto both = api::paste_connection_text("zarvo.firm.com\nabcdefghjklmnp23", before);
    EXPECT_EQ(both.fields, (api::ConnectFields{"https://zarvo.firm.com", "ABCDEFGHJKLMNP23"}));
    EXPECT_EQ(both.page_message, nullopt);

    const auto code_only = api::paste_connection_text("ABCD-EFGH-JKLM-NP23", before);
    EXPECT_EQ(code_only.fields, (api::ConnectFields{"typed.example.com", "ABCDEFGHJKLMNP23"}));
    EXPECT_EQ(code_only.page_message, nullopt);
}

TEST(ConnectionText, PasteOfNothingUsefulKeepsFieldsAndSaysSo) {
    const api::ConnectFields before{"typed.example.com", "typed"};
    // Nothing at all, words that are neither address nor code, and an e-mail address, whose dot
    // must not make it pass for a host.
    for (const char* clipboard : {"", "hello there", "ann@firm.com"}) {
        const auto outcome = api::paste_connection_text(clipboard, before);
        EXPECT_EQ(outcome.fields, before) << clipboard;
        // The whole sentence is compared, so a change of wording has to be made here as well.
        EXPECT_EQ(outcome.page_message,
                  "What was copied is not a ZARVO address or connection code. In ZARVO, click \"Copy both\" next "
                  "to the connection code, then click \"Paste from ZARVO\" again.")
            << clipboard;
    }
}

// Spreading happens only when the words of one field give both an address and a code; otherwise
// the result is nullopt.
TEST(ConnectionText, SeveralWordsInOneFieldFillBothFields) {
    const string copied = "https://zarvo.firm.com\nABCD-EFGH-JKLM-NP23";
    const api::ConnectFields expected{"https://zarvo.firm.com", "ABCDEFGHJKLMNP23"};
    EXPECT_EQ(api::spread_several_words({copied, ""}), expected) << "pasted into the address field";
    EXPECT_EQ(api::spread_several_words({"", copied}), expected) << "pasted into the code field";
    // The address found in the code field replaces the one already in the address field.
    EXPECT_EQ(api::spread_several_words({"old.example.com", nbsp + "firm.com" + nbsp + "ABCD-EFGH-JKLM-NP23"}),
              (api::ConnectFields{"https://firm.com", "ABCDEFGHJKLMNP23"}))
        << "words split at a no-break space";

    EXPECT_EQ(api::spread_several_words({"firm.com", "ABCD"}), nullopt) << "one word per field";
    EXPECT_EQ(api::spread_several_words({"zarvo firm.com", ""}), nullopt) << "two words giving only an address";
    // The halves have 4 and 12 characters. They are not joined into a code of 16, so nothing is
    // spread.
    EXPECT_EQ(api::spread_several_words({"", "ABCD EFGHJKLMNP23"}), nullopt) << "a code typed with a space";
}

// The fields are given raw, as typed, and both must be valid. White space around a code is
// accepted, no-break spaces included, but a space inside it is not.
TEST(ConnectionText, ConnectNeedsBothFieldsValid) {
    EXPECT_TRUE(api::fields_can_connect({"firm.com", "  abcd-efgh-jklm-np23 "}));
    EXPECT_TRUE(api::fields_can_connect({"firm.com", nbsp + "ABCD-EFGH-JKLM-NP23" + nbsp}));
    EXPECT_FALSE(api::fields_can_connect({"firm.com", "ABCD EFGH-JKLM-NP23"}));
    EXPECT_FALSE(api::fields_can_connect({"firm.com", "ABCD-EFGH-JKLM-NP2"}));
    EXPECT_FALSE(api::fields_can_connect({"firm.com", "1234-5678-9012-3456"}));
    // A valid code does not make up for an address that is refused, here or when it is empty.
    EXPECT_FALSE(api::fields_can_connect({"ftp://firm.com", "ABCD-EFGH-JKLM-NP23"}));
    EXPECT_FALSE(api::fields_can_connect({"", "ABCD-EFGH-JKLM-NP23"}));
}

}  // namespace
