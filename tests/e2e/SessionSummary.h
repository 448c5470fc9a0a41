#pragma once

// What a run of the scenario table did on each session: how many scenarios the table says the
// session can run, how many it ran, and what it skipped and why. A green run must not hide a
// session that did less than it can.

#include "Desktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace e2e {

struct SessionTally {
    int scenarios = 0;
    int ran = 0;
    // Skipped where session::lacks() says the session cannot: the table's own skips.
    int lacking = 0;
    // Each reason a scenario skipped for, with how many did.
    std::map<std::string, int> reasons;

    int canRun() const { return scenarios - lacking; }
    // Ran some, but not all it can: a skip the table does not account for.
    bool ranTooFew() const { return ran > 0 && ran < canRun(); }
};

// The session a test ran on, from its parameter's name, which ends with the session's.
inline std::optional<session::Kind> sessionOf(const testing::TestInfo& test)
{
    std::string name = test.name();
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(name.find_last_of('_') + 1);
    for (const session::Kind kind : session::everyKind) {
        if (name == session::nameOf(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

inline std::string skipReason(const testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        if (result.GetTestPartResult(i).skipped()) {
            return result.GetTestPartResult(i).message();
        }
    }
    return {};
}

inline bool lacks(session::Kind kind, const std::string& reason)
{
    for (const session::Ability ability : session::everyAbility) {
        const std::string why = session::lacks(kind, ability);
        if (!why.empty() && reason.find(why) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline std::map<session::Kind, SessionTally> tallySessions(const testing::UnitTest& run)
{
    std::map<session::Kind, SessionTally> tallies;
    for (int s = 0; s < run.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *run.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            const auto kind = sessionOf(test);
            if (!test.should_run() || !kind) {
                continue;
            }
            SessionTally& tally = tallies[*kind];
            ++tally.scenarios;
            if (!test.result()->Skipped()) {
                ++tally.ran;
                continue;
            }
            const std::string reason = skipReason(*test.result());
            tally.lacking += lacks(*kind, reason) ? 1 : 0;
            ++tally.reasons[reason];
        }
    }
    return tallies;
}

// The tallies as a table, one row for each reason a session skipped for.
inline std::string summaryTable(const std::map<session::Kind, SessionTally>& tallies)
{
    std::ostringstream out;
    out << "Scenarios on each session:\n"
        << "| session       | can run | ran | skipped | why skipped\n"
        << "|---------------|---------|-----|---------|------------\n";
    char row[160];
    for (const auto& [kind, tally] : tallies) {
        std::snprintf(row, sizeof row, "| %-13s | %7d | %3d | %7d | ", session::nameOf(kind),
                      tally.canRun(), tally.ran, tally.scenarios - tally.ran);
        out << row << (tally.ranTooFew() ? "RAN TOO FEW; " : "");
        bool first = true;
        for (const auto& [reason, count] : tally.reasons) {
            if (!first) {
                out << "|               |         |     |         | ";
            }
            out << count << " x " << reason.substr(0, reason.find('\n')) << "\n";
            first = false;
        }
        if (first) {
            out << "\n";
        }
    }
    return out.str();
}

// Prints the table, also to KVARNEL_SUMMARY_DIR where that is set, and returns whether every
// session that ran anything ran all it can.
inline bool reportSessions(const testing::UnitTest& run, const std::string& runName)
{
    const auto tallies = tallySessions(run);
    const std::string table = summaryTable(tallies);
    std::fputs(table.c_str(), stdout);
    if (const char* dir = std::getenv("KVARNEL_SUMMARY_DIR"); dir != nullptr && *dir != '\0') {
        std::filesystem::create_directories(dir);
        std::ofstream(std::filesystem::path(dir) / (runName + ".txt")) << table;
    }
    bool whole = true;
    for (const auto& [kind, tally] : tallies) {
        if (tally.ranTooFew()) {
            std::fprintf(stderr, "%s ran %d of the %d scenarios the table says it can run\n",
                         session::nameOf(kind), tally.ran, tally.canRun());
            whole = false;
        }
    }
    return whole;
}

} // namespace e2e
