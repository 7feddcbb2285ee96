/*
 * Preloaded into a child that drives the plug-in: fails the n-th call of one
 * family of C library functions (or every call from the n-th on) with a chosen
 * errno, and fakes the wall clock. See fault_control.h.
 *
 * A failure leaves the C library in the state the real failure leaves: the
 * stream calls really fail, against a descriptor swapped for a moment for
 * /dev/full (writes) or a directory (reads), so that the stream's error flag,
 * its discarded buffer and a partly written line are glibc's own.
 */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "tests/fault_preload/fault_control.h"

/* Default visibility keeps these definitions in the dynamic symbol table even in a build that
   hides symbols. The dynamic linker then binds callers to them ahead of the C library's own. */
#define EXPORT __attribute__((visibility("default")))

/* The values come from the same list as kFamilyNames, so a family is at once the index of its name
   and of its entry in plan.counts. Families added to the list extend all three together. */
enum Family {
#define LOGPI_FAMILY_ENUM(name, functions) FAMILY_##name,
    LOGPI_FAULT_FAMILIES(LOGPI_FAMILY_ENUM)
#undef LOGPI_FAMILY_ENUM
        FAMILY_COUNT,
    /* No site has this family, so a plan that holds it counts calls and fails none. */
    FAMILY_NONE = -1
};

static const char* const kFamilyNames[] = {
#define LOGPI_FAMILY_NAME(name, functions) #name,
    LOGPI_FAULT_FAMILIES(LOGPI_FAMILY_NAME)
#undef LOGPI_FAMILY_NAME
};

/* One interposed function: its family and how often it ran while armed. */
struct Site {
    const char* name;
    enum Family family;
    /* Counts armed calls only; the step from 0 to 1 is also what puts the site on the list. */
    unsigned long calls;
    struct Site* next;
};

/* Newest first. A function that never ran while armed is not linked, and so does not appear in the
   written counts. */
static struct Site* sites;

/* The state is process-wide, neither locked nor per thread: while it is armed, calls from any
   thread are counted and may be the one that fails. */
static struct {
    int configured;
    enum Family family;
    /* Counted from 1 within the family; 0 switches the fault off. */
    unsigned long at;
    int error;
    int fromOn;
    /* Set when a single fault has fired or when the child clears it. Nothing sets it back, so a
       run has one fault, or one unbroken series of them. */
    int cleared;
    const char* log;
    int armed;
    int call;
    /* The pointer is kept, not the text, so the caller's string must stay valid until the entry
       point is left. */
    const char* entry;
    unsigned long counts[FAMILY_COUNT];
    /* A flag of its own, so that 0 seconds is a usable time as well. */
    int clockSet;
    long long clock;
} plan = {0, FAMILY_NONE, 0, 0, 0, 0, NULL, 0, 0, "", {0}, 0, 0};

static void* Next(const char* name) {
    /* RTLD_NEXT searches the libraries after this one, which finds the real function instead of
       the wrapper that is asking. The lookup happens at a wrapper's first need, so a name the C
       library lacks matters only if it is used. */
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) abort();
    return symbol;
}

/* dlsym hands out an object pointer; ISO C has no cast to a function pointer. */
#define REAL(type, name, ...)                \
    static type (*real)(__VA_ARGS__) = NULL; \
    if (real == NULL) {                      \
        void* found = Next(name);            \
        memcpy(&real, &found, sizeof real);  \
    }

/* The Real functions go round the wrappers in this library. Its own writes, opens and closes would
   otherwise be counted, and logging a fault could itself be failed or enter Decide again. */
static ssize_t RealWrite(int fd, const void* bytes, size_t size) {
    REAL(ssize_t, "write", int, const void*, size_t);
    return real(fd, bytes, size);
}

static int RealClose(int fd) {
    REAL(int, "close", int);
    return real(fd);
}

static int RealOpen(const char* path, int flags, int mode) {
    REAL(int, "open", const char*, int, ...);
    /* The mode is always passed on; open ignores it unless the flags create a file. */
    return real(path, flags, mode);
}

static size_t RealFwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
    REAL(size_t, "fwrite", const void*, size_t, size_t, FILE*);
    return real(bytes, size, count, stream);
}

static int RealFflush(FILE* stream) {
    REAL(int, "fflush", FILE*);
    return real(stream);
}

