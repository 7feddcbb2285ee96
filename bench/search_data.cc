/*
 * Generates the log files that the search runs over and records how many level-100 lines they
 * hold, which gives the search a known answer. PrepareSearchData first tries the manifest of an
 * earlier run and keeps those files if their number and total size fit; otherwise it empties the
 * folder and writes everything anew. All content comes from one generator with a fixed seed, so
 * adding, dropping or reordering a single draw changes all text after it. CountScanBlocks stands
 * apart and replays the read pattern of the walk on a finished file.
 */
#include "bench/search_data.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/local_calendar.h"
#include "bench/workspace.h"

namespace logpi::bench {
namespace {

// splitmix64: reproducible and fast.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // `bound` must not be 0. The remainder favours small results very slightly, which does not
    // matter for bounds this far below 2^64.
    unsigned Below(unsigned bound) { return static_cast<unsigned>(Next() % bound); }

  private:
    uint64_t state_;
};

// Some words hold XML special characters or multibyte UTF-8, so the texts are not plain ASCII. No
// word may contain ";" or a line break, because those delimit the fields and lines of a day file.
const char* const kVocabulary[] = {
    "retry",    "timeout",   "queue",     "buffer",   "latency=12ms", "id=0x4f3a", "ok",
    "pending",  "channel",   "session",   "client",   "stream",       "encoder",   "decoder",
    "watchdog", "heartbeat", "reconnect", "firmware", "checksum",     "sector",    "cache",
    "flushed",  "degraded",  "restored",  "primary",  "secondary",    "(cached)",  "[eth0]",
    "Grüße",    "état",      "R&D",       "x<y",      "a>b",          "#42",       "after",
};

void Message(Random& random, char* out, size_t capacity) {
    // All three numbers are drawn whichever message follows, so each message uses up four draws,
    // the choice of the case included.
    const unsigned a = random.Below(256), b = random.Below(256), c = random.Below(10000);
    switch (random.Below(10)) {
        case 0:
            snprintf(out, capacity, "Connection to 10.0.%u.%u:%u established", a, b, c);
            break;
        case 1:
            // For a = 10, b = 42 and c = 7 this gives "Pump 2 pressure 2.7 bar, valve E open".
            snprintf(out, capacity, "Pump %u pressure %u.%u bar, valve %c open", a % 8, b % 10,
                     c % 10, static_cast<char>('A' + a % 6));
            break;
        case 2:
            snprintf(out, capacity, "Temperature sensor %u reads %u C > limit %u", a % 16,
                     60 + b % 40, 80u);
            break;
        case 3:
            snprintf(out, capacity, "User operator%u logged in from console %u", a, b % 4);
            break;
        case 4:
            snprintf(out, capacity, "Recording started on channel %u, bitrate %u kbit/s", a % 32,
                     1000 + c);
            break;
        case 5:
            snprintf(out, capacity, "Frame drop on stream %u: %u frames lost & resync", a % 16, b);
            break;
        case 6:
            snprintf(out, capacity, "Disk usage at %u%%, %u MB free", a % 100, c);
            break;
        case 7:
            snprintf(out, capacity, "Configuration reloaded: %u entries, %u changed", c, b % 20);
            break;
        case 8:
            snprintf(out, capacity, "Request %u completed in %u ms", c * 7 + a, b);
            break;
        default:
            snprintf(out, capacity, "Heartbeat from node-%u", a);
            break;
    }
}

// A text of exactly `length` bytes (20 to 200), never holding ";" or a line break.
std::string Text(Random& random, size_t length) {
    char head[160];
    Message(random, head, sizeof head);
    std::string text = head;
    while (text.size() < length) {
        text += ' ';
        text += kVocabulary[random.Below(sizeof kVocabulary / sizeof kVocabulary[0])];
    }
    // The cut counts bytes and ignores word ends. For length 20, "Heartbeat from node-7" with its
    // 21 bytes becomes "Heartbeat from node-". A space left at the end turns into a dot, so the
    // text keeps its length without trailing blanks.
    text.resize(length);
    while (text.back() == ' ') text.back() = '.';
    return text;
}

int Level(Random& random) {
    // r runs from 0 to 99, so the bounds are cumulative percentages: 50% get level 25, 30% level
    // 50, 15% level 75 and 5% level 100.
    const unsigned r = random.Below(100);
    if (r < 50) return 25;
    if (r < 80) return 50;
    if (r < 95) return 75;
    return 100;
}

uint32_t Module(Random& random) {
    static const uint32_t kModules[] = {0x80000, 0x60000, 0x30000, 0x40000, 0x50000, 0x1f};
    return kModules[random.Below(sizeof kModules / sizeof kModules[0])];
}

std::string DayName(int index) {
    // 90 days from 1 March 2023 cross the spring change of daylight saving.
    tm date{};
    date.tm_year = 2023 - 1900;
    date.tm_mon = 2;
    // The day may run past the end of March, since timegm normalises it: index 31 gives 32 March,
    // which becomes 1 April. Working in UTC keeps the names the same in each time zone, so the
    // children can share one cache.
    date.tm_mday = 1 + index;
    date.tm_hour = 12;
    const time_t when = timegm(&date);
    tm normal;
    gmtime_r(&when, &normal);
    return DayFileNameOf(normal);
}

std::string ManifestLine(const SearchData& data) {
    char line[160];
    snprintf(line, sizeof line, "bytes %llu lines %llu critical %llu files %zu\n",
             static_cast<unsigned long long>(data.bytes),
             static_cast<unsigned long long>(data.lines),
             static_cast<unsigned long long>(data.critical), data.files.size());
    return line;
}

// The figures are stored before the number of files is checked, so `data` may be changed even when
// the result is false. The caller passes a copy for that reason.
bool ReadManifest(const std::string& path, SearchData* data) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    unsigned long long bytes = 0, lines = 0, critical = 0;
    size_t files = 0;
    const int read = fscanf(file, "bytes %llu lines %llu critical %llu files %zu", &bytes, &lines,
                            &critical, &files);
    fclose(file);
    if (read != 4) return false;
    data->bytes = bytes;
    data->lines = lines;
    data->critical = critical;
    return files == data->files.size();
}

}  // namespace

