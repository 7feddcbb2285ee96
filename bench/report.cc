/*
 * Gathers rows while the benches run and prints them together as Markdown tables. A verdict is
 * fixed when its target is added, but instruction ratios are kept aside by name and joined only
 * when printing, so the two may arrive in either order. Rows appear in the order they were added.
 */
#include "bench/report.h"

#include <cmath>
#include <cstdio>

namespace logpi::bench {

std::string FormatNumber(double value) {
    char text[64];
    const double magnitude = std::fabs(value);
    if (magnitude >= 1000 || magnitude == 0) {
        snprintf(text, sizeof text, "%.0f", value);
    } else if (magnitude >= 100) {
        snprintf(text, sizeof text, "%.1f", value);
    } else if (magnitude >= 1) {
        snprintf(text, sizeof text, "%.3g", value);
    } else {
        snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

void Report::Target(const std::string& name, const Summary& value, double limit,
                    const std::string& unit, bool byMaximum) {
    const double judged = byMaximum ? value.max : value.median;
    // A value equal to the limit passes, and NaN fails because the comparison is false. With limit
    // 1.1, a median of 1.04 and a maximum of 1.2 pass by median but fail by maximum.
    targets_.push_back({name, value, unit, limit, judged <= limit ? "PASS" : "FAIL"});
}

void Report::Missing(const std::string& name, double limit, const std::string& why,
                     const std::string& unit) {
    // The empty Summary has zero rounds, which Print takes as the sign to show dashes. The verdict
    // is not "PASS", so AllPassed gives false.
    targets_.push_back({name, Summary{}, unit, limit, "n/a: " + why});
}

void Report::Detail(const std::string& name, const Summary& value, const std::string& unit) {
    details_.push_back({name, value, unit, 0, ""});
}

// A second ratio under the same name replaces the first. The name must equal that of a target row
// exactly, or Print shows the ratio nowhere.
void Report::Instructions(const std::string& name, double ratio) { instructions_[name] = ratio; }

void Report::Note(const std::string& text) { notes_.push_back(text); }

// A report without targets counts as passed.
bool Report::AllPassed() const {
    for (const Row& row : targets_) {
        if (row.verdict != "PASS") return false;
    }
    return true;
}

void Report::Print() const {
    printf("\n| Figure | Median | Min | Max | Rounds | Instructions | Target | Verdict |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Row& row : targets_) {
        const auto counted = instructions_.find(row.name);
        const std::string instructions =
            counted == instructions_.end() ? "-" : FormatNumber(counted->second);
        if (row.value.rounds == 0) {
            printf("| %s | - | - | - | 0 | %s | <= %s%s | %s |\n", row.name.c_str(),
                   instructions.c_str(), FormatNumber(row.limit).c_str(), row.unit.c_str(),
                   row.verdict.c_str());
            continue;
        }
        printf("| %s | %s%s | %s | %s | %zu | %s | <= %s%s | %s |\n", row.name.c_str(),
               FormatNumber(row.value.median).c_str(), row.unit.c_str(),
               FormatNumber(row.value.min).c_str(), FormatNumber(row.value.max).c_str(),
               row.value.rounds, instructions.c_str(), FormatNumber(row.limit).c_str(),
               row.unit.c_str(), row.verdict.c_str());
    }
    printf("\n| Measurement | Median | Min | Max | Unit |\n");
    printf("|---|---:|---:|---:|---|\n");
    for (const Row& row : details_) {
        printf("| %s | %s | %s | %s | %s |\n", row.name.c_str(),
               FormatNumber(row.value.median).c_str(), FormatNumber(row.value.min).c_str(),
               FormatNumber(row.value.max).c_str(), row.unit.c_str());
    }
    if (!notes_.empty()) printf("\n");
    for (const std::string& note : notes_) printf("- %s\n", note.c_str());
    fflush(stdout);
}

}  // namespace logpi::bench
