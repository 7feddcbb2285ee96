/* A core in C, built against an installed logpi: the header through the
 * package, the plug-in from the path the package names. Runs one session in
 * the folder given as its argument and fails unless the message it wrote is
 * found by the search. */
#include <dlfcn.h>
#include <logpi/logpi.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* ID 524288 is 0x80000, the plug-in's own module id; a search naming another ID gets no answer.
   End is the largest 32-bit int, because the bounds are read as ints. */
#define SEARCH_REQUEST \
    "<Tuka Type=\"0\" Start=\"0\" End=\"2147483647\"><Logs ID=\"524288\" Level=\"0\"/></Tuka>"

/* Receive repeats this text inside its search pattern, so both must change together. */
static const char kMessage[] = "installed and found";
static int results;
static int found;

/* Counts the result documents and looks for the message in them. The outcome goes into file-level
   variables because the callback gets no pointer of the caller's own. */
static int32_t Receive(struct CoreMessage* message, struct CoreReply* reply) {
    (void)reply;
    if (message->messageClass == LOGPI_CLASS_SEARCH_RESULT) {
        ++results;
        /* The enclosing angle brackets demand that the message be the whole text of an element,
           not part of a longer one. */
        if (strstr(message->text, ">installed and found<") != NULL) found = 1;
    }
    return 0;
}

/* Returns 1 so that main can report and leave in one statement. */
static int Fail(const char* what, int32_t status) {
    fprintf(stderr, "consumer: %s failed: %d\n", what, (int)status);
    return 1;
}

/* Each call gets a newly cleared result, so a status left by an earlier call cannot be taken for
   its own. */
static CallResult Fresh(void) {
    CallResult result;
    memset(&result, 0, sizeof result);
    result.size = sizeof result;
    result.version = 1;
    return result;
}

/* The request borrows text, which must outlive the call it is used in. The length leaves out the
   terminating zero. */
static LogRequest Request(int read, uint32_t typeFlags, const char* text) {
    LogRequest request;
    memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.version = 1;
    request.readFlag = (uint8_t)read;
    request.length = (uint32_t)strlen(text);
    request.text = text;
    request.moduleId = 0x30000u;
    request.typeFlags = typeFlags;
    return request;
}

/* dlsym returns an object pointer; ISO C allows no direct cast to a function pointer. */
#define RESOLVE(handle, name, into)                                              \
    do {                                                                         \
        void* symbol = dlsym(handle, name);                                      \
        if (symbol == NULL) {                                                    \
            fprintf(stderr, "consumer: %s lacks %s\n", LOGPI_PLUGIN_FILE, name); \
            return 1;                                                            \
        }                                                                        \
        memcpy(&(into), &symbol, sizeof(into));                                  \
    } while (0)

int main(int argc, char** argv) {
    void* handle;
    LoadFunction load;
    RecordFunction unload, open, close;
    LogRequestFunction read, write;
    CoreRecord core;
    ModuleDescriptor descriptor;
    CallResult result;
    LogRequest request;

    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: consumer WORKING_DIRECTORY\n");
        return 2;
    }
    /* RTLD_NOW binds every symbol at once, so an unresolved one fails here and not in the middle
       of the session. */
    handle = dlopen(LOGPI_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    RESOLVE(handle, "Load", load);
    RESOLVE(handle, "Unload", unload);
    RESOLVE(handle, "Open", open);
    RESOLVE(handle, "Close", close);
    RESOLVE(handle, "Read", read);
    RESOLVE(handle, "Write", write);

    /* The record stays in scope until after Unload, so it outlasts the plug-in's use of it. */
    memset(&core, 0, sizeof core);
    core.size = sizeof core;
    core.version = 1;
    core.callback = Receive;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.size = sizeof descriptor;
    descriptor.version = 1;
    load(&core, &descriptor);
    if (descriptor.status != LOGPI_OK) return Fail("Load", descriptor.status);
    if (descriptor.moduleId != LOGPI_MODULE_ID) return Fail("Load's module id", 0);

    result = Fresh();
    open(NULL, &result);
    /* The field that carries the outcome depends on the call: statusB for Open, statusC for Write
       and Read, statusA for Close and Unload. */
    if (result.statusB != LOGPI_OK) return Fail("Open", result.statusB);

    request = Request(0, LOGPI_TYPE_TEXT, kMessage);
    result = Fresh();
    write(&request, &result);
    if (result.statusC != LOGPI_OK) return Fail("Write", result.statusC);

    /* The search has to come before Close, since a read is refused while no day file is open. */
    request = Request(1, LOGPI_TYPE_XML, SEARCH_REQUEST);
    result = Fresh();
    read(&request, &result);
    if (result.statusC != LOGPI_OK) return Fail("Read", result.statusC);

    result = Fresh();
    close(NULL, &result);
    if (result.statusA != LOGPI_OK) return Fail("Close", result.statusA);
    result = Fresh();
    unload(NULL, &result);
    if (result.statusA != LOGPI_OK) return Fail("Unload", result.statusA);
    /* The resolved function pointers are dead from here on. */
    dlclose(handle);

    /* LOGPI_OK from Read does not prove a match, because it is also returned when nothing was
       sent. Only the flag set by Receive decides. */
    if (!found) {
        fprintf(stderr, "consumer: the search did not find '%s' in %d documents\n", kMessage,
                results);
        return 1;
    }
    printf("consumer: %s: Load Open Write Read Close Unload passed, '%s' found in %d documents\n",
           LOGPI_PLUGIN_FILE, kMessage, results);
    return 0;
}
