/*
 * Plays the core's side of the plug-in interface: it builds the records, calls the entry points
 * and keeps the outcome of the latest call in result_. Load hands over the recorder's callback,
 * through which the plug-in's messages come back. The plain calls renew result_ first, while
 * CallWrite, CallRead and CallControl pass on the caller's own records, so that a test can shape
 * them freely.
 */
#include "host/core/reference_core.h"

#include <cstring>

namespace logpi::host {
namespace {

// Marks the words a core owns, so that a test sees whether the plug-in kept off them.
constexpr uint32_t kCoreMark = 0xC0DEC0DE;

}  // namespace

CallResult ReferenceCore::FreshResult() {
    CallResult result;
    // Clears padding as well as fields, so the whole record starts from known bytes.
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    result.version = 1;
    result.statusA = result.statusB = result.statusC = static_cast<int32_t>(kCoreMark);
    result.count = kCoreMark;
    return result;
}

// The request borrows the text, which must outlive the call. Only the length bounds it, as a
// string_view need not end in a zero byte.
LogRequest ReferenceCore::MakeLogRequest(bool read, uint32_t senderId, uint32_t typeFlags,
                                         std::string_view text) {
    LogRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.version = 1;
    request.readFlag = read ? 1 : 0;
    request.length = static_cast<uint32_t>(text.size());
    request.text = text.data();
    request.moduleId = senderId;
    request.typeFlags = typeFlags;
    return request;
}

int32_t ReferenceCore::Load() {
    // Lives only for the duration of the load call.
    CoreRecord core;
    std::memset(&core, 0, sizeof core);
    core.size = sizeof core;
    core.version = 1;
    core.callback = &CoreRecorder::Callback;
    // The fill makes fields the plug-in leaves alone recognisable; size and version are set after
    // it, or the fill would overwrite them.
    std::memset(&descriptor_, 0xA5, sizeof descriptor_);
    descriptor_.size = sizeof descriptor_;
    descriptor_.version = 1;
    return plugin_.load(&core, &descriptor_);
}

int32_t ReferenceCore::Unload() {
    // Renewed before the call, so words the plug-in does not write show the mark and not an
    // earlier result.
    result_ = FreshResult();
    return plugin_.unload(nullptr, &result_);
}

int32_t ReferenceCore::Open() {
    result_ = FreshResult();
    return plugin_.open(nullptr, &result_);
}

int32_t ReferenceCore::Close() {
    result_ = FreshResult();
    return plugin_.close(nullptr, &result_);
}

int32_t ReferenceCore::Seek() {
    result_ = FreshResult();
    return plugin_.seek(nullptr, &result_);
}

int32_t ReferenceCore::Write(uint32_t senderId, uint32_t typeFlags, std::string_view text) {
    LogRequest request = MakeLogRequest(false, senderId, typeFlags, text);
    result_ = FreshResult();
    return CallWrite(&request, &result_);
}

int32_t ReferenceCore::Read(uint32_t senderId, std::string_view text) {
    // Searches always go out with the XML type, unlike Write, where the caller picks the type
    // word.
    LogRequest request = MakeLogRequest(true, senderId, LOGPI_TYPE_XML, text);
    result_ = FreshResult();
    return CallRead(&request, &result_);
}

// Borrows the text just as MakeLogRequest does; the kind is passed on unchecked.
ControlRequest ReferenceCore::MakeControlRequest(std::string_view text, uint32_t kind) {
    ControlRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = sizeof request;
    request.version = 1;
    request.kind = kind;
    request.length = static_cast<uint32_t>(text.size());
    request.text = text.data();
    return request;
}

int32_t ReferenceCore::Control(std::string_view text, uint32_t kind) {
    ControlRequest request = MakeControlRequest(text, kind);
    result_ = FreshResult();
    return CallControl(&request, &result_);
}

// Leaves result_ alone unless the caller passes it, as Write does.
int32_t ReferenceCore::CallWrite(LogRequest* request, CallResult* result) {
    return plugin_.write(request, result);
}

int32_t ReferenceCore::CallRead(LogRequest* request, CallResult* result) {
    return plugin_.read(request, result);
}

int32_t ReferenceCore::CallControl(ControlRequest* request, CallResult* result) {
    return plugin_.ioctl(request, result);
}

}  // namespace logpi::host
