/*
 * logpi.h - the binary boundary between a core and the log manager plug-in.
 *
 * Included by a core, the host process that loads liblogpi.so with dlopen and
 * resolves the eight entry points below by name, and by the plug-in, which
 * implements them. Nothing else of the plug-in is exported.
 *
 * Layout: the records are plain C structs. On the 32-bit little-endian
 * target (4-byte pointers) every offset and size equals the core's binary
 * interface and is checked at compile time at the end of this header; on a
 * 64-bit target the same structs take their natural layout. The layout is
 * append-only: fields named reserved* are neither read nor written by the
 * plug-in (or zeroed where a comment says so), coreOwned* are the core's,
 * and the plug-in never touches the first two words (size, version) of a
 * record that the core passes in.
 *
 * Texts are byte strings: the plug-in stores and returns them unchanged,
 * valid UTF-8 or not. Times in the documents (a log_msg's Time, a search's
 * Start and End, a result's Time) are signed 32-bit counts of seconds since
 * 1970-01-01 00:00 UTC, so they end in January 2038: a limit of this
 * protocol. The plug-in itself counts time in 64 bits on every target, so
 * day files, their lines and the age limit go on by the real date. Day
 * files are named after the local date of the process's time zone (TZ,
 * else the system's).
 *
 * Incoming XML (a Write's log_msg document, a Read's request, an IOCTL's
 * message, logpi.xml) is taken as not well-formed when it nests more than
 * 256 elements deep, carries more than 1,024 attributes on one element, or
 * would make the parser compare more attribute names in its duplicate check
 * than 2,095,104 plus 8 per byte of the document (four elements at 1,024
 * attributes, or any number of elements with a few attributes each).
 *
 * Calling contract
 * - Load first, Unload last, every other entry point in between. Calls come
 *   one at a time, never concurrently; any thread may make them. The plug-in
 *   starts no thread and takes no lock.
 * - A second Load without Unload destroys the first state (an open day file
 *   is closed without its stop line) and starts afresh.
 * - Without a state (before Load, after Unload) Unload and Seek answer as
 *   usual; Open returns LOGPI_OPEN_FAILED, Close LOGPI_OK and IOCTL
 *   LOGPI_CONTROL_FAILED without writing into their records; Read and Write
 *   return and write LOGPI_NOT_SUPPORTED.
 * - Every entry point returns a status and also writes it into its second
 *   record, at the offset given for that entry point. Load alone returns 0
 *   and reports in ModuleDescriptor.status. No exception leaves the plug-in.
 * - Blocking: every call runs to its end on the calling thread. Load reads
 *   and rewrites logpi.xml in the working directory (with fsync). Open
 *   creates the log directory and opens the day file. Write appends one line
 *   per message and flushes it, queries the log directory's free space on
 *   every call, lists the directory when it may have changed (on every call
 *   where it cannot be watched with inotify), and may delete day files.
 *   IOCTL may rewrite logpi.xml. Read scans the day files of its range in
 *   65,536-byte blocks and sleeps 5 ms before each block, so a search over
 *   many megabytes holds the calling thread for seconds: give searches a
 *   thread of their own.
 * - The callback: Open, IOCTL and Read call the CoreCallback handed over at
 *   Load synchronously, from inside the core's own call. From inside its
 *   callback the core may call Write and IOCTL (a core logs from its
 *   callback); IOCTL nested more than four deep answers
 *   LOGPI_CONTROL_FAILED. Load, Unload, Open, Close and Read called from
 *   inside it change nothing and are refused: Load with descriptor status
 *   LOGPI_NO_MEMORY, Open with LOGPI_OPEN_FAILED, Unload, Close and Read
 *   with LOGPI_NOT_SUPPORTED.
 */
#ifndef LOGPI_LOGPI_H
#define LOGPI_LOGPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Who the plug-in is: the source of its messages and the PI of its own lines. */
#define LOGPI_MODULE_ID 0x80000u
#define LOGPI_MODULE_NAME "LogPI"
#define LOGPI_VERSION_MAJOR 8
#define LOGPI_VERSION_MINOR 2
#define LOGPI_VERSION_REVISION 2
#define LOGPI_VERSION_BUILD 108683

/* Result codes. 0 is success; each entry point names the codes it reports. */
#define LOGPI_OK 0
#define LOGPI_OPEN_FAILED (-2)    /* Open: log directory or day file not prepared */
#define LOGPI_NOT_SUPPORTED (-4)  /* Seek always; Read, Write: request not servable */
#define LOGPI_CONTROL_FAILED (-6) /* IOCTL: the control request raised an error */
#define LOGPI_NO_MEMORY (-7)      /* Load: the plug-in state could not be allocated */

