// A ring-buffer server for tests, on the loopback interface only. It
// answers the client library's requests from a scenario (parameter-file
// text, see README.md beside this file) and can be told to fail, stall or
// change its counts from one request to the next.
#ifndef TESTS_RUXTESTSERVER_H
#define TESTS_RUXTESTSERVER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rux.h"

namespace ruxtest {

struct Scenario;

class RuxTestServer {
  public:
    RuxTestServer();
    ~RuxTestServer();
    RuxTestServer(const RuxTestServer &) = delete;
    RuxTestServer &operator=(const RuxTestServer &) = delete;

    // Replaces the scenario (takes effect with the next request); 0, or -1
    // with the reason in *err and the old scenario kept.
    int setScenario(const std::string &text, std::string *err = nullptr);
    int loadScenarioFile(const std::string &path, std::string *err = nullptr);

    // Listens on 127.0.0.1:port (0 picks a free port); the port, or -1
    // with errno telling why.
    int start(int port = 0);
    // Closes every connection and joins every thread; safe to call twice.
    void stop();

    int port() const { return port_; }
    // "127.0.0.1:port", the name ring_open takes.
    std::string name() const;
    // Requests received of one kind (RUX_WIRE_* from rux_wire.h), or of all
    // kinds for 0; failed and delayed requests count too.
    long requests(int kind = 0) const;
    long connections() const { return accepted_.load(); }
    void resetCounters();

  private:
    void acceptLoop();
    void serve(int fd);
    bool sleepFor(double seconds);

    std::shared_ptr<const Scenario> scenario() const;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::shared_ptr<const Scenario> scenario_;
    std::vector<std::thread> threads_;
    std::vector<int> client_fds_;
    std::thread acceptor_;
    int listen_fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<long> counts_[4];
    std::atomic<long> accepted_{0};
};

// Dotted quad to the network-order address the records hold.
uint32_t dottedAddress(const char *text);

} // namespace ruxtest

#endif
