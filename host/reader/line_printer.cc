#include "host/reader/line_printer.h"

#include <cstddef>
#include <utility>

#include "host/reader/command_error.h"
#include "host/reader/output_stream.h"

namespace logpi::reader {
namespace {

// What a printer holds before it writes: large writes, few system calls.
constexpr size_t kWriteAt = 64 * 1024;

// Writes what its form makes of the entries, and what makers of the same
// form made elsewhere, in large writes.
class LinePrinter final : public EntryPrinter {
  public:
    LinePrinter(FILE* out, std::function<std::unique_ptr<LineMaker>()> makers)
        : out_(out), makers_(std::move(makers)), lines_(makers_()) {
        text_.Room(kWriteAt + 4096);
    }
    ~LinePrinter() override {
        // Left by an error: what was made still goes out, as far as it can.
        if (text_.size() > 0) std::fwrite(text_.data(), 1, text_.size(), out_);
    }

    void Print(const Entry& entry) override {
        Begin();
        lines_->Make(entry, text_);
        if (text_.size() >= kWriteAt) Write();
    }
    std::unique_ptr<LineMaker> NewMaker() const override { return makers_(); }
    void PrintLines(const OutputText& lines, size_t entries) override {
        if (entries > 0) Begin();
        if (text_.size() + lines.size() < kWriteAt) {
            text_.Append(lines.data(), lines.size());
            return;
        }
        Write();
        WriteOut(lines.data(), lines.size());
    }
    void Separator() override {
        lines_->PutSeparator(text_);
        if (text_.size() >= kWriteAt) Write();
    }
    void EndOfDay() override {
        Write();
        std::fflush(out_);
        CheckOutput(out_);
    }
    void Finish() override {
        if (!begun_) lines_->PutNone(text_);
        EndOfDay();
    }

  private:
    void Begin() {
        if (begun_) return;
        begun_ = true;
        lines_->PutHead(text_);
    }
    void Write() {
        WriteOut(text_.data(), text_.size());
        text_.clear();
    }
    void WriteOut(const char* bytes, size_t count) {
        if (count == 0) return;
        const size_t written = std::fwrite(bytes, 1, count, out_);
        CheckOutput(out_);
        if (written != count) throw Failure("cannot write the output");
    }

    FILE* out_;
    std::function<std::unique_ptr<LineMaker>()> makers_;
    std::unique_ptr<LineMaker> lines_;
    OutputText text_;
    bool begun_ = false;
};

}  // namespace

std::unique_ptr<EntryPrinter> NewLinePrinter(FILE* out,
                                             std::function<std::unique_ptr<LineMaker>()> makers) {
    return std::make_unique<LinePrinter>(out, std::move(makers));
}

}  // namespace logpi::reader
