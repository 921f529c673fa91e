// The unit test programs' main: GoogleTest's, except that a run in which a
// case could not run here (GTEST_SKIP) and none failed ends with status 77, so
// that ctest reports the program as Skipped instead of Passed. The cases and
// their reasons are named on the last lines.
#include <gtest/gtest.h>
#include <cstdio>

constexpr int SKIPPED = 77;   // the unit tests' SKIP_RETURN_CODE

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int failed = RUN_ALL_TESTS();
    const testing::UnitTest* all = testing::UnitTest::GetInstance();
    if (failed != 0 || all->skipped_test_count() == 0) return failed;
    for (int s = 0; s < all->total_test_suite_count(); ++s) {
        const testing::TestSuite* suite = all->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const testing::TestInfo*   info   = suite->GetTestInfo(t);
            const testing::TestResult* result = info->result();
            if (!result->Skipped()) continue;
            std::string reason;
            for (int p = 0; p < result->total_part_count(); ++p)
                if (result->GetTestPartResult(p).skipped()) reason = result->GetTestPartResult(p).message();
            std::printf("skipped: %s.%s: %s\n", suite->name(), info->name(), reason.c_str());
        }
    }
    return SKIPPED;
}
