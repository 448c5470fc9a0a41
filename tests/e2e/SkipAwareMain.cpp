// A run in which every test skipped, as where the session it needs cannot run here, ends with 77,
// which ctest shows as a skip rather than a pass; a failure still fails.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed != 0) {
        return 1;
    }
    return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? 77 : 0;
}
