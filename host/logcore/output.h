// How logcore shows what the plug-in answers: search results as a table, as
// the documents themselves or as JSON lines, and the configuration.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/logcore/documents.h"

namespace logpi::logcore {

enum class Format { kTable, kXml, kJsonl };

// Colour on a terminal, unless switched off by flag or by NO_COLOR.
bool WantColor(FILE* stream, bool noColorFlag);

// The level by the name the plug-in gave it, or as a number.
std::string LevelLabel(int32_t level, const std::vector<LevelDefinition>& levels);

// Receives the documents of one search as they arrive.
class ResultPrinter {
  public:
    virtual ~ResultPrinter() = default;
    // `entries` are those parsed from `document`.
    virtual void Document(const std::string& document, const std::vector<Entry>& entries) = 0;
    // After the last document.
    virtual void Finish() {}
};

std::unique_ptr<ResultPrinter> MakeResultPrinter(Format format, FILE* out,
                                                 std::vector<LevelDefinition> levels, bool color);

// The whole table at once.
void PrintTable(FILE* out, const std::vector<Entry>& entries,
                const std::vector<LevelDefinition>& levels, bool color);

// The configuration, one setting a line.
void PrintConfiguration(FILE* out, const Configuration& configuration);

// "2024-01-05 09:05:03" in local time.
std::string LocalDateTime(int64_t time);

// A running count of received entries on a terminal's standard error.
class ProgressCounter {
  public:
    ProgressCounter();
    ~ProgressCounter();
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;
    void Add(size_t entries);
    void Clear();

  private:
    bool active_;
    bool shown_ = false;
    size_t count_ = 0;
    long long lastShownMs_ = 0;
};

}  // namespace logpi::logcore
