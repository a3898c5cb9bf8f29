/*
 * Runs a loopback HTTP or HTTPS server for tests. The constructor binds a free port and starts an
 * acceptor thread, which starts one worker thread per connection. Each worker reads one request,
 * records it, answers with the next reply queued for its path through on(), and closes the
 * connection. Reply options let a test delay, split, hold until release() or withhold a reply. The
 * reply queues, served counts, records and open sockets are shared under one mutex, and the
 * destructor stops every thread before closing the sockets.
 */
#include "tests/support/servers/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "types/ascii_text.hpp"
#include "tests/support/servers/test_ca.hpp"

namespace tallyvane::test {

// JSON reply: the body with a Content-Type header of application/json.
HttpReply HttpReply::json(std::string body, int status) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::status_only(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// No body; the Location header carries the target.
HttpReply HttpReply::redirect(int status, std::string location) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

// respond writes these bytes verbatim, with no status line or headers added.
HttpReply HttpReply::raw_bytes(std::string bytes) {
    HttpReply r;
    r.raw = std::move(bytes);
    return r;
}

// Header names compare case-insensitively; the first matching header wins and a missing one gives
// nullopt.
std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (text::iequals(n, name)) return v;
    }
    return std::nullopt;
}

namespace {

// One accepted connection, plain or TLS, with blocking reads and writes.
class Stream {
public:
    // Takes a socket and, for TLS, an SSL object it owns; the socket itself is closed by finish,
    // not here.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    // Sends the TLS close before freeing; this runs before finish closes the socket because serve
    // scopes the Stream inside an inner block.
    ~Stream() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    long read(char* buf, size_t n) { return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(n)) : ::recv(fd_, buf, n, 0); }
    // Loops over partial writes and returns false on the first failed or zero-byte write.
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    bool write(std::string_view data) {
        while (!data.empty()) {
            const long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

std::string path_of(const std::string& target) {
    std::string_view t(target);
    if (const auto scheme = t.find("://");
        scheme != std::string_view::npos && t.substr(0, scheme).find('/') == std::string_view::npos) {
        const auto slash = t.find('/', scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    return std::string(t.substr(0, t.find('?')));
}

// Reads one request; false when the connection ended before a whole one.
bool read_request(Stream& s, HttpRequestRecord& out) {
    std::string data;
    char buf[4096];
    size_t head_end;
    // Reads until the blank line that ends the head; a head past 1 MiB or an early close gives
    // false.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > (1u << 20)) return false;
        const long n = s.read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    // The head keeps the CRLF of its last header line, so every header line ends in CRLF and the
    // loop below always finds one.
    out.raw_head = data.substr(0, head_end + 2);
    std::string_view head(out.raw_head);
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    // The target lies between the first and last space, so a request line with a single space is
    // rejected.
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out.method = std::string(line.substr(0, sp1));
    out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    out.path = path_of(out.target);
    size_t pos = line_end + 2;
    while (pos < head.size()) {
        const auto end = head.find("\r\n", pos);
        const std::string_view h = head.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = h.find(':');
        // Lines without a colon are skipped, and leading spaces of the value are dropped.
        if (colon == std::string_view::npos) continue;
        std::string_view value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
    }
    // Bytes read past the head already belong to the body. With Content-Length, reading goes on
    // until that many have arrived; without it, the body is only what came with the head.
    out.body = data.substr(head_end + 4);
    if (auto length = out.header("Content-Length")) {
        const size_t want = std::stoul(*length);
        while (out.body.size() < want) {
            const long n = s.read(buf, sizeof buf);
            if (n <= 0) return false;
            out.body.append(buf, static_cast<size_t>(n));
        }
    }
    return true;
}

}  // namespace

// Shared between the acceptor, the workers and the public methods; every member below mu is
// guarded by it.
struct HttpTestServer::Impl {
    Options options;
    TestPki pki;
    SSL_CTX* ctx = nullptr;
    int listen_fd = -1;
    // Pipe whose write end the destructor uses to wake the acceptor's poll.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;

    mutable std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    // Once release sets it, it stays set, so every held reply, now or later, goes out.
    bool released = false;
    // Reply lists and how many replies each path has served; records holds every fully read
    // request in arrival order.
    std::map<std::string, std::vector<HttpReply>> replies;
    std::map<std::string, std::size_t> served;
    std::vector<HttpRequestRecord> records;
    // Connections still being served, so the destructor can shut them down.
    std::set<int> open_fds;
    std::size_t accepted = 0;

    std::thread acceptor;
    std::vector<std::thread> workers;

    // Waits for d, or less when the server stops; false when it stops.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        return !cv.wait_for(lock, d, [this] { return stopping; });
    }

    // Replies are served in order and the last one repeats: with [A, B] the requests get A, B, B,
    // and so on. A path with no list or an empty one gets 404.
    HttpReply next_reply(const std::string& path) {
        std::lock_guard lock(mu);
        auto it = replies.find(path);
        if (it == replies.end() || it->second.empty()) return HttpReply::status_only(404);
        const std::size_t n = served[path]++;
        return it->second[std::min(n, it->second.size() - 1)];
    }

    // accepted_at is taken at accept, so server_time covers the TLS handshake, reading and
    // replying.
    void serve(int fd, std::chrono::steady_clock::time_point accepted_at) {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ssl = nullptr;
                finish(fd);
                return;
            }
        }
        {
            Stream stream(fd, ssl);
            HttpRequestRecord record;
            if (read_request(stream, record)) {
                const std::string path = record.path;
                std::size_t index;
                {
                    std::lock_guard lock(mu);
                    // Stored before replying so a test can see a held request; the index is kept
                    // rather than a reference because pushes by other workers may move the vector.
                    index = records.size();
                    records.push_back(std::move(record));
                }
                respond(stream, next_reply(path));
                std::lock_guard lock(mu);
                records[index].server_time = std::chrono::steady_clock::now() - accepted_at;
            }
        }
        finish(fd);
    }

    // no_reply closes without sending anything; hold waits for release or stop; head_pause delays
    // the whole reply. Stopping during any wait sends nothing more.
    void respond(Stream& stream, const HttpReply& reply) {
        if (reply.no_reply) return;
        if (reply.hold) {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return released || stopping; });
            if (stopping) return;
        }
        if (reply.head_pause.count() > 0 && !pause(reply.head_pause)) return;
        if (!reply.raw.empty()) {
            stream.write(reply.raw);
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
        if (reply.content_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!stream.write(head)) return;
        if (reply.body_pieces == 0) {
            stream.write(reply.body);
            return;
        }
        // The step is the body size divided by the piece count, rounded up, so 10 bytes in 3
        // pieces go as 4, 4 and 2, each after body_pause.
        const std::size_t step =
            std::max<std::size_t>(1, (reply.body.size() + reply.body_pieces - 1) / reply.body_pieces);
        for (std::size_t at = 0; at < reply.body.size(); at += step) {
            if (!pause(reply.body_pause)) return;
            if (!stream.write(std::string_view(reply.body).substr(at, step))) return;
        }
    }

