// The HTTP library's server inside the viewer's: it listens and hands each
// socket to the connection loop, which feeds it one judged request at a
// time. Included by the server's own files only.
#pragma once

#include <httplib.h>

#include "host/viewer/viewer_server.h"

namespace logpi::viewer {

class ViewerServer::HttpLibraryServer : public httplib::Server {
  public:
    // `owner` must outlive the library's server.
    explicit HttpLibraryServer(ViewerServer& owner) : owner_(owner) {}

    // One request already judged; false when the connection is to end.
    bool AnswerJudged(httplib::Stream& stream, bool closeAfter) {
        bool closed = false;
        const bool answered = process_request(stream, closeAfter, closed, nullptr);
        return answered && !closed && !closeAfter;
    }

    int listening() const { return svr_sock_; }

  private:
    bool process_and_close_socket(socket_t sock) override {
        owner_.ServeSocket(sock);
        return true;
    }

    ViewerServer& owner_;
};

}  // namespace logpi::viewer
