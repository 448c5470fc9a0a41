// The main of every end-to-end program. A run whose filter matches no test fails, so that a
// renamed test cannot pass by running nothing. A run in which every test skipped, as where the
// session it needs cannot run here, ends with 77, which ctest shows as a skip rather than a pass;
// a failure still fails, and so does a session that ran other than its pin says. Every run ends
// with the table of what each session ran and skipped, which scripts/test.sh prints.
#include "SessionSummary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    const int failed = RUN_ALL_TESTS();
    // Known only once the run has chosen its tests.
    if (run.test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter \"%s\"\n",
                     testing::GTEST_FLAG(filter).c_str());
        return 1;
    }
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    const char* session = std::getenv("KVARNEL_SESSION");
    const std::string runName =
        session != nullptr && *session != '\0' ? program + "_" + session : program;
    const bool whole = e2e::reportSessions(run, program, runName);
    if (failed != 0 || !whole) {
        return 1;
    }
    return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? 77 : 0;
}