    // Removes the fd from open_fds before closing, so the destructor never shuts down a number the
    // system has already handed out again.
    void finish(int fd) {
        {
            std::lock_guard lock(mu);
            open_fds.erase(fd);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Poll errors are retried; a readable wake pipe ends the loop.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            const auto accepted_at = std::chrono::steady_clock::now();
            // Checked under mu, so no worker starts after the destructor has set stopping.
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(fd);
                return;
            }
            ++accepted;
            open_fds.insert(fd);
            workers.emplace_back([this, fd, accepted_at] { serve(fd, accepted_at); });
        }
    }
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

// TLS uses the chosen certificate with the one server key; any option other than the four named
// picks the common-name-only IP certificate.
HttpTestServer::HttpTestServer(Options options) : impl_(std::make_shared<Impl>()) {
    auto& im = *impl_;
    im.options = options;
    if (options.tls) {
        im.pki = make_test_pki();
        im.ctx = SSL_CTX_new(TLS_server_method());
        const std::string& cert = options.certificate == Certificate::AltNames         ? im.pki.server_cert_pem
                                  : options.certificate == Certificate::CommonNameOnly ? im.pki.cn_only_cert_pem
                                  : options.certificate == Certificate::Wildcard       ? im.pki.wildcard_cert_pem
                                  : options.certificate == Certificate::PartialWildcard
                                      ? im.pki.partial_wildcard_cert_pem
                                      : im.pki.cn_only_ip_cert_pem;
        BIO* cb = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
        X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(im.pki.server_key_pem.data(), static_cast<int>(im.pki.server_key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        if (!x || !key || SSL_CTX_use_certificate(im.ctx, x) != 1 || SSL_CTX_use_PrivateKey(im.ctx, key) != 1)
            throw std::runtime_error("HttpTestServer: certificate");
        // The context keeps its own references, so these are freed here.
        X509_free(x);
        EVP_PKEY_free(key);
    }
    im.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(im.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back.
    addr.sin_port = 0;
    if (::bind(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(im.listen_fd, 64) != 0)
        throw std::runtime_error("HttpTestServer: listen");
    socklen_t len = sizeof addr;
    ::getsockname(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    im.port = ntohs(addr.sin_port);
    if (::pipe2(im.wake, O_CLOEXEC) != 0) throw std::runtime_error("HttpTestServer: pipe");
    // Started last, once the socket, pipe and context are ready; it captures the Impl, whose
    // address the shared_ptr keeps fixed.
    im.acceptor = std::thread([&im] { im.accept_loop(); });
}

// Order matters. Setting stopping and shutting the open sockets unblocks workers in reads,
// notify_all ends holds and pauses, and the pipe byte ends the poll. The acceptor joins before the
// workers are taken, so none is added afterwards, and only then are the descriptors and context
// closed.
HttpTestServer::~HttpTestServer() {
    auto& im = *impl_;
    {
        std::lock_guard lock(im.mu);
        im.stopping = true;
        for (int fd : im.open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    im.cv.notify_all();
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(im.wake[1], &byte, 1);
    im.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(im.mu);
        workers.swap(im.workers);
    }
    for (auto& t : workers) t.join();
    ::close(im.listen_fd);
    ::close(im.wake[0]);
    ::close(im.wake[1]);
    if (im.ctx) SSL_CTX_free(im.ctx);
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

// The scheme follows the TLS option, and the port is the one the system chose.
std::string HttpTestServer::base(const std::string& host) const {
    return std::string(impl_->options.tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

const std::string& HttpTestServer::ca_pem() const { return impl_->pki.ca_cert_pem; }

// Replaces any earlier list for the path and restarts its count, so the next request gets the
// first reply.
void HttpTestServer::on(const std::string& path, std::vector<HttpReply> replies) {
    std::lock_guard lock(impl_->mu);
    impl_->replies[path] = std::move(replies);
    impl_->served[path] = 0;
}

void HttpTestServer::release() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->released = true;
    }
    impl_->cv.notify_all();
}

std::vector<HttpRequestRecord> HttpTestServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->records;
}

// Matches the path without its query string.
std::vector<HttpRequestRecord> HttpTestServer::requests(const std::string& path) const {
    std::vector<HttpRequestRecord> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

// In request order; a record's time is set only after its reply has been written.
std::vector<std::chrono::nanoseconds> HttpTestServer::server_times() const {
    std::lock_guard lock(impl_->mu);
    std::vector<std::chrono::nanoseconds> out;
    out.reserve(impl_->records.size());
    for (const auto& r : impl_->records) out.push_back(r.server_time);
    return out;
}

// Counts every accepted connection, including ones that failed the handshake or sent no whole
// request.
std::size_t HttpTestServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

}  // namespace tallyvane::test
