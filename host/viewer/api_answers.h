// What every route of the viewer's API answers with: JSON bodies, errors that
// name their parameter, handlers that turn any fault into an answer, and
// bodies made as they are sent. Included by the API's route files only.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/reader/log_reader.h"
#include "host/viewer/answer_compression.h"
#include "host/viewer/request_control.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {

using Json = nlohmann::ordered_json;

// As sent: bytes that are no UTF-8 become U+FFFD rather than a fault.
std::string JsonText(const Json& json);

// {"error": message, "parameter": parameter or null}, as every refusal says it.
std::string ErrorJson(const std::string& message, const std::string& parameter = {});

void SendJson(httplib::Response& response, int status, const Json& json);
void SendError(httplib::Response& response, int status, const std::string& message,
               const std::string& parameter = {});

// Refused with 404: the entry a context or permalink names is not there.
struct NoSuchEntry : ParameterError {
    using ParameterError::ParameterError;
};

// Runs a handler, turning a bad parameter into a 400 that names it and any
// other fault into a 500, so that no request takes the server down. A
// `slotted` handler waits for a work slot first; one that is not waits
// behind no reading, or takes its slots itself.
template <typename Handler>
httplib::Server::Handler GuardedHandler(Handler handler, bool slotted = true) {
    return [handler, slotted](const httplib::Request& request, httplib::Response& response) {
        RequestControl* control = CurrentRequest();
        try {
            if (!slotted) {
                handler(request, response);
            } else if (const WorkSlot slot(control); slot.taken()) {
                handler(request, response);
            }
        } catch (const NoSuchEntry& error) {
            SendError(response, 404, error.what(), error.parameter);
        } catch (const ParameterError& error) {
            SendError(response, 400, error.what(), error.parameter);
        } catch (const std::exception& error) {
            SendError(response, 500, error.what());
        }
        // A reading cut short answers nothing rather than part of the truth.
        if (control != nullptr) {
            control->PauseWork();
            if (control->cancelled()) {
                // A body made as it is sent would go out in place of the error.
                response.content_provider_ = nullptr;
                response.is_chunked_content_provider_ = false;
                response.headers.erase("Content-Disposition");
                SendError(response, 503, control->why());
            }
        }
        CompressAnswer(request, response);
    };
}

// A response body made as it is sent. The status has gone out by then, so a
// fault can only end the connection, which tells the client the body is cut.
template <typename Step>
auto StreamedBody(Step step) {
    return [step](size_t, httplib::DataSink& sink) {
        try {
            return step(sink);
        } catch (const std::exception&) {
            return false;
        }
    };
}

// What of the folders cannot be read: named in every answer, for the page's banner.
Json FolderErrors(const std::vector<reader::FolderSpec>& folders);

}  // namespace logpi::viewer