// Expects a fresh `data`, because the counters are added to and not cleared here, and `days` above
// 0, because the size is divided by it.
bool PrepareSearchData(const std::string& directory, uint64_t bytes, int days, SearchData* data) {
    data->directory = directory;
    data->files.clear();
    for (int day = 0; day < days; ++day) data->files.push_back(DayName(day));
    const std::string manifest = directory + "/manifest";
    // The manifest is written last: its presence means the files are complete.
    SearchData cached = *data;
    // The total may exceed the request by less than 1/64, since each file ends with a whole line.
    // For 64 MiB, a cache from 64 MiB up to just under 65 MiB is reused.
    if (ReadManifest(manifest, &cached) && cached.bytes >= bytes &&
        cached.bytes < bytes + bytes / 64) {
        *data = cached;
        return true;
    }

    RemoveTree(directory);
    if (!MakeDirectories(directory)) return false;
    fprintf(stderr, "generating %llu MiB of day files in %s\n",
            static_cast<unsigned long long>(bytes >> 20), directory.c_str());
    Random random(20230301);
    // The added 1 makes up for the rounded-down division: 10 bytes over 3 days give 4 a day, 12 in
    // all, so the total never falls short of the request.
    const uint64_t perDay = bytes / static_cast<uint64_t>(days) + 1;
    std::string content;
    // The last line may run past `perDay`, but with its prefix and at most 200 bytes of text it
    // stays well within the spare 512.
    content.reserve(static_cast<size_t>(perDay) + 512);
    char prefix[64];
    for (const std::string& name : data->files) {
        content.clear();
        while (content.size() < perDay) {
            // The clock follows the fill level, so times rise through the file: half full gives
            // 43200, or 12:00:00. The size is still below `perDay` here, which keeps the result at
            // 86399 or less.
            const uint64_t second = content.size() * 86400 / perDay;
            const int level = Level(random);
            const int length =
                snprintf(prefix, sizeof prefix,
                         "TM=%02u:%02u:%02u;LV=%d;PI=%x;TX=", static_cast<unsigned>(second / 3600),
                         static_cast<unsigned>(second / 60 % 60),
                         static_cast<unsigned>(second % 60), level, Module(random));
            content.append(prefix, static_cast<size_t>(length));
            content += Text(random, 20 + random.Below(181));
            content += '\n';
            ++data->lines;
            if (level == 100) ++data->critical;
        }
        if (!WriteFile(directory + "/" + name, content)) return false;
        data->bytes += content.size();
    }
    return WriteFile(manifest, ManifestLine(*data));
}

uint64_t CountScanBlocks(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr) return 0;
    constexpr size_t kBlock = 65536;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    uint64_t blocks = 0;
    size_t got;
    while ((got = fread(buffer.get(), 1, kBlock, file)) > 0) {
        ++blocks;
        // The tail is what follows the last line break. With 65536 bytes read and that break at
        // index 65500 it is 35 bytes, and the next block starts at 65501. A block without a break
        // has tail 0, so reading moves on instead of fetching the same bytes forever.
        const void* last = memrchr(buffer.get(), '\n', got);
        const size_t tail =
            last == nullptr
                ? 0
                : got - 1 - static_cast<size_t>(static_cast<const char*>(last) - buffer.get());
        if (tail > 0 && fseek(file, -static_cast<long>(tail), SEEK_CUR) != 0) break;
    }
    fclose(file);
    return blocks;
}

}  // namespace logpi::bench
