// Parse time of a 10,000-device list through orv_device_get_list, beside
// one plain jsoncpp parse of the same body plus the library's own
// conversion of every element.
//
// A minimal HTTP server in this process answers the sign-in and the device
// list from memory, so the figure is the library's own work: the time of the
// export minus the time of fetching the same answer with the HTTP helper.
// The three measurements take turns within each round; medians are reported.
//
//   cmake -DORV_BUILD_BENCH=ON ... && ./bench/bench_orvapi_devices [devices] [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json_helpers.h"
#include "common/net/http.h"
#include "orv_convert.h"
#include "orvapi.h"

namespace {

// Builds one element of the list, using i to make the id, title, serial number, token and
// thumbnail differ and i % 2 to alternate the online flag. The ent_id is 2^53 + 1, which a double
// cannot hold exactly, so it needs a 64-bit integer path through the parser. The text has to fit
// the 1,024-byte buffer, because snprintf would cut it short and break the JSON.
std::string device_json(int i) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  R"({"id":"dev-%06d","title":"Camera %d","sn":"SN%06d","token":"devtoken-%06d",)"
                  R"("thumbnail":{"url":"https://thumbs.example/SN%06d.jpg","secret_key":"k%06d","encrypt":"aes128"},)"
                  R"("online":%d,"bind_ts":%lld,"ent_id":9007199254740993,"did":9007199254741002,)"
                  R"("product_key":"pk_cam01","product_name":"Dome Camera","product_logo":"https://s.example/p.png",)"
                  R"("category_name":"camera","media_stream":["private_key","flv"],"vip_level":1,)"
                  R"("restriction":{"can_live":1,"live_expire":0,"live_user":0},)"
                  R"("gateway_info":{"product_key":"gw01","device_name":"gw-%d"}})",
                  i, i, i, i, i, i, i % 2, 1700000000000LL + i, i);
    return buf;
}

// Answers one connection at a time on a thread of its own and closes it after a single response.
// The socket is already listening when the constructor returns, so a client may connect at once
// and wait in the backlog until serve() accepts it.
class mini_server {
public:
    explicit mini_server(std::string list_body) : list_body_(std::move(list_body)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the kernel picks a free one; getsockname then
        // reads back which, for port().
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~mini_server() {
        stop_ = true;
        // The server thread is usually blocked in accept; shutting the listening socket down makes
        // that call return, so serve() ends and the join can finish.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    // Reads up to the blank line that ends the request headers and picks the answer by looking for
    // the sign-in path in what arrived. Any other request gets the device list.
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            // The list is copied for each request. That cost falls within both the export's time
            // and the raw fetch's, so the subtraction in main removes it.
            const std::string body = req.find("/v1/user/login") != std::string::npos
                                         ? std::string(R"({"code":0,"data":{"access_token":"t","push_key":"p"}})")
                                         : list_body_;
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n";
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            // One send may take only part of a large body, so off advances by what was accepted.
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE
            // that would end the benchmark.
            for (size_t off = 0; off < body.size();) {
                ssize_t n = send(c, body.data() + off, body.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            close(c);
        }
    }
    std::string list_body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, leaving the caller's samples in order. Nine values give index 4, the fifth
// smallest; an even number gives the upper of the two middle ones. It needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::string body = R"({"code":0,"msg":"ok","data":{"total":)" + std::to_string(devices) + R"(,"list":[)";
    for (int i = 0; i < devices; ++i) {
        if (i) body += ',';
        body += device_json(i);
    }
    body += "]}}";

    // The server takes a copy, so body stays here for the plain parse and the size printed at the
    // end.
    mini_server server(body);
    std::string host = "http://127.0.0.1:" + std::to_string(server.port());
    orv_set_host(host.c_str());
    orv_user_login_data_t login{};
    if (orv_user_login("bench", "q", "t", &login) != 0) {
        std::fprintf(stderr, "sign-in against the bench server failed\n");
        return 1;
    }

    std::vector<orv_device_data_t> items(devices);
    std::vector<double> api, raw, plain;
    std::string answer;
    for (int r = 0; r < rounds; ++r) {
        for (int step = 0; step < 3; ++step) {
            // Rotates the order: round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0,
            // 1. Over nine rounds each measurement goes first three times.
            switch ((r + step) % 3) {
                case 0: {
                    // Resetting the items before the clock starts keeps that cost out of the
                    // figure and leaves no results from an earlier step.
                    std::fill(items.begin(), items.end(), orv_device_data_t{});
                    int count = devices;
                    auto t0 = std::chrono::steady_clock::now();
                    int ret = orv_device_get_list(9007199254740993LL, 0, 0, devices, items.data(), &count, nullptr);
                    api.push_back(ms_since(t0));
                    if (ret != 0 || count != devices) {
                        std::fprintf(stderr, "orv_device_get_list: %d (%s), count %d\n", ret, orv_err_msg(ret), count);
                        return 1;
                    }
                    break;
                }
                case 1: {
                    answer.clear();
                    auto t0 = std::chrono::steady_clock::now();
                    zentoc::http::sync(0, (host + "/v1/device/list").c_str(), nullptr, nullptr, nullptr, 0, 30, &answer,
                                       false);
                    raw.push_back(ms_since(t0));
                    break;
                }
                default: {
                    // One parse of the whole body, then the conversion of each element.
                    std::fill(items.begin(), items.end(), orv_device_data_t{});
                    auto t0 = std::chrono::steady_clock::now();
                    Json::Value env = json_parse(body.c_str());
                    // This refers into env, so env has to outlive the loop. The tree is freed at
                    // the end of the case, after the time is taken.
                    const Json::Value& list = env["data"]["list"];
                    for (Json::ArrayIndex i = 0; i < list.size() && i < items.size(); ++i)
                        orv::orv_parse_device_data(list[i], &items[i]);
                    plain.push_back(ms_since(t0));
                    if (list.size() != static_cast<Json::ArrayIndex>(devices)) {
                        std::fprintf(stderr, "plain parse: %u elements\n", list.size());
                        return 1;
                    }
                    break;
                }
            }
        }
    }
    const double a = median(api), t = median(raw), p = median(plain);
    // Only the export includes a transfer, so only its figure has one subtracted. Multiplying by
    // 1000 / devices scales to 1,000 devices: with 10,000 devices, medians of 30 ms and 10 ms give
    // (30 - 10) * 1000 / 10000 = 2 ms.
    const double lib = (a - t) * 1000.0 / devices, base = p * 1000.0 / devices;
    std::printf("devices=%d body=%zu bytes rounds=%d\n", devices, body.size(), rounds);
    std::printf("orv_device_get_list median %.2f ms, raw transfer median %.2f ms\n", a, t);
    std::printf("parse time per 1,000 devices: %.2f ms\n", lib);
    std::printf("plain jsoncpp parse + conversion per 1,000 devices: %.2f ms\n", base);
    std::printf("ratio library / plain: %.2f\n", lib / base);
    return 0;
}
