// The main of every GoogleTest program of the suite but the end-to-end ones: a run whose filter
// matches no test fails, so that a renamed test cannot pass by running nothing.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // Known only once the run has chosen its tests.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter \"%s\"\n",
                     testing::GTEST_FLAG(filter).c_str());
        return 1;
    }
    return failed;
}
