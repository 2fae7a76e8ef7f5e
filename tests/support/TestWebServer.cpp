/*
 * Runs an httplib server on loopback whose one catch-all GET handler looks the path up in a map
 * that tests may change at any time. Each set function stores a closure in that map; dispatch
 * records the request, copies the closure out under the mutex and runs it unlocked. The
 * heap-allocated State holds all that the test's thread and the server's threads share. Closures
 * that hold an answer back wait on its stop condition, so the destructor must raise the stop flag
 * before it stops and joins the server. The last part keeps a port occupied with a socket that
 * never listens.
 */
#include "support/TestWebServer.h"

#include <httplib.h>  // on Windows also the sockets, started

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace support {

namespace {

constexpr const char* kHost = "127.0.0.1";
// Answered by the server itself, never counted: the constructor's proof that the server accepts.
constexpr const char* kReadyPath = "/.test-web-server/ready";
constexpr size_t kChunkBytes = 64 * 1024;

QString loopbackUrl(int port, const std::string& path) {
    return u"http://127.0.0.1:"_s + QString::number(port) + QString::fromStdString(path);
}

void answer(httplib::Response& res, const Page& page) {
    res.status = page.status;
    res.set_content(page.body.toStdString(), page.contentType);
}

}  // namespace

// Closures keep a raw pointer to this object. It stays valid because the destructor joins the
// server's thread before the State goes away.
struct TestWebServer::State {
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Waits for `delay`, or less when the server stops.
    void pause(std::chrono::milliseconds delay) {
        // The predicate ignores spurious wake-ups and makes the wait return at once if the stop
        // came first. The lock is released while waiting, so other requests go on being
        // dispatched.
        std::unique_lock lock(mutex);
        stopped.wait_for(lock, delay, [this] { return stopping; });
    }
    void waitForStop() {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [this] { return stopping; });
    }
    // A handler that dispatch has already copied out finishes with its old captures; the new one
    // answers from the next lookup on.
    void setRoute(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex);
        routes[path] = std::move(handler);
    }

    void dispatch(const httplib::Request& req, httplib::Response& res) {
        if (req.path == kReadyPath) {
            res.status = 204;
            return;
        }
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Counted and recorded in the same locked step, so a reader that sees the new count
            // also finds this request, or a later one, as the last.
            ++requests;
            last = {req.path, {}, req.body};
            for (const auto& [name, value] : req.headers)
                last.headers += name + ": " + value + "\n";
            // An exact match: "/page" does not find a route set for "/page/". The handler is
            // copied, so replacing the route meanwhile cannot destroy the one about to run.
            if (const auto it = routes.find(req.path); it != routes.end()) handler = it->second;
        }
        // Notified before the handler runs, so waitForRequests also sees requests whose answers
        // are held back until the stop.
        arrived.notify_all();
        // Called outside the lock: a handler may wait for the server to stop.
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    }

    httplib::Server server;
    int port = 0;
    // This and the port are written only in the constructor, so they are read without the lock.
    bool listening = false;

    // Guards the stop flag, the routes, the request count and the last request.
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    int requests = 0;
    std::condition_variable arrived;
    ReceivedRequest last;

    // Declared last and so destroyed first: the thread is joined before the members it uses are
    // gone.
    std::jthread thread;
};

// Failure does not throw: without a port the object still exists, with port 0 and listening()
// false.
TestWebServer::TestWebServer(int port) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // SO_REUSEADDR only: httplib's default SO_REUSEPORT would let this server bind a port that
    // another server of the same user listens on, and the two would share its requests. On
    // Windows, where SO_REUSEADDR itself allows that, the port is taken for this server alone.
    s.server.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        const BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
#else
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    s.server.Get(
        ".*", [&s](const httplib::Request& req, httplib::Response& res) { s.dispatch(req, res); });
    // A failed bind returns a negative number, which max turns into 0, the value that means no
    // port.
    if (port == 0)
        s.port = std::max(s.server.bind_to_any_port(kHost), 0);
    else if (s.server.bind_to_port(kHost, port))
        s.port = port;
    // No thread has been started here, so the destructor finds nothing to join and skips the stop
    // as well.
    if (s.port == 0) return;
    s.thread = std::jthread([&s] { s.server.listen_after_bind(); });
    // stop() does nothing until the accepting loop runs, and the join would then wait forever.
    // An answer proves that the loop runs; until then the request waits in the listen queue.
    httplib::Client probe(kHost, s.port);
    probe.set_connection_timeout(10s);
    probe.set_read_timeout(60s);
    const httplib::Result ready = probe.Get(kReadyPath);
    // The result is empty when no answer came, so it is tested before its status is read.
    s.listening = ready && ready->status == 204;
}

