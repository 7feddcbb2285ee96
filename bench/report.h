// Collects the figures of one run and prints them as Markdown tables: the
// targets with their verdicts, then the absolute figures behind them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace logpi::bench {

class Report {
  public:
    // A figure judged by its median (or, for a peak, its maximum) against an
    // upper limit.
    void Target(const std::string& name, const Summary& value, double limit,
                const std::string& unit = "", bool byMaximum = false);
    // A target that could not be measured in this run.
    void Missing(const std::string& name, double limit, const std::string& why,
                 const std::string& unit = "");
    void Detail(const std::string& name, const Summary& value, const std::string& unit);
    // The same comparison as the target `name`, counted in instructions.
    void Instructions(const std::string& name, double ratio);
    void Note(const std::string& text);

    void Print() const;
    bool AllPassed() const;

  private:
    struct Row {
        std::string name;
        Summary value;
        std::string unit;
        double limit = 0;
        std::string verdict;
    };
    std::vector<Row> targets_;
    std::vector<Row> details_;
    std::vector<std::string> notes_;
    std::map<std::string, double> instructions_;
};

std::string FormatNumber(double value);

}  // namespace logpi::bench
