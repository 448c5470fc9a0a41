#pragma once

// What a run of an end-to-end program did on each session: how many of its tests the session
// can run (all but those session::lacks() excuses), how many it ran, and what it skipped and
// why. A green run must not hide a session that did less than it can; where the program pins
// what each session must run, as the scenario table does, a new excuse fails until its pin is
// changed with it.

#include "Desktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct SessionTally {
    int tests = 0;
    int ran = 0;
    // Skipped where session::lacks() says the session cannot.
    int lacking = 0;
    // Each reason a test skipped for, with how many did.
    std::map<std::string, int> reasons;

    int canRun() const { return tests - lacking; }
};

// How many tests each session must be able to run, on the Qt this is built with.
struct Pin {
    session::Kind kind;
    int count;
};

// The pins of this program, where it has any.
inline std::optional<std::vector<Pin>>& pins()
{
    static std::optional<std::vector<Pin>> all;
    return all;
}

inline bool pin(std::vector<Pin> each)
{
    pins() = std::move(each);
    return true;
}

// The session a test ran on: the first part of its name, between slashes, dots and
// underscores, that names one. Tests of no session, such as sway's harness alone, have none.
inline std::optional<session::Kind> sessionOf(const testing::TestInfo& test)
{
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '.' && name[i] != '_') {
            part += name[i];
            continue;
        }
        for (const session::Kind kind : session::everyKind) {
            if (part == session::nameOf(kind)) {
                return kind;
            }
        }
        part.clear();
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

// Keyed by the session's name, "-" for tests of none.
inline std::map<std::string, SessionTally> tallySessions(const testing::UnitTest& run)
{
    std::map<std::string, SessionTally> tallies;
    for (int s = 0; s < run.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *run.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run()) {
                continue;
            }
            const auto kind = sessionOf(test);
            SessionTally& tally = tallies[kind ? session::nameOf(*kind) : "-"];
            ++tally.tests;
            if (!test.result()->Skipped()) {
                ++tally.ran;
                continue;
            }
            const std::string reason = skipReason(*test.result());
            tally.lacking += kind && lacks(*kind, reason) ? 1 : 0;
            ++tally.reasons[reason];
        }
    }
    return tallies;
}

inline constexpr char tableHeading[] =
    "| program                 | session       | can run | ran | skipped | why skipped\n"
    "|-------------------------|---------------|---------|-----|---------|------------\n";

// The tallies as rows of the table, one for each reason a session skipped for.
inline std::string summaryRows(const std::string& program,
                               const std::map<std::string, SessionTally>& tallies)
{
    std::ostringstream out;
    char row[200];
    for (const auto& [name, tally] : tallies) {
        std::snprintf(row, sizeof row, "| %-23s | %-13s | %7d | %3d | %7d | ", program.c_str(),
                      name.c_str(), tally.canRun(), tally.ran, tally.tests - tally.ran);
        out << row;
        bool first = true;
        for (const auto& [reason, count] : tally.reasons) {
            if (!first) {
                out << "|                         |               |         |     |         | ";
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

// What is wrong with a session's tally against its pin: empty when nothing is. A session that
// ran nothing for want of its packages is a skip, which KVARNEL_REQUIRE_DESKTOPS turns into a
// failure where it starts; one that lacks what every test needs runs none, and says why.
inline std::string pinFault(session::Kind kind, const SessionTally& tally, int pinned)
{
    if (tally.ran == 0 && tally.lacking < tally.tests) {
        return {};
    }
    const std::string name = session::nameOf(kind);
    std::string fault;
    if (tally.canRun() != pinned) {
        fault = name + " can run " + std::to_string(tally.canRun()) + " tests, where its pin says "
                + std::to_string(pinned)
                + ": an excuse in session::lacks() and the pin change together\n";
    }
    if (tally.ran != tally.canRun()) {
        fault += name + " ran " + std::to_string(tally.ran) + " of the "
                 + std::to_string(tally.canRun()) + " tests it can run\n";
    }
    return fault;
}

// Whether the run is of every test, so that the pins hold for it.
inline bool unfiltered()
{
    const std::string filter = testing::GTEST_FLAG(filter);
    return filter.empty() || filter == "*";
}

// Prints the table, also to KVARNEL_SUMMARY_DIR/`runName`.txt where that is set, and returns
// whether every session held to its pin, where the program has pins.
inline bool reportSessions(const testing::UnitTest& run, const std::string& program,
                           const std::string& runName)
{
    const auto tallies = tallySessions(run);
    const std::string table = std::string(tableHeading) + summaryRows(program, tallies);
    std::fputs(table.c_str(), stdout);
    if (const char* dir = std::getenv("KVARNEL_SUMMARY_DIR"); dir != nullptr && *dir != '\0') {
        std::filesystem::create_directories(dir);
        std::ofstream(std::filesystem::path(dir) / (runName + ".txt")) << table;
    }
    if (!pins() || !unfiltered()) {
        return true;
    }
    bool whole = true;
    for (const auto& [name, tally] : tallies) {
        const Pin* pinned = nullptr;
        for (const Pin& p : *pins()) {
            pinned = name == session::nameOf(p.kind) ? &p : pinned;
        }
        const std::string fault = pinned ? pinFault(pinned->kind, tally, pinned->count)
                                         : name + " has no pin beside the table\n";
        if (!fault.empty()) {
            std::fputs(fault.c_str(), stderr);
            whole = false;
        }
    }
    return whole;
}

} // namespace e2e
