/*
 * The control surface of libfault_preload.so, the library preloaded into a
 * child that drives the plug-in: which calls it fails is read from the
 * environment at start-up, and the child tells it through the functions below
 * (looked up with dlsym) when an entry point of the plug-in is running.
 * Calls of the C library are counted, and failed, only while one runs.
 */
#ifndef LOGPI_TESTS_FAULT_CONTROL_H
#define LOGPI_TESTS_FAULT_CONTROL_H

/* The function families; a call is counted in its family while armed. */
#define LOGPI_FAULT_FAMILIES(X)                                                  \
    X(open,                                                                      \
      "open open64 openat openat64 __open_2 __open64_2 __openat_2 __openat64_2 " \
      "fopen fopen64")                                                           \
    X(write, "write")                                                            \
    X(fwrite, "fwrite fflush")                                                   \
    X(fsync, "fsync fdatasync")                                                  \
    X(close, "close fclose closedir")                                            \
    X(rename, "rename renameat")                                                 \
    X(read, "read pread pread64 fread")                                          \
    X(fseek, "fseek fseeko fseeko64")                                            \
    X(opendir, "opendir fdopendir readdir readdir64")                            \
    X(unlink, "unlink unlinkat remove")                                          \
    X(statvfs, "statvfs statvfs64 fstatvfs fstatvfs64")                          \
    X(mkdir, "mkdir mkdirat")                                                    \
    X(watch, "inotify_init inotify_init1 inotify_add_watch")

/* Environment of the child. FAMILY unset or empty: count only. */
#define LOGPI_FAULT_ENV_FAMILY "LOGPI_FAULT_FAMILY"
#define LOGPI_FAULT_ENV_AT "LOGPI_FAULT_AT"           /* n >= 1, within the family */
#define LOGPI_FAULT_ENV_ERRNO "LOGPI_FAULT_ERRNO"     /* a number */
#define LOGPI_FAULT_ENV_FROM_ON "LOGPI_FAULT_FROM_ON" /* "1": every call from n on */
#define LOGPI_FAULT_ENV_LOG "LOGPI_FAULT_LOG"         /* file the library appends to */

/*
 * Lines the library appends to the log, fields separated by tabs:
 *   fault <family> <n> <function> <errno> <call index> <entry point> <file>
 *   calls <family> <count> <function>=<count>,...
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Arms the library for one entry-point call; `call` and `entry` name it in the log. */
typedef void (*LogpiFaultEnterFunction)(int call, const char* entry);
/* Disarms it when the entry point has returned. */
typedef void (*LogpiFaultLeaveFunction)(void);
/* The fault is over: no call fails any more (the disk has room again). */
typedef void (*LogpiFaultClearFunction)(void);
/* time(), gettimeofday() and the real-time clocks report these seconds from now on. */
typedef void (*LogpiFaultSetClockFunction)(long long seconds);
/* Appends the "calls" lines to the log. */
typedef void (*LogpiFaultWriteCountsFunction)(void);

#define LOGPI_FAULT_ENTER "logpi_fault_enter"
#define LOGPI_FAULT_LEAVE "logpi_fault_leave"
#define LOGPI_FAULT_CLEAR "logpi_fault_clear"
#define LOGPI_FAULT_SET_CLOCK "logpi_fault_set_clock"
#define LOGPI_FAULT_WRITE_COUNTS "logpi_fault_write_counts"

#ifdef __cplusplus
}
#endif

#endif /* LOGPI_TESTS_FAULT_CONTROL_H */
