// The gang's reading of a station's board record: the serial of the right
// station's board record, and nothing from any other record or a broken line.
#include "production/production.h"
#include <gtest/gtest.h>
#include <string>

// A table of record lines is run through gang_board_serial for station "2", and the return value
// and the serial text are checked against each row. A second test gives the same function a buffer
// smaller than the serial. A row with found 0 expects no match, and its serial text is never
// compared, so the "" there is only a filler. The tests share nothing but the constant table, so
// they can run in any order.
struct SerialCase {
    const char* line;
    int         found;
    const char* serial;
};

// Station "2" throughout.
static const SerialCase cases[] = {
    // line                                                                            found serial
    {R"({"event": "board", "station": "2", "serial": 4097, "verdict": "PASS"})",          1, "4097"},
    {R"({"event":"board","station":"2","serial":"0x1001"})",                              1, "0x1001"},
    {R"({"time": "x", "serial": null, "station": "2", "event": "board"})",                1, ""},
    {R"({"event": "board", "station": "2", "verdict": "FAIL"})",                          1, ""},
    {R"({"event": "board", "station": "2", "x": {"a": [1, "}"]}, "serial": 7})",          1, "7"},
    {R"({"event": "board", "station": "2", "error": "say \"serial\": 9", "serial": 8})",  1, "8"},
    {R"({"event": "board", "station": "12", "serial": 4097})",                            0, ""},
    {R"({"event": "command", "station": "2", "serial": 4097})",                           0, ""},
    {R"({"event": "board", "station": 2, "serial": 4097})",                               0, ""},
    {R"({"event": "board", "station": "2", "serial": 4097)",                              0, ""},
    {R"({"event": "board", "station": "2", "serial": })",                                 0, ""},
    {R"(not a record)",                                                                   0, ""},
    {R"()",                                                                               0, ""},
    {R"({"event": "board", "station": "2)",                                               0, ""},
};

TEST(GangRecords, SerialOfTheStationsBoardRecordOnly) {
    for (const SerialCase& c : cases) {
        // Filled beforehand so that a row expecting "" proves the function wrote an empty string:
        // with a null or absent serial, a buffer left alone would still read "untouched" and fail.
        char serial[64] = "untouched";
        int  found      = gang_board_serial(c.line, "2", serial, sizeof serial);
        EXPECT_EQ(found, c.found) << c.line;
        if (c.found) {
            EXPECT_STREQ(serial, c.serial) << c.line;
        }
    }
}

TEST(GangRecords, LongSerialIsCutToTheBuffer) {
    // Room for three characters and the terminating zero: 123456 becomes "123", and the call still
    // returns 1, so a cut serial counts as found.
    char serial[4];
    ASSERT_EQ(gang_board_serial(R"({"event": "board", "station": "2", "serial": 123456})", "2", serial, sizeof serial), 1);
    EXPECT_STREQ(serial, "123");
}