/* Type word bits of a LogRequest and of every CoreMessage. */
#define LOGPI_TYPE_XML 0x10u
#define LOGPI_TYPE_TEXT 0x2u

/* LogRequest.length of a Write whose text ends at its first zero byte. */
#define LOGPI_LENGTH_UP_TO_ZERO 0xFFFFFFFFu

/* IOCTL request kind of an XML control message; no other kind is handled. */
#define LOGPI_CONTROL_XML 2u

/* What the plug-in writes into the ModuleDescriptor at Load. */
#define LOGPI_DESCRIPTOR_TYPE 0x6000012u /* bits 0x4000000, 0x2000000, 0x10, 0x2 */
#define LOGPI_DESCRIPTOR_FLAGS \
    { 0, 0, 1, 1, 0, 0 }

/* CoreMessage classes and type words, and the version word of both records. */
#define LOGPI_MESSAGE_VERSION 1u
#define LOGPI_CLASS_CONTROL 0x100u /* registration, configuration broadcast */
#define LOGPI_CLASS_SEARCH_RESULT 0x40u
#define LOGPI_TYPE_CONTROL 0x1000010u
#define LOGPI_TYPE_SEARCH_RESULT 0x4000010u

/* The named levels; larger is more severe. */
#define LOGPI_LEVEL_VERBOSE 25
#define LOGPI_LEVEL_WARNING 50
#define LOGPI_LEVEL_ERROR 75
#define LOGPI_LEVEL_CRITICAL 100
/* X(name, value) for each named level, in the order the configuration document lists them. */
#define LOGPI_NAMED_LEVELS(X)         \
    X("Verbose", LOGPI_LEVEL_VERBOSE) \
    X("Warning", LOGPI_LEVEL_WARNING) \
    X("Error", LOGPI_LEVEL_ERROR)     \
    X("Critical", LOGPI_LEVEL_CRITICAL)

struct CoreMessage;
struct CoreReply;

/*
 * The core's message function. Called synchronously from inside Open, IOCTL
 * or Read; both records and the text live only until it returns, so the core
 * copies what it keeps. Returns 0 when the core accepts the message.
 */
typedef int32_t (*CoreCallback)(struct CoreMessage* message, struct CoreReply* reply);

/* First argument of Load. Owned by the core; read once during Load. */
typedef struct CoreRecord {
    uint32_t size;
    uint32_t version;
    uint32_t reserved8;
    CoreCallback callback; /* offset 12: valid from Load until Unload */
} CoreRecord;

/* Second argument of Load. Owned by the core; filled in during Load. */
typedef struct ModuleDescriptor {
    uint32_t size;           /* 0: not touched */
    uint32_t version;        /* 4: not touched */
    uint32_t moduleId;       /* 8: LOGPI_MODULE_ID */
    uint32_t reserved12[6];  /* 12..35: zeroed */
    uint32_t typeFlags;      /* 36: LOGPI_DESCRIPTOR_TYPE */
    uint32_t reserved40;     /* 40: zeroed */
    uint32_t coreOwned44[2]; /* 44..51: not touched */
    uint8_t flags52[6];      /* 52..57: LOGPI_DESCRIPTOR_FLAGS */
    uint8_t coreOwned58[2];  /* 58, 59: not touched */
    int32_t status;          /* 60: LOGPI_OK or LOGPI_NO_MEMORY */
} ModuleDescriptor;

/*
 * Second argument of every entry point but Load. Owned by the core; the
 * status sits at an offset of its own for each entry point:
 * statusA for Unload, Close, Seek (and 0 from Open and Close),
 * statusB for Open and IOCTL, statusC for Read, Write (and 0 from IOCTL).
 */
typedef struct CallResult {
    uint32_t size;
    uint32_t version;
    int32_t statusA; /* 8 */
    int32_t statusB; /* 12 */
    int32_t statusC; /* 16 */
    uint32_t count;  /* 20: Write sets it to 0 */
} CallResult;

/* First argument of IOCTL. Owned by the core; read during the call only. */
typedef struct ControlRequest {
    uint32_t size;
    uint32_t version;
    uint32_t kind; /* 8: LOGPI_CONTROL_XML, others are ignored */
    uint32_t reserved12;
    uint32_t reserved16;
    uint32_t length;  /* 20: bytes of text */
    const char* text; /* 24: need not end in a zero byte */
} ControlRequest;