static size_t RealFread(void* bytes, size_t size, size_t count, FILE* stream) {
    REAL(size_t, "fread", void*, size_t, size_t, FILE*);
    return real(bytes, size, count, stream);
}

static int RealFclose(FILE* stream) {
    REAL(int, "fclose", FILE*);
    return real(stream);
}

static void Configure(void) {
    /* Every wrapper calls this as well as the constructor, because another library's start-up code
       may reach a wrapper before this library's constructor has run. */
    if (plan.configured) return;
    plan.configured = 1;
    const char* family = getenv(LOGPI_FAULT_ENV_FAMILY);
    /* An unset, empty or unknown family name matches nothing and leaves FAMILY_NONE, which means
       counting only. */
    for (int i = 0; family != NULL && i < FAMILY_COUNT; ++i) {
        if (strcmp(family, kFamilyNames[i]) == 0) plan.family = (enum Family)i;
    }
    const char* at = getenv(LOGPI_FAULT_ENV_AT);
    plan.at = at != NULL ? strtoul(at, NULL, 10) : 0;
    const char* error = getenv(LOGPI_FAULT_ENV_ERRNO);
    plan.error = error != NULL ? atoi(error) : 0;
    const char* fromOn = getenv(LOGPI_FAULT_ENV_FROM_ON);
    plan.fromOn = fromOn != NULL && strcmp(fromOn, "1") == 0;
    /* This points into the environment itself, so the child must leave the variable alone while it
       runs. */
    plan.log = getenv(LOGPI_FAULT_ENV_LOG);
    /* Text that is not a number was read as 0. An errno of 0 cannot be used, since Decide returns
       0 to mean that the call should run. */
    if (plan.at == 0 || plan.error == 0) plan.family = FAMILY_NONE;
}

__attribute__((constructor)) static void Start(void) { Configure(); }

static void AppendToLog(const char* text) {
    if (plan.log == NULL) return;
    /* Opened and closed for each text, so that earlier lines are in the file even if the child
       dies later. When the log cannot be opened the text is dropped and the child goes on. */
    const int fd = RealOpen(plan.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t length = strlen(text);
    size_t done = 0;
    while (done < length) {
        /* A short write continues where it stopped: of 40 bytes with 25 written, the next round
           offers the last 15. */
        const ssize_t wrote = RealWrite(fd, text + done, length - done);
        if (wrote <= 0) break;
        done += (size_t)wrote;
    }
    RealClose(fd);
}

/* The file behind a descriptor, for the log. */
static void DescribeDescriptor(int fd, char* out, size_t capacity) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink does not terminate its result; one byte is held back for the terminator set below.
       Calls without a descriptor pass -1 and are logged as "fd -1". */
    const ssize_t length = fd >= 0 ? readlink(link, out, capacity - 1) : -1;
    if (length < 0) {
        snprintf(out, capacity, "fd %d", fd);
        return;
    }
    out[length] = '\0';
}

/* 0 to run the call, else the errno it fails with. Counts every armed call. */
static int Decide(struct Site* site, const char* path, int fd) {
    if (!plan.armed) return 0;
    /* Linking only at the first armed call matters: a site added twice would point back into the
       list and make walking it endless. */
    if (site->calls++ == 0) {
        site->next = sites;
        sites = site;
    }
    /* The count rises before any test that may return, so the totals stay complete after the fault
       has fired or been cleared. */
    const unsigned long n = ++plan.counts[site->family];
    if (site->family != plan.family || plan.cleared) return 0;
    /* With at = 3, calls 1 and 2 run and call 3 fails. Call 4 runs again, unless fromOn is set, in
       which case it and all later ones fail until the fault is cleared. */
    if (n < plan.at || (n > plan.at && !plan.fromOn)) return 0;
    if (!plan.fromOn) plan.cleared = 1;
    char file[512];
    if (path != NULL) {
        snprintf(file, sizeof file, "%s", path);
    } else {
        DescribeDescriptor(fd, file, sizeof file);
    }
    char line[1024];
    snprintf(line, sizeof line, "fault\t%s\t%lu\t%s\t%d\t%d\t%s\t%s\n", kFamilyNames[site->family],
             n, site->name, plan.error, plan.call, plan.entry, file);
    /* Logging may change errno, so the wrappers set the chosen errno only after Decide has
       returned. */
    AppendToLog(line);
    return plan.error;
}

