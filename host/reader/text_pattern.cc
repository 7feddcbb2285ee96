#include "host/reader/text_pattern.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace logpi::reader {

// One expression's compiled objects, one for each thread that matches with it.
class TextPattern::Copies {
  public:
    // Beyond this many, threads share the first.
    static constexpr size_t kMostCopies = 64;

    Copies(std::string_view pattern, const RE2::Options& options)
        : pattern_(pattern), options_(options), serial_(++serials_) {
        made_.push_back(std::make_unique<RE2>(Piece(), options_));
    }

    const RE2& first() const { return *made_.front(); }
    uint64_t serial() const { return serial_; }

    // A copy no other thread has been given, the first of them first.
    const RE2* Take() {
        const std::lock_guard<std::mutex> lock(guard_);
        if (!firstTaken_) {
            firstTaken_ = true;
            return made_.front().get();
        }
        if (made_.size() >= kMostCopies) return made_.front().get();
        made_.push_back(std::make_unique<RE2>(Piece(), options_));
        return made_.back().get();
    }

  private:
    re2::StringPiece Piece() const { return re2::StringPiece(pattern_.data(), pattern_.size()); }

    // Never reused, so that a thread's note of a destroyed pattern's copy is
    // never taken for a later pattern's.
    static std::atomic<uint64_t> serials_;

    const std::string pattern_;
    const RE2::Options options_;
    const uint64_t serial_;
    std::mutex guard_;
    std::vector<std::unique_ptr<RE2>> made_;
    bool firstTaken_ = false;
};

std::atomic<uint64_t> TextPattern::Copies::serials_{0};

namespace {

// What egrep gives a meaning to; a pattern without them stands for itself.
bool IsLiteral(std::string_view pattern) {
    return pattern.find_first_of(".[]()*+?{}|^$\\") == std::string_view::npos;
}

// The pieces every match holds one of, from the expression's parsed form.
// The library gives them with ASCII letters in lower case, and each case of
// any other letter as a piece of its own: searched for with ASCII letters of
// either case, they let through every text the expression matches. Of them,
// as few as still tell: pieces are left out, the shortest first, while a text
// that holds none of those kept still cannot match.
std::vector<NeedleSearch> NeedlesOf(std::string_view pattern, const RE2::Options& options) {
    // Shorter pieces would let through too much to be worth searching for.
    constexpr int kShortestPiece = 2;
    re2::FilteredRE2 filter(kShortestPiece);
    int id = 0;
    if (filter.Add(re2::StringPiece(pattern.data(), pattern.size()), options, &id) !=
        RE2::NoError) {
        return {};
    }
    std::vector<std::string> pieces;
    filter.Compile(&pieces);
    std::vector<bool> kept(pieces.size(), true);
    // Whether a text holding every piece but those kept may match.
    const auto passesWithoutKept = [&] {
        std::vector<int> found;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!kept[i]) found.push_back(static_cast<int>(i));
        }
        std::vector<int> passed;
        filter.AllPotentials(found, &passed);
        return !passed.empty();
    };
    if (pieces.empty() || passesWithoutKept()) return {};
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pieces[a].size() < pieces[b].size(); });
    for (size_t i : order) {
        kept[i] = false;
        if (passesWithoutKept()) kept[i] = true;
    }
    std::vector<NeedleSearch> needles;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (kept[i]) needles.emplace_back(pieces[i], true);
    }
    return needles;
}

}  // namespace

std::optional<TextPattern> TextPattern::Compile(std::string_view pattern, bool ignoreCase,
                                                std::string* error) {
    if (pattern.find('\0') != std::string_view::npos) {
        *error = "a pattern cannot hold a zero byte";
        return std::nullopt;
    }
    TextPattern compiled;
    if (IsLiteral(pattern) && !ignoreCase) {
        if (!pattern.empty()) compiled.needles_.emplace_back(pattern, false);
        return compiled;
    }
    RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_one_line(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(!ignoreCase);
    options.set_max_mem(kMemoryBudget);
    options.set_log_errors(false);
    compiled.copies_ = std::make_unique<Copies>(pattern, options);
    const RE2& regex = compiled.copies_->first();
    if (!regex.ok()) {
        *error = regex.error_code() == RE2::ErrorPatternTooLarge
                     ? "the pattern needs more than 8 MiB to match"
                     : regex.error();
        return std::nullopt;
    }
    compiled.needles_ = NeedlesOf(pattern, options);
    return compiled;
}

TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;
TextPattern::~TextPattern() = default;

const RE2& TextPattern::Regex() const {
    // The copies this thread was given lately, by their pattern's serial.
    struct Given {
        uint64_t serial = 0;
        const RE2* regex = nullptr;
    };
    thread_local std::array<Given, 8> given;
    thread_local size_t replaced = 0;
    const uint64_t serial = copies_->serial();
    for (const Given& one : given) {
        if (one.serial == serial) return *one.regex;
    }
    const RE2* regex = copies_->Take();
    given[replaced++ % given.size()] = {serial, regex};
    return *regex;
}

size_t TextPattern::FindLiteral(std::string_view text, size_t from) const {
    if (from >= text.size()) return std::string_view::npos;
    const char* const found = needles_.front().Find(text.data() + from, text.data() + text.size());
    return found == nullptr ? std::string_view::npos : static_cast<size_t>(found - text.data());
}

bool TextPattern::Matches(std::string_view text) const {
    if (copies_ == nullptr) {
        return needles_.empty() || FindLiteral(text, 0) != std::string_view::npos;
    }
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), Regex());
}

std::vector<std::pair<size_t, size_t>> TextPattern::Ranges(std::string_view text,
                                                           size_t most) const {
    std::vector<std::pair<size_t, size_t>> ranges;
    if (copies_ == nullptr) {
        if (needles_.empty()) return ranges;
        const size_t size = needles_.front().size();
        for (size_t at = FindLiteral(text, 0); at != std::string_view::npos && ranges.size() < most;
             at = FindLiteral(text, at + size)) {
            ranges.emplace_back(at, at + size);
        }
        return ranges;
    }
    const RE2& regex = Regex();
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece match;
    size_t from = 0;
    while (from <= text.size() && ranges.size() < most &&
           regex.Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
        const auto begin = static_cast<size_t>(match.data() - text.data());
        const size_t end = begin + match.size();
        if (end > begin) ranges.emplace_back(begin, end);
        from = end > begin ? end : begin + 1;
    }
    return ranges;
}

}  // namespace logpi::reader