TestWebServer::~TestWebServer() {
    State& s = *state_;
    {
        // The flag is set under the mutex. Otherwise a waiter that had just checked it could fall
        // asleep after the notification and miss it.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.stopped.notify_all();
    // Joining waits for the handlers, which no longer wait.
    if (s.thread.joinable()) {
        s.server.stop();
        s.thread.join();
    }
}

bool TestWebServer::listening() const {
    return state_->listening;
}

int TestWebServer::port() const {
    return state_->port;
}

QString TestWebServer::url(const std::string& path) const {
    return loopbackUrl(state_->port, path);
}

void TestWebServer::setPage(const std::string& path, Page page) {
    state_->setRoute(path, [page = std::move(page)](const httplib::Request&,
                                                    httplib::Response& res) { answer(res, page); });
}

void TestWebServer::setRedirect(const std::string& path, const std::string& location) {
    state_->setRoute(path, [location](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(location);
    });
}

void TestWebServer::setDelayedPage(const std::string& path, Page page,
                                   std::chrono::milliseconds delay) {
    // A raw pointer is enough: the State owns the routes, and with them this closure.
    State* s = state_.get();
    state_->setRoute(
        path, [s, page = std::move(page), delay](const httplib::Request&, httplib::Response& res) {
            // A stop shortens only the pause; the whole page is still handed over afterwards.
            s->pause(delay);
            answer(res, page);
        });
}

void TestWebServer::setTricklingPage(const std::string& path, QByteArray head, QByteArray rest,
                                     std::chrono::milliseconds interval) {
    State* s = state_.get();
    state_->setRoute(path, [s, head, rest, interval](const httplib::Request&,
                                                     httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/html", [s, head, rest, interval](size_t offset, httplib::DataSink& sink) {
                // httplib calls the provider again and again with the count of bytes sent so far.
                // With a head of 6 bytes and a rest of 100, offset 0 sends the head, offsets 6 to
                // 105 send one byte each, and the call that reaches 106 ends the answer.
                const qsizetype total = head.size() + rest.size();
                auto sent = static_cast<qsizetype>(offset);
                if (sent < head.size()) {
                    sink.write(head.constData() + sent, static_cast<size_t>(head.size() - sent));
                    sent = head.size();
                } else if (sent < total) {
                    s->pause(interval);
                    sink.write(rest.constData() + (sent - head.size()), 1);
                    ++sent;
                }
                // Tested in the same call as the last write, so an empty rest ends right after the
                // head, without a pause.
                if (sent >= total) sink.done();
                return true;
            });
    });
}

void TestWebServer::setChunkedPage(const std::string& path, QByteArray head, qsizetype size) {
    state_->setRoute(path, [head, size](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/html", [head, size](size_t offset, httplib::DataSink& sink) {
                const auto sent = static_cast<qsizetype>(offset);
                // Chunks are never trimmed to fit. With a head of 6 bytes and a size of 100000,
                // the totals are 6, 65542 and 131078, where it ends. A head longer than the size
                // still goes out whole.
                const std::string chunk = sent < head.size() ? head.mid(sent).toStdString()
                                                             : std::string(kChunkBytes, 'x');
                sink.write(chunk.data(), chunk.size());
                if (sent + static_cast<qsizetype>(chunk.size()) >= size) sink.done();
                return true;
            });
    });
}

void TestWebServer::setStallingPage(const std::string& path, QByteArray head, qsizetype length) {
    State* s = state_.get();
    state_->setRoute(path, [s, head, length](const httplib::Request&, httplib::Response& res) {
        // The length must exceed the head; otherwise the answer is complete after the head and
        // nothing stalls.
        res.set_content_provider(static_cast<size_t>(length), "text/html",
                                 [s, head](size_t offset, size_t, httplib::DataSink& sink) {
                                     const auto sent = static_cast<qsizetype>(offset);
                                     if (sent < head.size()) {
                                         sink.write(head.constData() + sent,
                                                    static_cast<size_t>(head.size() - sent));
                                         return true;
                                     }
                                     s->waitForStop();
                                     // Returning false makes httplib give up the answer, so the
                                     // client sees the connection end before the announced length.
                                     return false;
                                 });
    });
}

void TestWebServer::setSilent(const std::string& path) {
    State* s = state_.get();
    // The response is left untouched, so after the stop the client gets an empty answer, not a
    // dropped connection.
    state_->setRoute(path, [s](const httplib::Request&, httplib::Response&) { s->waitForStop(); });
}

int TestWebServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool TestWebServer::waitForRequests(int count, std::chrono::milliseconds limit) const {
    // The count runs from the server's start, not from this call, so requests that came earlier
    // satisfy it at once.
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, limit, [&] { return state_->requests >= count; });
}

ReceivedRequest TestWebServer::lastRequest() const {
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

PortWithoutServer::PortWithoutServer() {
#ifdef _WIN32
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The Windows socket type is unsigned; mapping its invalid value to -1 lets one test for
    // negative values serve both platforms.
    fd_ = fd == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(fd);
#else
    // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
    // port longer than this object does.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Evaluated left to right, so nothing is bound without a socket. After a failure the port
    // stays 0, and the destructor still closes a socket that was opened.
    if (fd_ < 0 ||
        ::bind(static_cast<socket_t>(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        ::getsockname(static_cast<socket_t>(fd_), reinterpret_cast<sockaddr*>(&address), &length) !=
            0)
        return;
    port_ = ntohs(address.sin_port);
}

PortWithoutServer::~PortWithoutServer() {
#ifdef _WIN32
    if (fd_ >= 0) ::closesocket(static_cast<socket_t>(fd_));
#else
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
#endif
}

QString PortWithoutServer::url(const std::string& path) const {
    return loopbackUrl(port_, path);
}

}  // namespace support