/* The site is static inside each wrapper, so its count lasts from call to call. SITE(fopen, open),
   for example, makes a site named "fopen" that counts towards FAMILY_open. */
#define SITE(function, familyName)                                       \
    static struct Site site = {#function, FAMILY_##familyName, 0, NULL}; \
    Configure()

/* The stream's descriptor replaced by `stand_in` until Restore. */
struct Swap {
    int fd;
    /* A duplicate of the original descriptor, or -1 when nothing was swapped; Restore and Release
       then do nothing. */
    int saved;
};

static struct Swap SwapDescriptor(FILE* stream, int standIn) {
    struct Swap swap = {fileno(stream), -1};
    if (swap.fd < 0 || standIn < 0) return swap;
    swap.saved = dup(swap.fd);
    if (swap.saved >= 0 && dup2(standIn, swap.fd) < 0) {
        /* The swap did not happen, so the duplicate is closed here; with -1 in its place nobody
           else would close it. */
        RealClose(swap.saved);
        swap.saved = -1;
    }
    return swap;
}

static void Restore(struct Swap swap) {
    if (swap.saved < 0) return;
    dup2(swap.saved, swap.fd);
    RealClose(swap.saved);
}

/* The stream's descriptor closed for good: it was already closed under the stand-in. */
static void Release(struct Swap swap) {
    /* The number itself must not be filled again, as the stream has given it up; only the
       duplicate is left to close. */
    if (swap.saved >= 0) RealClose(swap.saved);
}

/* Writes to it fail with ENOSPC. */
static int FullDevice(void) {
    static int fd = -1;
    /* Opened at the first need and kept for the rest of the process. A failed open leaves -1, so
       the next call tries again. */
    if (fd < 0) fd = RealOpen("/dev/full", O_WRONLY | O_CLOEXEC, 0);
    return fd;
}

/* Reads from it fail with EISDIR. */
static int Directory(void) {
    static int fd = -1;
    if (fd < 0) fd = RealOpen("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return fd;
}

static int Fail(int error) {
    /* The -1 suits wrappers that return int or ssize_t. Those returning a pointer set errno
       themselves and return NULL. */
    errno = error;
    return -1;
}

/* ---- the clock ---- */

EXPORT time_t time(time_t* out) {
    struct timespec now;
    /* The faked clock does not depend on being armed, and it stands still until it is set again. */
    if (plan.clockSet) {
        now.tv_sec = (time_t)plan.clock;
    } else {
        REAL(int, "clock_gettime", clockid_t, struct timespec*);
        real(CLOCK_REALTIME, &now);
    }
    if (out != NULL) *out = now.tv_sec;
    return now.tv_sec;
}

EXPORT int clock_gettime(clockid_t clock, struct timespec* now) {
    REAL(int, "clock_gettime", clockid_t, struct timespec*);
    /* Other clocks, such as the monotonic one, keep running, so intervals measured with them
       remain real. */
    if (!plan.clockSet || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) {
        return real(clock, now);
    }
    now->tv_sec = (time_t)plan.clock;
    /* No fraction is reported, so the clock functions here agree on the same whole second. */
    now->tv_nsec = 0;
    return 0;
}

EXPORT int gettimeofday(struct timeval* restrict now, void* restrict zone) {
    REAL(int, "gettimeofday", struct timeval* restrict, void* restrict);
    if (!plan.clockSet) return real(now, zone);
    /* The zone argument is left unwritten when the time is faked. */
    now->tv_sec = (time_t)plan.clock;
    now->tv_usec = 0;
    return 0;
}

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
/* What time() becomes in a 32-bit object built with 64-bit time, as the
 * plug-in is. */
EXPORT long long __time64(long long* out) {
    long long seconds;
    if (plan.clockSet) {
        /* The stored clock is a long long, so seconds beyond 2147483647 survive here even where
           time_t has 32 bits. */
        seconds = plan.clock;
    } else {
        REAL(long long, "__time64", long long*);
        seconds = real(NULL);
    }
    if (out != NULL) *out = seconds;
    return seconds;
}
#endif

/* ---- open ---- */

static int OpenMode(int flags, va_list arguments) {
    /* The caller passes a mode only with these flags, and reading an absent argument is undefined.
       O_TMPFILE contains the bits of O_DIRECTORY, so all its bits are compared; a test for any bit
       would also match a plain directory open. */
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return va_arg(arguments, int);
    return 0;
}

/* A failed open never reaches the C library, so even with O_CREAT or O_TRUNC no file is created or
   emptied. */
#define DEFINE_OPEN(function)                               \
    EXPORT int function(const char* path, int flags, ...) { \
        SITE(function, open);                               \
        va_list arguments;                                  \
        va_start(arguments, flags);                         \
        const int mode = OpenMode(flags, arguments);        \
        va_end(arguments);                                  \
        const int error = Decide(&site, path, -1);          \
        if (error != 0) return Fail(error);                 \
        REAL(int, #function, const char*, int, ...);        \
        return real(path, flags, mode);                     \
    }

/* The log shows the path as the caller gave it; a relative one is not joined with its directory. */
#define DEFINE_OPENAT(function)                                            \
    EXPORT int function(int directory, const char* path, int flags, ...) { \
        SITE(function, open);                                              \
        va_list arguments;                                                 \
        va_start(arguments, flags);                                        \
        const int mode = OpenMode(flags, arguments);                       \
        va_end(arguments);                                                 \
        const int error = Decide(&site, path, -1);                         \
        if (error != 0) return Fail(error);                                \
        REAL(int, #function, int, const char*, int, ...);                  \
        return real(directory, path, flags, mode);                         \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

#define DEFINE_FORTIFIED_OPEN(function)                \
    EXPORT int function(const char* path, int flags);  \
    EXPORT int function(const char* path, int flags) { \
        SITE(function, open);                          \
        const int error = Decide(&site, path, -1);     \
        if (error != 0) return Fail(error);            \
        REAL(int, #function, const char*, int);        \
        return real(path, flags);                      \
    }

#define DEFINE_FORTIFIED_OPENAT(function)                             \
    EXPORT int function(int directory, const char* path, int flags);  \
    EXPORT int function(int directory, const char* path, int flags) { \
        SITE(function, open);                                         \
        const int error = Decide(&site, path, -1);                    \
        if (error != 0) return Fail(error);                           \
        REAL(int, #function, int, const char*, int);                  \
        return real(directory, path, flags);                          \
    }

DEFINE_FORTIFIED_OPEN(__open_2)
DEFINE_FORTIFIED_OPEN(__open64_2)
DEFINE_FORTIFIED_OPENAT(__openat_2)
DEFINE_FORTIFIED_OPENAT(__openat64_2)

#define DEFINE_FOPEN(function)                                  \
    EXPORT FILE* function(const char* path, const char* mode) { \
        SITE(function, open);                                   \
        const int error = Decide(&site, path, -1);              \
        if (error != 0) {                                       \
            errno = error;                                      \
            return NULL;                                        \
        }                                                       \
        REAL(FILE*, #function, const char*, const char*);       \
        return real(path, mode);                                \
    }

DEFINE_FOPEN(fopen)
DEFINE_FOPEN(fopen64)

/* ---- write, fwrite, fflush ---- */

EXPORT ssize_t write(int fd, const void* bytes, size_t size) {
    SITE(write, write);
    /* A failed write puts no byte in the file, in contrast to fwrite below, which leaves a part. */
    const int error = Decide(&site, NULL, fd);
    if (error != 0) return Fail(error);
    return RealWrite(fd, bytes, size);
}

/* Half of the items reach the file, then the device is full: the stream's
 * error flag is set and a partial line stays behind, as on a disk that fills
 * up in the middle of a write. */
EXPORT size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
    SITE(fwrite, fwrite);
    /* A request for nothing has nothing to write and cannot fail, so it is not counted. */
    const int error = size == 0 || count == 0 ? 0 : Decide(&site, NULL, fileno(stream));
    if (error == 0) return RealFwrite(bytes, size, count, stream);
    /* For 10 items of one byte, 5 reach the file and 5 is returned. A single item gives 0, and
       none of it is written. */
    const size_t whole = count / 2;
    size_t written = 0;
    if (whole > 0) {
        written = RealFwrite(bytes, size, whole, stream);
        /* The first half has to leave the buffer before the swap, or it would go to the full
           device with the rest. */
        RealFflush(stream);
    }
    const struct Swap swap = SwapDescriptor(stream, FullDevice());
    RealFwrite((const char*)bytes + written * size, size, count - written, stream);
    /* The write above may only have filled the buffer; the flush forces the system call that fails
       and sets the error flag. */
    RealFflush(stream);
    Restore(swap);
    /* Set last, because the full device has left ENOSPC behind while the plan may ask for another
       error, such as EIO. */
    errno = error;
    return written;
}

/* glibc drops the buffered bytes of a stream whose flush fails. A stream with
 * nothing buffered is flushed without a system call, which nothing can fail:
 * such a call is neither counted nor failed. */
EXPORT int fflush(FILE* stream) {
    SITE(fflush, fwrite);
    /* fflush(NULL) means all streams and has no single buffer to look at, so it is always counted
       while armed. When it is chosen to fail, no stream is flushed and the buffers stay as they
       are. */
    if (stream != NULL && __fpending(stream) == 0) return RealFflush(stream);
    const int error = Decide(&site, NULL, stream != NULL ? fileno(stream) : -1);
    if (error == 0) return RealFflush(stream);
    if (stream != NULL) {
        const struct Swap swap = SwapDescriptor(stream, FullDevice());
        RealFflush(stream);
        Restore(swap);
    }
    errno = error;
    return EOF;
}

/* ---- fsync ---- */

#define DEFINE_SYNC(function)                      \
    EXPORT int function(int fd) {                  \
        SITE(function, fsync);                     \
        const int error = Decide(&site, NULL, fd); \
        if (error != 0) return Fail(error);        \
        REAL(int, #function, int);                 \
        return real(fd);                           \
    }

/* A failed sync leaves written bytes where they are; only the real sync is skipped. */
DEFINE_SYNC(fsync)
DEFINE_SYNC(fdatasync)

/* ---- close, fclose, closedir: the descriptor is gone even when they fail ---- */

EXPORT int close(int fd) {
    SITE(close, close);
    /* Decided before the real close, while the descriptor still leads to the file name for the
       log. */
    const int error = Decide(&site, NULL, fd);
    const int closed = RealClose(fd);
    if (error != 0) return Fail(error);
    return closed;
}

/* The stream is released; bytes still buffered are lost, as when the flush inside fails. */
EXPORT int fclose(FILE* stream) {
    SITE(fclose, close);
    const int error = Decide(&site, NULL, stream != NULL ? fileno(stream) : -1);
    if (error == 0) return RealFclose(stream);
    /* Only buffered bytes make fclose write. With an empty buffer there is no write to fail, so
       the stream is closed without a swap and just the result is changed. */
    if (__fpending(stream) > 0) {
        const struct Swap swap = SwapDescriptor(stream, FullDevice());
        RealFclose(stream);
        Release(swap);
    } else {
        RealFclose(stream);
    }
    errno = error;
    return EOF;
}

EXPORT int closedir(DIR* directory) {
    SITE(closedir, close);
    /* The descriptor belongs to the directory stream and has to be read before that stream is
       released. */
    const int error = Decide(&site, NULL, dirfd(directory));
    REAL(int, "closedir", DIR*);
    const int closed = real(directory);
    if (error != 0) return Fail(error);
    return closed;
}

/* ---- rename ---- */

EXPORT int rename(const char* from, const char* to) {
    SITE(rename, rename);
    /* The log names the source path only. On a fault neither name is touched, so an existing
       target keeps its contents. */
    const int error = Decide(&site, from, -1);
    if (error != 0) return Fail(error);
    REAL(int, "rename", const char*, const char*);
    return real(from, to);
}

EXPORT int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    SITE(renameat, rename);
    const int error = Decide(&site, from, -1);
    if (error != 0) return Fail(error);
    REAL(int, "renameat", int, const char*, int, const char*);
    return real(fromDirectory, from, toDirectory, to);
}

/* ---- read, pread, fread ---- */

EXPORT ssize_t read(int fd, void* bytes, size_t size) {
    SITE(read, read);
    /* A failed read consumes nothing: the file offset stays where it was. */
    const int error = Decide(&site, NULL, fd);
    if (error != 0) return Fail(error);
    REAL(ssize_t, "read", int, void*, size_t);
    return real(fd, bytes, size);
}

/* The offset type is a parameter because off_t and off64_t can differ in size on a 32-bit build,
   and the real function must get the width it expects. */
#define DEFINE_PREAD(function, offset_type)                                     \
    EXPORT ssize_t function(int fd, void* bytes, size_t size, offset_type at) { \
        SITE(function, read);                                                   \
        const int error = Decide(&site, NULL, fd);                              \
        if (error != 0) return Fail(error);                                     \
        REAL(ssize_t, #function, int, void*, size_t, offset_type);              \
        return real(fd, bytes, size, at);                                       \
    }

DEFINE_PREAD(pread, off_t)
DEFINE_PREAD(pread64, off64_t)

/* Buffered bytes still come out; the read behind them fails and sets the error flag. */
EXPORT size_t fread(void* bytes, size_t size, size_t count, FILE* stream) {
    SITE(fread, read);
    const int error = size == 0 || count == 0 ? 0 : Decide(&site, NULL, fileno(stream));
    if (error == 0) return RealFread(bytes, size, count, stream);
    const struct Swap swap = SwapDescriptor(stream, Directory());
    /* With 100 bytes buffered and 300 single bytes asked for, the 100 are copied out, the read for
       the rest hits the directory, and 100 is returned. */
    const size_t got = RealFread(bytes, size, count, stream);
    Restore(swap);
    errno = error;
    return got;
}

/* ---- fseek ---- */

#define DEFINE_FSEEK(function, offset_type)                             \
    EXPORT int function(FILE* stream, offset_type offset, int whence) { \
        SITE(function, fseek);                                          \
        const int error = Decide(&site, NULL, fileno(stream));          \
        if (error != 0) return Fail(error);                             \
        REAL(int, #function, FILE*, offset_type, int);                  \
        return real(stream, offset, whence);                            \
    }

/* A failed seek does not reach the stream, so its position and buffer stay unchanged. */
DEFINE_FSEEK(fseek, long)
DEFINE_FSEEK(fseeko, off_t)
DEFINE_FSEEK(fseeko64, off64_t)

/* ---- opendir, readdir ---- */

EXPORT DIR* opendir(const char* path) {
    SITE(opendir, opendir);
    const int error = Decide(&site, path, -1);
    if (error != 0) {
        errno = error;
        return NULL;
    }
    REAL(DIR*, "opendir", const char*);
    return real(path);
}

EXPORT DIR* fdopendir(int fd) {
    SITE(fdopendir, opendir);
    /* On a fault the descriptor stays open and still belongs to the caller, who has to close it. */
    const int error = Decide(&site, NULL, fd);
    if (error != 0) {
        errno = error;
        return NULL;
    }
    REAL(DIR*, "fdopendir", int);
    return real(fd);
}

/* An error reads like the end of the listing unless errno is looked at. */
#define DEFINE_READDIR(function, entry_type)                     \
    EXPORT entry_type* function(DIR* directory) {                \
        SITE(function, opendir);                                 \
        const int error = Decide(&site, NULL, dirfd(directory)); \
        if (error != 0) {                                        \
            errno = error;                                       \
            return NULL;                                         \
        }                                                        \
        REAL(entry_type*, #function, DIR*);                      \
        return real(directory);                                  \
    }

/* Opening and reading a directory share one count. For a single listing, at = 1 fails the opendir
   and at = 2 the first readdir; the call that finds the end is counted too. */
DEFINE_READDIR(readdir, struct dirent)
DEFINE_READDIR(readdir64, struct dirent64)

/* ---- unlink ---- */

EXPORT int unlink(const char* path) {
    SITE(unlink, unlink);
    const int error = Decide(&site, path, -1);
    if (error != 0) return Fail(error);
    REAL(int, "unlink", const char*);
    return real(path);
}

EXPORT int unlinkat(int directory, const char* path, int flags) {
    SITE(unlinkat, unlink);
    /* The flags may ask for a directory to be removed instead of a file; either kind counts here. */
    const int error = Decide(&site, path, -1);
    if (error != 0) return Fail(error);
    REAL(int, "unlinkat", int, const char*, int);
    return real(directory, path, flags);
}

EXPORT int remove(const char* path) {
    SITE(remove, unlink);
    const int error = Decide(&site, path, -1);
    if (error != 0) return Fail(error);
    REAL(int, "remove", const char*);
    return real(path);
}

/* ---- statvfs ---- */

#define DEFINE_STATVFS(function, result_type)                           \
    EXPORT int function(const char* path, struct result_type* result) { \
        SITE(function, statvfs);                                        \
        const int error = Decide(&site, path, -1);                      \
        if (error != 0) return Fail(error);                             \
        REAL(int, #function, const char*, struct result_type*);         \
        return real(path, result);                                      \
    }

#define DEFINE_FSTATVFS(function, result_type)                \
    EXPORT int function(int fd, struct result_type* result) { \
        SITE(function, statvfs);                              \
        const int error = Decide(&site, NULL, fd);            \
        if (error != 0) return Fail(error);                   \
        REAL(int, #function, int, struct result_type*);       \
        return real(fd, result);                              \
    }

/* The struct and the function may share a name because C keeps tags apart from functions. On a
   fault the caller's result is left unwritten. */
DEFINE_STATVFS(statvfs, statvfs)
DEFINE_STATVFS(statvfs64, statvfs64)
DEFINE_FSTATVFS(fstatvfs, statvfs)
DEFINE_FSTATVFS(fstatvfs64, statvfs64)

/* ---- mkdir ---- */

EXPORT int mkdir(const char* path, mode_t mode) {
    SITE(mkdir, mkdir);
    const int error = Decide(&site, path, -1);
    if (error != 0) return Fail(error);
    REAL(int, "mkdir", const char*, mode_t);
    return real(path, mode);
}

EXPORT int mkdirat(int directory, const char* path, mode_t mode) {
    SITE(mkdirat, mkdir);
    const int error = Decide(&site, path, -1);
    if (error != 0) return Fail(error);
    REAL(int, "mkdirat", int, const char*, mode_t);
    return real(directory, path, mode);
}

/* ---- inotify: the log directory's watch ---- */

EXPORT int inotify_init(void) {
    SITE(inotify_init, watch);
    /* There is neither a path nor a descriptor to describe yet, so a fault here is logged with "fd
       -1". */
    const int error = Decide(&site, NULL, -1);
    if (error != 0) return Fail(error);
    REAL(int, "inotify_init", void);
    return real();
}

EXPORT int inotify_init1(int flags) {
    SITE(inotify_init1, watch);
    const int error = Decide(&site, NULL, -1);
    if (error != 0) return Fail(error);
    REAL(int, "inotify_init1", int);
    return real(flags);
}

EXPORT int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    SITE(inotify_add_watch, watch);
    /* The path is given, so the log shows the watched directory and not the inotify descriptor. */
    const int error = Decide(&site, path, fd);
    if (error != 0) return Fail(error);
    REAL(int, "inotify_add_watch", int, const char*, uint32_t);
    return real(fd, path, mask);
}

/* ---- control ---- */

EXPORT void logpi_fault_enter(int call, const char* entry) {
    Configure();
    plan.call = call;
    plan.entry = entry != NULL ? entry : "";
    /* Armed last, once the call number and entry name that a logged fault will carry are in place. */
    plan.armed = 1;
}

/* The counts are kept, so the n of a fault runs on across entry points and does not start afresh
   with each one. */
EXPORT void logpi_fault_leave(void) { plan.armed = 0; }

/* This stops failures, not counting: armed calls still add to the totals. */
EXPORT void logpi_fault_clear(void) { plan.cleared = 1; }

EXPORT void logpi_fault_set_clock(long long seconds) {
    plan.clock = seconds;
    plan.clockSet = 1;
}

EXPORT void logpi_fault_write_counts(void) {
    /* A family that was never used still gets its line, with a count of 0 and an empty list. */
    for (int family = 0; family < FAMILY_COUNT; ++family) {
        char line[1024];
        int used = snprintf(line, sizeof line, "calls\t%s\t%lu\t", kFamilyNames[family],
                            plan.counts[family]);
        const char* separator = "";
        for (const struct Site* site = sites; site != NULL; site = site->next) {
            /* snprintf returns the length it would have needed, so used can pass the end of the
               line. Stopping here keeps the size left over from wrapping round to a huge number. */
            if ((int)site->family != family || used < 0 || (size_t)used >= sizeof line) continue;
            used += snprintf(line + used, sizeof line - (size_t)used, "%s%s=%lu", separator,
                             site->name, site->calls);
            separator = ",";
        }
        /* A list that was cut short still ends in a newline: used becomes 1022, the newline goes
           there, and the terminator takes 1023, the last byte. */
        if (used < 0 || (size_t)used >= sizeof line - 1) used = (int)sizeof line - 2;
        line[used] = '\n';
        line[used + 1] = '\0';
        AppendToLog(line);
    }
}
