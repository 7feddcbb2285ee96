#include "host/reader/xml_printer.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/core_channel.h"
#include "host/reader/module_name.h"
#include "host/reader/output_stream.h"
#include "search/search_reply.h"

namespace logpi::reader {
namespace {

std::string AttributeText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// One result document per date and folder, built by the plug-in's own
// document code from the entries in the order shown, and the closing
// document without entries at the end, as a search sends them.
class XmlPrinter final : public EntryPrinter {
  public:
    XmlPrinter(FILE* out, std::vector<std::string> labels)
        : out_(out), reply_(channel_, kLogcoreModuleId) {
        if (labels.size() > 1) labels_ = std::move(labels);
    }

    void Print(const Entry& entry) override { day_[entry.folder].push_back(entry); }

    void EndOfDay() override {
        for (auto& [folder, entries] : day_) {
            BeginDocument(reply_);
            const auto place = static_cast<size_t>(folder);
            if (place < labels_.size()) {
                // Into the Logs element's head, before its closing '>'.
                reply_.text.insert(reply_.text.size() - 1,
                                   " Folder=\"" + AttributeText(labels_[place]) + '"');
            }
            for (const Entry& entry : entries) {
                AddEntry(reply_, entry.module, entry.level, static_cast<int32_t>(entry.time),
                         entry.text);
            }
            PrintDocument();
        }
        day_.clear();
        std::fflush(out_);
        CheckOutput(out_);
    }

    void Finish() override {
        EndOfDay();
        BeginDocument(reply_);
        PrintDocument();
        std::fflush(out_);
        CheckOutput(out_);
    }

  private:
    void PrintDocument() {
        CloseDocument(reply_);
        reply_.text += '\n';
        std::fwrite(reply_.text.data(), 1, reply_.text.size(), out_);
        CheckOutput(out_);
    }

    FILE* out_;
    CoreChannel channel_;
    SearchReply reply_;
    std::map<int, std::vector<Entry>> day_;
    std::vector<std::string> labels_;  // of several folders
};

}  // namespace

std::unique_ptr<EntryPrinter> NewXmlPrinter(FILE* out, std::vector<std::string> folderLabels) {
    return std::make_unique<XmlPrinter>(out, std::move(folderLabels));
}

}  // namespace logpi::reader