/* First argument of Read and Write. Owned by the core; read during the call only. */
typedef struct LogRequest {
    uint32_t size;
    uint32_t version;
    uint32_t reserved8;
    uint8_t readFlag; /* 12: 0 for Write, non-zero for Read */
    uint8_t reserved13[3];
    uint32_t length;   /* 16: bytes of text; Write also takes LOGPI_LENGTH_UP_TO_ZERO */
    const char* text;  /* 20: need not end in a zero byte */
    uint32_t moduleId; /* 24: the sender */
    uint32_t reserved28;
    uint32_t reserved32;
    uint32_t typeFlags; /* 36: LOGPI_TYPE_XML or LOGPI_TYPE_TEXT */
} LogRequest;

/* A message to the core. Owned by the plug-in; lives only during the callback. */
typedef struct CoreMessage {
    uint32_t size;           /* 0: sizeof(CoreMessage), 184 on the 32-bit target */
    uint32_t version;        /* 4: LOGPI_MESSAGE_VERSION */
    uint32_t length;         /* 8: bytes of text, without the terminating zero */
    const char* text;        /* 12: an XML document followed by a zero byte */
    uint32_t sourceId;       /* 16: LOGPI_MODULE_ID */
    uint32_t destinationId;  /* 20: 0 for the core, else the asking module */
    uint32_t messageClass;   /* 24: LOGPI_CLASS_* */
    uint32_t typeFlags;      /* 28: LOGPI_TYPE_CONTROL or LOGPI_TYPE_SEARCH_RESULT */
    uint32_t reserved32[38]; /* 32..183: zeroed */
} CoreMessage;

/* The core's answer to a message. Owned by the plug-in; lives only during the callback. */
typedef struct CoreReply {
    uint32_t size;    /* 0: 12 */
    uint32_t version; /* 4: LOGPI_MESSAGE_VERSION */
    int32_t status;   /* 8: preset to 0; the core leaves 0 when it accepts */
} CoreReply;

/* The eight entry points, exported with C linkage. */
#if defined(__GNUC__)
#define LOGPI_EXPORT __attribute__((visibility("default")))
#else
#define LOGPI_EXPORT
#endif
#ifdef __cplusplus
#define LOGPI_NOEXCEPT noexcept
#else
#define LOGPI_NOEXCEPT
#endif

/* Creates the state, keeps core->callback, reads logpi.xml and writes it back
 * in its normal form, fills the descriptor. Returns 0; the status is
 * descriptor->status (LOGPI_OK or LOGPI_NO_MEMORY). */
LOGPI_EXPORT int32_t Load(CoreRecord* core, ModuleDescriptor* descriptor) LOGPI_NOEXCEPT;
/* Destroys the state; an open day file is closed without its stop line.
 * statusA = LOGPI_OK. */
LOGPI_EXPORT int32_t Unload(void* unused, CallResult* result) LOGPI_NOEXCEPT;
/* Opens today's day file (closing one left open, without its stop line),
 * writes the start line, then sends the registration and the configuration
 * through the callback, also when no file could be opened.
 * statusA = 0, statusB = LOGPI_OK or LOGPI_OPEN_FAILED. */
LOGPI_EXPORT int32_t Open(void* unused, CallResult* result) LOGPI_NOEXCEPT;
/* Writes the stop line into the file of the current day and closes it.
 * statusA = LOGPI_OK. */
LOGPI_EXPORT int32_t Close(void* unused, CallResult* result) LOGPI_NOEXCEPT;
/* A search: request->text is the request document. The result documents go
 * to request->moduleId through the callback, one per 65,536-byte block that
 * matched and one closing document without entries, before Read returns
 * (none at all when the log directory cannot be listed).
 * statusC = LOGPI_OK, or LOGPI_NOT_SUPPORTED while no day file is open. */
LOGPI_EXPORT int32_t Read(LogRequest* request, CallResult* result) LOGPI_NOEXCEPT;
/* Log messages from request->moduleId, an XML document (LOGPI_TYPE_XML) or a
 * plain text (LOGPI_TYPE_TEXT), one line each. Moves to a new day file at
 * local midnight (a new day's file that cannot be opened is tried again by
 * the next Write) and applies the age limit and the free-space floor first.
 * statusC = LOGPI_OK when every message is in the file, LOGPI_NOT_SUPPORTED
 * while no day file is open or when a message could not be stored (a full
 * disk); count = 0 (not written for a request with readFlag set). */
LOGPI_EXPORT int32_t Write(LogRequest* request, CallResult* result) LOGPI_NOEXCEPT;
/* Not supported. statusA = LOGPI_NOT_SUPPORTED. */
LOGPI_EXPORT int32_t Seek(void* unused, CallResult* result) LOGPI_NOEXCEPT;
/* A control message: a configuration change (answered with the configuration
 * through the callback) or a list of module names. Works with or without an
 * open day file. statusC = 0, statusB = LOGPI_OK or LOGPI_CONTROL_FAILED. */
