// The compression of an answer made whole: gzip at its fastest level where
// the client takes gzip, and none for a body too small to gain from it.
// Bodies made as they are sent are left to the HTTP library.
#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace logpi::viewer {

// At the end of a route, before the library would compress the answer,
// which it then leaves as it is.
void CompressAnswer(const httplib::Request& request, httplib::Response& response);

}  // namespace logpi::viewer
