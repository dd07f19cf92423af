// The upload speed the user chooses: the limit typed in, office hours, the limit in force.
#include <gtest/gtest.h>

#include <variant>

#include "api/upload_speed.h"

namespace api = shiftover::api;

namespace {

// Each row pairs a text with the speed it must parse to. The finest cases concern three digits
// after a separator: "1,000" and "2.500" could mean thousands or decimals and are refused, while
// "0.750" can only be a decimal and gives 0.75. Length counts too: "007" is 7, but 23 characters
// of zeros ending in 2 are refused although the value would be in range.
TEST(ParseMbit, AcceptsDecimalSpeedsInRangeAndRefusesTheRest) {
    const struct {
        const char* why;
        const char* text;
        // Zero can stand for a refusal because the lowest speed accepted is 0.5, so no accepted
        // row needs it.
        double value;  // 0: refused with the message
    } cases[] = {
        {"a whole number", "2", 2.0},
        {"a decimal point", "2.5", 2.5},
        {"spaces around it", " 2.5 ", 2.5},
        {"a tab around it", "\t20\t", 20.0},
        {"a decimal comma", "2,5", 2.5},
        {"the lowest", "0.5", 0.5},
        {"the lowest with a comma", "0,5", 0.5},
        {"the highest", "1000", 1000.0},
        {"the highest with decimals", "1000.0", 1000.0},
        {"no whole part", ".5", 0.5},
        {"no decimals after the point", "2.", 2.0},
        {"leading zeros", "007", 7.0},
        {"two decimals", "12.25", 12.25},
        {"three decimals after a zero", "0.750", 0.75},
        {"zero", "0", 0.0},
        {"zero with decimals", "0.0", 0.0},
        {"below the lowest", "0.4", 0.0},
        {"just below the lowest", "0.49", 0.0},
        {"above the highest", "1000.5", 0.0},
        {"far above", "5000", 0.0},
        {"negative", "-2", 0.0},
        {"a plus sign", "+2", 0.0},
        {"letters", "abc", 0.0},
        {"a unit after it", "20 Mbit/s", 0.0},
        {"a letter inside", "2a5", 0.0},
        {"an exponent", "1e2", 0.0},
        {"empty", "", 0.0},
        {"spaces only", "   ", 0.0},
        {"a separator alone", ".", 0.0},
        {"two separators", "1.2.3", 0.0},
        {"point and comma", "1,2.5", 0.0},
        {"a space inside", "2 5", 0.0},
        {"thousands or decimals? 1,000", "1,000", 0.0},
        {"thousands or decimals? 2.500", "2.500", 0.0},
        {"infinity", "inf", 0.0},
        {"not a number", "nan", 0.0},
        {"very long", "00000000000000000000002", 0.0},
    };
    for (const auto& c : cases) {
        // Adds the row's description to a failure, which would otherwise show only the shared
        // assertion lines.
        SCOPED_TRACE(c.why);
        const auto parsed = api::parse_mbit(c.text);
        if (c.value == 0.0) {
            // std::get throws when the variant holds the other alternative, so the kind is
            // asserted first. A failed ASSERT leaves the whole test, and the rows after it are not
            // run.
            ASSERT_TRUE(std::holds_alternative<api::MbitError>(parsed));
            EXPECT_EQ(std::get<api::MbitError>(parsed).message, api::mbit_message);
        } else {
            ASSERT_TRUE(std::holds_alternative<double>(parsed));
            EXPECT_DOUBLE_EQ(std::get<double>(parsed), c.value);
        }
    }
}

TEST(ParseMbit, TheMessageNamesTheRangeAndAnExample) {
    // Pins the full wording, so changing the range means changing this text along with the
    // boundary rows of the table above.
    EXPECT_EQ(api::mbit_message, "Enter a speed from 0.5 to 1000 Mbit/s, such as 20 or 2.5.");
}

// Weekdays count from 0 for Sunday to 6 for Saturday. The hours include their start and exclude
// their end: 7:00 and 17:59 are in, 6:59 and 18:00 are out. Weekdays 7 and -1 are outside office
// hours rather than wrapped round to a real day.
TEST(OfficeHours, WeekdaysFromSevenUpToEighteen) {
    const struct {
        const char* why;
        api::LocalTime time;
        bool office;
    } cases[] = {
        {"Monday 7:00", {1, 7, 0}, true},           {"Monday 6:59", {1, 6, 59}, false},
        {"Wednesday noon", {3, 12, 0}, true},       {"Friday 17:59", {5, 17, 59}, true},
        {"Friday 18:00", {5, 18, 0}, false},        {"Friday 23:30", {5, 23, 30}, false},
        {"Tuesday midnight", {2, 0, 0}, false},     {"Saturday noon", {6, 12, 0}, false},
        {"Sunday noon", {0, 12, 0}, false},         {"a weekday out of range", {7, 12, 0}, false},
        {"a negative weekday", {-1, 12, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(api::in_office_hours(c.time), c.office);
    }
}

TEST(LimitAt, TheChoiceAndTheHoursDecideTheLimit) {
    using api::LimitKind;
    using api::SpeedMode;
    const api::LocalTime office{2, 10, 0};   // Tuesday 10:00
    const api::LocalTime evening{2, 20, 0};  // Tuesday 20:00
    // The hour lies within 7 to 18, so only the weekday can put this time outside office hours.
    const api::LocalTime sunday{0, 10, 0};   // Sunday 10:00
    const struct {
        const char* why;
        api::UploadSpeed speed;
        api::LocalTime time;
        api::AppliedLimit limit;
    } cases[] = {
        {"automatic by default", {}, office, {LimitKind::automatic, 0.0}},
        {"automatic in the evening without the tick",
         {SpeedMode::automatic, 20.0, false},
         evening,
         {LimitKind::automatic, 0.0}},
        {"automatic lifted in the evening", {SpeedMode::automatic, 20.0, true}, evening, {LimitKind::none, 0.0}},
        {"automatic lifted on Sunday", {SpeedMode::automatic, 20.0, true}, sunday, {LimitKind::none, 0.0}},
        {"automatic kept in office hours with the tick",
         {SpeedMode::automatic, 20.0, true},
         office,
         {LimitKind::automatic, 0.0}},
        {"a limit in office hours", {SpeedMode::at_most, 2.5, false}, office, {LimitKind::at_most, 2.5}},
        {"a limit in the evening without the tick",
         {SpeedMode::at_most, 2.5, false},
         evening,
         {LimitKind::at_most, 2.5}},
        {"a limit lifted in the evening", {SpeedMode::at_most, 2.5, true}, evening, {LimitKind::none, 0.0}},
        {"a limit kept in office hours with the tick",
         {SpeedMode::at_most, 2.5, true},
         office,
         {LimitKind::at_most, 2.5}},
        {"full speed in office hours", {SpeedMode::full, 20.0, false}, office, {LimitKind::none, 0.0}},
        {"full speed with the tick", {SpeedMode::full, 20.0, true}, office, {LimitKind::none, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Compares kind and number together, so a leftover number beside the right kind fails as
        // well.
        EXPECT_EQ(api::limit_at(c.speed, c.time), c.limit);
    }
}

TEST(UploadSpeed, EachStartBeginsLeavingRoomForTheOffice) {
    // Built from the defaults alone, as is the first row of the table above.
    const api::UploadSpeed speed;
    EXPECT_EQ(speed.mode, api::SpeedMode::automatic);
    EXPECT_FALSE(speed.full_outside_office_hours);
}

}  // namespace
