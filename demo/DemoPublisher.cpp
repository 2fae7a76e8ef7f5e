// Serves the bundled demo page of the publisher until it is ended, as Python's web server does for
// scripts/run: the page at /lapimervan/ (and /lapimervan/index.html) as text/html without a
// charset, /lapimervan moved there.
#include <httplib.h>

#include <cstddef>
#include <cstdio>

extern const char kDemoPage[];
extern const std::size_t kDemoPageSize;

int main() {
    httplib::Server server;
    // The port for this server alone: httplib's default SO_REUSEPORT (and SO_REUSEADDR on Windows)
    // would let it bind a port that another server listens on.
    server.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        const BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
#else
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    const auto page = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kDemoPage, kDemoPageSize, "text/html");
    };
    server.Get("/lapimervan/", page);
    server.Get("/lapimervan/index.html", page);
    server.Get("/lapimervan", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/lapimervan/", 301);
    });
    if (!server.bind_to_port(LAPIMERVAN_DEMO_HOST, LAPIMERVAN_DEMO_PORT)) {
        std::fprintf(stderr,
                     "lapimervan-demo-publisher: cannot listen on %s:%d (is it running already?)\n",
                     LAPIMERVAN_DEMO_HOST, LAPIMERVAN_DEMO_PORT);
        return 1;
    }
    std::printf("lapimervan-demo-publisher: serving http://%s:%d/lapimervan/\n",
                LAPIMERVAN_DEMO_HOST, LAPIMERVAN_DEMO_PORT);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
