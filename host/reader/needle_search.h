// A substring searcher for the bytes that a line must hold to be worth
// parsing: exact, or with ASCII letters of either case. Other bytes are
// always compared exactly, whatever the case rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logpi::reader {

class NeedleSearch {
  public:
    // `foldCase`: an ASCII letter of the needle stands for both its cases.
    NeedleSearch(std::string_view needle, bool foldCase);

    // The first place in [begin, end) that holds the needle; null when none.
    // An empty needle is found at `begin`.
    const char* Find(const char* begin, const char* end) const;

    size_t size() const { return needle_.size(); }
    std::string_view needle() const { return needle_; }
    bool foldsCase() const { return folds_; }

  private:
    bool SameAt(const char* at) const;

    std::string needle_;  // its letters in lower case when folding
    // What is or'ed into a text byte before it is compared with the needle's:
    // 0x20 for a letter when folding, 0 otherwise.
    std::string masks_;
    bool folds_;
    // The two places of the needle compared first: the one whose byte is the
    // rarest in log texts (a space or an 'e' would let through most of a
    // text), and the end farther from it.
    size_t rare_ = 0;
    size_t farEnd_ = 0;
    // Without a vector unit: the rarest byte compared exactly (no letter
    // when folding), which memchr finds; the needle's size when it has none.
    size_t exact_ = 0;
};

}  // namespace logpi::reader
