#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace publisher {

// Each phase of the request gives up after its own time-out.
struct FetchTimeouts {
    std::chrono::milliseconds resolve{20000};  // name resolution
    std::chrono::milliseconds connect{20000};  // connection
    std::chrono::milliseconds send{20000};     // sending the request, without progress
    std::chrono::milliseconds receive{
        20000};  // waiting for and receiving the answer, without progress
};

// A longer answer counts as a failed fetch.
inline constexpr qsizetype kMaxPageBytes = 4 * 1024 * 1024;
// At most this many redirects are followed, to http or https only.
inline constexpr long kMaxRedirects = 5;

// The schemes a redirect may lead to, as curl names them: a page asked for over https never
// continues over http.
const char* redirectProtocolsFor(const QString& url);

// The whole fetch ends at the latest when the four time-outs together have passed since its
// start, however the phases went.
std::chrono::milliseconds wholeFetchDeadline(const FetchTimeouts& timeouts);

// While the transfer waits, `serve` runs at least this often.
inline constexpr std::chrono::milliseconds kServeInterval{25};

// One GET of `url` (no body, no extra headers; status and headers are not judged), then the
// choice of text and the validity test. Returns the page text, which contains "<BODY>", or the
// empty string when no page could be had. `yield` (when set) runs twice: after the client is
// created and after the request is prepared. `serve` (when set) runs every kServeInterval while
// the transfer waits, so that the caller's window thread can dispatch its events; when it
// returns false the fetch is abandoned at once and no page is returned. Returns within the
// time-outs of its phases and within wholeFetchDeadline.
QString FetchPageText(const QString& url, const FetchTimeouts& timeouts = {},
                      const std::function<void()>& yield = {},
                      const std::function<bool()>& serve = {});

// The bytes as Windows code page 932; an invalid byte becomes U+FFFD.
QString decodeShiftJis(const QByteArray& bytes);

// The body as the client reads it: by the charset the Content-Type value declares, UTF-8 when it
// declares none; invalid sequences become U+FFFD. Empty when the declared charset is unknown.
QString decodeClientText(const QByteArray& body, const QByteArray& contentType);

// The choice between the client's text and the Shift-JIS decoding of the body.
QString chooseText(const QString& clientText, const QByteArray& body);

// The validity test: the text contains "<BODY>" (exact, case-sensitive).
bool isVendorPage(const QString& text);

}  // namespace publisher
