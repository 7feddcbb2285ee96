/*
 * Narrows what the directory walk lists to names that begin with a real calendar date. One check
 * decides both whether a name is kept and what note is reported, so the two cannot disagree.
 */
#include "host/reader/day_file_name.h"

#include <utility>

#include "base/local_calendar.h"

namespace logpi::reader {
namespace {

// Takes the characters for digits without looking, so the name must have passed IsDayFileName
// first.
int Digits(std::string_view name, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (name[i] - '0');
    return value;
}

bool IsCalendarDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which month 0 or 13 would take out of bounds.
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::string NotADayFile(std::string_view name) {
    if (!IsDayFileName(name)) return std::string(name) + " is not a day file; not read";
    if (!IsCalendarDate(Digits(name, 0, 4), Digits(name, 4, 2), Digits(name, 6, 2))) {
        return std::string(name) + " names no date; not read";
    }
    return {};
}

bool ListDayFiles(Env& env, const std::string& directory, const SearchFilter& filter,
                  std::vector<std::string>* names, std::vector<std::string>* passedOver) {
    std::vector<std::string> listed;
    if (!ListDayFilesInDateOrder(env, directory, filter, &listed)) return false;
    // Cleared only once the listing has succeeded; passedOver is added to, never cleared.
    names->clear();
    for (std::string& name : listed) {
        std::string note = NotADayFile(name);
        if (note.empty()) {
            names->push_back(std::move(name));
        } else if (passedOver != nullptr) {
            passedOver->push_back(std::move(note));
        }
    }
    return true;
}

}  // namespace logpi::reader
