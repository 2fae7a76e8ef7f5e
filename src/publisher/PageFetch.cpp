#include "publisher/PageFetch.h"

#include "platform/TextEncoding.h"

#include <QList>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace publisher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How each phase of the request is bounded. curl offers only one time-out for resolution and
// connection together, and only a one-second low-speed bound, so the transfer is driven here and
// its callbacks move it from phase to phase, each with its own deadline:
// - resolution: from the start until curl opens a socket to the resolved address (the socket
//   option callback), at most `resolve`;
// - connection: from then until the connection is established (the pre-request callback), at most
//   `connect`; CURLOPT_CONNECTTIMEOUT_MS = resolve + connect bounds both inside curl as well;
// - sending: from then until the request has been written out (the debug callback sees the
//   request header go out), at most `send`;
// - receiving: from then on, at most `receive` between two received bytes (header or body).
// A redirect re-enters the phases at the events it raises: a new connection at its socket, a
// reused one at its pre-request callback; the new name's resolution counts as a receive pause.
enum class Phase { Resolve, Connect, Send, Receive };

struct Transfer {
    explicit Transfer(const FetchTimeouts& t) : timeouts(t) { enter(Phase::Resolve); }

    void enter(Phase p) {
        phase = p;
        milliseconds limit{};
        switch (p) {
            case Phase::Resolve:
                limit = timeouts.resolve;
                break;
            case Phase::Connect:
                limit = timeouts.connect;
                break;
            case Phase::Send:
                limit = timeouts.send;
                break;
            case Phase::Receive:
                limit = timeouts.receive;
                break;
        }
        deadline = Clock::now() + limit;
    }

    FetchTimeouts timeouts;
    Phase phase = Phase::Resolve;
    Clock::time_point deadline;
    QByteArray body;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    // curl's own size limit does not stop an answer of unknown length; this does.
    if (len > static_cast<size_t>(kMaxPageBytes - t->body.size())) return 0;
    try {
        t->body.append(data, static_cast<qsizetype>(len));
    } catch (...) {
        return 0;  // no exception may cross curl
    }
    t->enter(Phase::Receive);
    return len;
}

size_t onHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->enter(Phase::Receive);
    return size * count;
}

int onSocket(void* user, curl_socket_t, curlsocktype) {
    auto* t = static_cast<Transfer*>(user);
    // A second socket of the same connection attempt (the other address family) keeps the
    // running connection deadline.
    if (t->phase == Phase::Resolve || t->phase == Phase::Receive) t->enter(Phase::Connect);
    return CURL_SOCKOPT_OK;
}

int onConnected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->enter(Phase::Send);
    return CURL_PREREQFUNC_OK;
}

int onDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Transfer*>(user)->enter(Phase::Receive);
    return 0;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The body of a completed transfer (any status), or nothing when the request failed or gave up.
struct Response {
    QByteArray body;
    QByteArray contentType;
};

std::optional<Response> perform(CURL* easy, Transfer& t, Clock::time_point wholeDeadline,
                                const std::function<bool()>& serve) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return std::nullopt;

    std::optional<CURLcode> result;
    auto nextServe = Clock::now() + kServeInterval;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
        if (result || running == 0) break;
        auto now = Clock::now();
        if (serve && now >= nextServe) {
            if (!serve()) break;  // abandoned by the caller
            now = Clock::now();
            nextServe = now + kServeInterval;
        }
        // The running phase timed out, or the whole fetch took too long (a server that sends one
        // byte just before each receive time-out would otherwise hold it for ever).
        const auto deadline = std::min(t.deadline, wholeDeadline);
        if (now >= deadline) break;
        auto wake = deadline;
        if (serve) wake = std::min(wake, nextServe);
        const auto left = std::chrono::ceil<milliseconds>(wake - now).count();
        // curl wakes earlier for its own timers and for socket activity.
        curl_multi_poll(multi.get(), nullptr, 0,
                        static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    if (result != CURLE_OK) return std::nullopt;

    Response r;
    r.body = std::move(t.body);
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    return r;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
    // A refused option leaves curl's default; the request then fails or succeeds on its own.
    curl_easy_setopt(easy, option, value);
}