LOGPI_EXPORT int32_t IOCTL(ControlRequest* request, CallResult* result) LOGPI_NOEXCEPT;

/* Function types of the entry points, for a core that resolves them by name. */
typedef int32_t (*LoadFunction)(CoreRecord*, ModuleDescriptor*);
typedef int32_t (*RecordFunction)(void*, CallResult*);
typedef int32_t (*LogRequestFunction)(LogRequest*, CallResult*);
typedef int32_t (*ControlFunction)(ControlRequest*, CallResult*);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The core's binary interface, checked where it is defined: the 32-bit target. */
#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
#ifdef __cplusplus
#include <cstddef>
#define LOGPI_CHECK(cond, what) static_assert(cond, what)
#else
#include <stddef.h>
#define LOGPI_CHECK(cond, what) _Static_assert(cond, what)
#endif
#define LOGPI_AT(type, field, offset) \
    LOGPI_CHECK(offsetof(type, field) == (offset), #type "." #field " at " #offset)
#define LOGPI_WIDTH(type, field, width) \
    LOGPI_CHECK(sizeof(((type*)0)->field) == (width), #type "." #field " is " #width " bytes")

LOGPI_AT(CoreRecord, callback, 12);
LOGPI_WIDTH(CoreRecord, callback, 4);

LOGPI_AT(ModuleDescriptor, moduleId, 8);
LOGPI_AT(ModuleDescriptor, reserved12, 12);
LOGPI_WIDTH(ModuleDescriptor, reserved12, 24);
LOGPI_AT(ModuleDescriptor, typeFlags, 36);
LOGPI_AT(ModuleDescriptor, reserved40, 40);
LOGPI_AT(ModuleDescriptor, coreOwned44, 44);
LOGPI_WIDTH(ModuleDescriptor, coreOwned44, 8);
LOGPI_AT(ModuleDescriptor, flags52, 52);
LOGPI_WIDTH(ModuleDescriptor, flags52, 6);
LOGPI_AT(ModuleDescriptor, coreOwned58, 58);
LOGPI_AT(ModuleDescriptor, status, 60);
LOGPI_WIDTH(ModuleDescriptor, status, 4);
LOGPI_CHECK(sizeof(ModuleDescriptor) == 64, "ModuleDescriptor is 64 bytes");

LOGPI_AT(CallResult, statusA, 8);
LOGPI_AT(CallResult, statusB, 12);
LOGPI_AT(CallResult, statusC, 16);
LOGPI_AT(CallResult, count, 20);
LOGPI_CHECK(sizeof(CallResult) == 24, "CallResult is 24 bytes");

LOGPI_AT(ControlRequest, kind, 8);
LOGPI_AT(ControlRequest, length, 20);
LOGPI_AT(ControlRequest, text, 24);
LOGPI_WIDTH(ControlRequest, text, 4);
LOGPI_CHECK(sizeof(ControlRequest) == 28, "ControlRequest is 28 bytes");

LOGPI_AT(LogRequest, readFlag, 12);
LOGPI_WIDTH(LogRequest, readFlag, 1);
LOGPI_AT(LogRequest, length, 16);
LOGPI_AT(LogRequest, text, 20);
LOGPI_WIDTH(LogRequest, text, 4);
LOGPI_AT(LogRequest, moduleId, 24);
LOGPI_AT(LogRequest, typeFlags, 36);
LOGPI_CHECK(sizeof(LogRequest) == 40, "LogRequest is 40 bytes");

LOGPI_AT(CoreMessage, size, 0);
LOGPI_AT(CoreMessage, version, 4);
LOGPI_AT(CoreMessage, length, 8);
LOGPI_AT(CoreMessage, text, 12);
LOGPI_WIDTH(CoreMessage, text, 4);
LOGPI_AT(CoreMessage, sourceId, 16);
LOGPI_AT(CoreMessage, destinationId, 20);
LOGPI_AT(CoreMessage, messageClass, 24);
LOGPI_AT(CoreMessage, typeFlags, 28);
LOGPI_AT(CoreMessage, reserved32, 32);
LOGPI_WIDTH(CoreMessage, reserved32, 152);
LOGPI_CHECK(sizeof(CoreMessage) == 184, "CoreMessage is 184 bytes");

LOGPI_AT(CoreReply, status, 8);
LOGPI_CHECK(sizeof(CoreReply) == 12, "CoreReply is 12 bytes");

#undef LOGPI_WIDTH
#undef LOGPI_AT
#undef LOGPI_CHECK
#endif /* 32-bit target */

#endif /* LOGPI_LOGPI_H */
