#pragma once

// The web server of the tests, on 127.0.0.1 and on threads of its own, and a port where nothing
// listens.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace support {

// One answer: the bytes as they go out, the Content-Type value (which declares the charset, if
// any) and the status.
struct Page {
    QByteArray body;
    std::string contentType = "text/html";
    int status = 200;
};

// What came with a request: its path, its headers as "Name: value" lines, its body.
struct ReceivedRequest {
    std::string path;
    std::string headers;
    std::string body;
};

// Serves GET requests by exact path; a path without a route gets 404 with an empty body. Routes
// may be set or replaced at any time, also while requests come in. The constructor returns once
// the server answers; the destructor first lets every held or trickling answer finish at once,
// then stops the server and joins its threads.
class TestWebServer {
public:
    // Port 0: any free port. A chosen port is taken only when no other socket holds it
    // (listening() tells), so a server that another process runs there is never shared.
    explicit TestWebServer(int port = 0);
    ~TestWebServer();
    TestWebServer(const TestWebServer&) = delete;
    TestWebServer& operator=(const TestWebServer&) = delete;

    bool listening() const;
    int port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    QString url(const std::string& path) const;

    void setPage(const std::string& path, Page page);
    // 302 to `location`.
    void setRedirect(const std::string& path, const std::string& location);
    // The page after a pause, cut short when the server stops.
    void setDelayedPage(const std::string& path, Page page, std::chrono::milliseconds delay);
    // Chunked, without a length: `head` at once, then `rest` one byte at a time, each after a
    // pause of `interval`. Once the server stops there are no more pauses, and the answer may end
    // short.
    void setTricklingPage(const std::string& path, QByteArray head, QByteArray rest,
                          std::chrono::milliseconds interval);
    // Chunked, without a length: `head`, then 64 KiB chunks of 'x' until at least `size` bytes.
    void setChunkedPage(const std::string& path, QByteArray head, qsizetype size);
    // Announces `length` bytes, sends `head` and then nothing more until the server stops, when
    // the connection is dropped.
    void setStallingPage(const std::string& path, QByteArray head, qsizetype length);
    // Takes the request and never answers it until the server stops.
    void setSilent(const std::string& path);

    // Requests that reached a route or found none.
    int requests() const;
    // Waits until `count` requests have come or `limit` has passed; true when they came.
    bool waitForRequests(int count, std::chrono::milliseconds limit) const;
    ReceivedRequest lastRequest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port of 127.0.0.1 held bound but not listening, so that connecting is refused and no other
// program takes the port meanwhile.
class PortWithoutServer {
public:
    PortWithoutServer();
    ~PortWithoutServer();
    PortWithoutServer(const PortWithoutServer&) = delete;
    PortWithoutServer& operator=(const PortWithoutServer&) = delete;

    // 0 when no port could be had.
    int port() const { return port_; }
    QString url(const std::string& path) const;

private:
    std::intptr_t fd_ = -1;  // the socket
    int port_ = 0;
};

}  // namespace support