// The declared charset of a Content-Type value, or empty.
QByteArray declaredCharset(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

bool isCharsetName(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 40) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    });
}

}  // namespace

QString decodeShiftJis(const QByteArray& bytes) {
    static const platform::TextEncoding cp932("CP932");
    return cp932.decode(bytes);
}

QString decodeClientText(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = declaredCharset(contentType).toUpper();
    if (charset.isEmpty() || charset == "UTF-8" || charset == "UTF8")
        return QString::fromUtf8(body);
    // Web clients read every Shift-JIS label as code page 932.
    if (charset == "SHIFT_JIS" || charset == "SHIFT-JIS" || charset == "SJIS" ||
        charset == "X-SJIS" || charset == "MS_KANJI" || charset == "WINDOWS-31J" ||
        charset == "CP932" || charset == "WINDOWS-932")
        return decodeShiftJis(body);
    if (!isCharsetName(charset)) return {};
    try {
        return platform::TextEncoding(charset.toStdString()).decode(body);
    } catch (const std::runtime_error&) {
        return {};  // a charset the client does not know: it has no text
    }
}

QString chooseText(const QString& clientText, const QByteArray& body) {
    if (!clientText.isEmpty() && clientText.contains(u"???")) return clientText;
    QString decoded = decodeShiftJis(body);
    if (clientText.isEmpty() || !decoded.isEmpty()) return decoded;
    return clientText;
}

bool isVendorPage(const QString& text) {
    return text.contains(u"<BODY>");
}

const char* redirectProtocolsFor(const QString& url) {
    return url.startsWith(u"https:", Qt::CaseInsensitive) ? "https" : "http,https";
}

std::chrono::milliseconds wholeFetchDeadline(const FetchTimeouts& timeouts) {
    return timeouts.resolve + timeouts.connect + timeouts.send + timeouts.receive;
}

QString FetchPageText(const QString& url, const FetchTimeouts& timeouts,
                      const std::function<void()>& yield, const std::function<bool()>& serve) {
    initCurlOnce();
    std::optional<Response> response;
    {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (yield) yield();
        if (easy) {
            Transfer t(timeouts);
            CURL* e = easy.get();
            const QByteArray address = url.toUtf8();
            set(e, CURLOPT_URL, address.constData());
            set(e, CURLOPT_HTTPGET, 1L);
            set(e, CURLOPT_NOSIGNAL, 1L);
            // Names are resolved on a thread; without this, giving up during a resolution would
            // wait for the lookup to end.
            set(e, CURLOPT_QUICK_EXIT, 1L);
            set(e, CURLOPT_PROXY, "");  // always straight to the publisher's server
            set(e, CURLOPT_PROTOCOLS_STR, "http,https");
            set(e, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocolsFor(url));
            set(e, CURLOPT_FOLLOWLOCATION, 1L);
            set(e, CURLOPT_MAXREDIRS, kMaxRedirects);
            set(e, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>((timeouts.resolve + timeouts.connect).count()));
            set(e, CURLOPT_WRITEFUNCTION, onBody);
            set(e, CURLOPT_WRITEDATA, &t);
            set(e, CURLOPT_HEADERFUNCTION, onHeader);
            set(e, CURLOPT_HEADERDATA, &t);
            set(e, CURLOPT_SOCKOPTFUNCTION, onSocket);
            set(e, CURLOPT_SOCKOPTDATA, &t);
            set(e, CURLOPT_PREREQFUNCTION, onConnected);
            set(e, CURLOPT_PREREQDATA, &t);
            // The debug callback is called only in verbose mode; it prints nothing.
            set(e, CURLOPT_DEBUGFUNCTION, onDebug);
            set(e, CURLOPT_DEBUGDATA, &t);
            set(e, CURLOPT_VERBOSE, 1L);
            if (yield) yield();
            t.enter(Phase::Resolve);  // the clock starts with the request
            response = perform(e, t, Clock::now() + wholeFetchDeadline(timeouts), serve);
        } else if (yield) {
            yield();
        }
    }
    QString text;
    if (response)
        text = chooseText(decodeClientText(response->body, response->contentType), response->body);
    return isVendorPage(text) ? text : QString();
}

}  // namespace publisher
