/*
 * Maps an output format to the printer that writes it: XML has a printer of its own, the other
 * formats share one line printer that is handed a factory for its line makers.
 */
#include "host/reader/entry_printer.h"

#include "host/reader/json_lines.h"
#include "host/reader/line_printer.h"
#include "host/reader/plain_lines.h"
#include "host/reader/table_lines.h"
#include "host/reader/xml_printer.h"

namespace logpi::reader {

const std::vector<std::string>& LineMaker::StoredLinePrefixes() const {
    // Static, as the caller gets a reference that must outlive the call.
    static const std::vector<std::string> none;
    return none;
}

std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how) {
    switch (format) {
        case Format::kXml:
            return NewXmlPrinter(out, how.folderLabels);
        case Format::kJsonl:
            // `how` is captured by value: the factory may run after this function has returned,
            // when the parameter is gone.
            return NewLinePrinter(out, [how] { return NewJsonLines(how); });
        case Format::kJsonPretty:
            return NewLinePrinter(out, [how] { return NewJsonLines(how, true); });
        case Format::kRaw:
            return NewLinePrinter(out, [how] { return NewStoredLines(how.folderLabels); });
        case Format::kCat:
            return NewLinePrinter(out, NewTextLines);
        case Format::kShortIso:
            return NewLinePrinter(out, [how] { return NewShortIsoLines(how); });
        case Format::kTable:
            break;
    }
    return NewLinePrinter(out, [how] { return NewTableLines(how); });
}

}  // namespace logpi::reader
