// The mirror check's GET against the fault server that run_with_servers.py started: what each
// kind of answer makes of a request, and that nothing but the one request is sent.
#include "common/HttpGet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Emulation.h"

namespace {

class FaultServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = getenv("PELLARIN_SERVER_DIR");
    const char* port = getenv("PELLARIN_FAULT_PORT");
    const char* closed = getenv("PELLARIN_CLOSED_PORT");
    ASSERT_TRUE(dir && port && closed) << "run through tests/support/run_with_servers.py";
#ifdef _WIN32
    dir_ = std::string("Z:") + dir;  // Wine maps the host's root to drive Z:
#else
    dir_ = dir;
#endif
    port_ = static_cast<uint16_t>(atoi(port));
    closedPort_ = static_cast<uint16_t>(atoi(closed));
    Put("faults.txt", "");
    Put("requests.log", "");
    Put("www/m/a.txt", "hello world");
  }

  void Put(const std::string& relative, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(dir_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) {
    std::ifstream f(std::filesystem::path(dir_) / relative, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void Fault(const std::string& line) { Put("faults.txt", line + "\n"); }

  HttpGetResult Fetch(const std::string& path, std::string* body,
                      const HttpTimeouts& timeouts = HttpTimeouts()) {
    body->clear();
    return HttpGet(
        "127.0.0.1", port_, path,
        [body](const char* d, size_t n) {
          body->append(d, n);
          return true;
        },
        timeouts);
  }

  std::string dir_;
  uint16_t port_ = 0;
  uint16_t closedPort_ = 0;
};

TEST_F(FaultServer, EachAnswerMakesItsOutcome) {
  struct Case {
    const char* fault;  // for /m/a.txt
    HttpGetOutcome outcome;
    int status;
    const char* error;
    const char* body;
  } cases[] = {
      {"", HTTP_GET_OK, 200, "", "hello world"},
      {"long", HTTP_GET_OK, 200, "", "hello world"},  // what follows the announced length is not taken
      {"404", HTTP_GET_STATUS, 404, "HTTP 404", ""},
      {"500", HTTP_GET_STATUS, 500, "HTTP 500", ""},
      {"redirect http://elsewhere.example/x", HTTP_GET_STATUS, 302,
       "HTTP 302, a redirect to http://elsewhere.example/x, not followed", ""},
      {"nolength", HTTP_GET_NO_LENGTH, 200, "HTTP 200 without a Content-Length", ""},
      {"short", HTTP_GET_BODY_FAILED, 200, "the connection closed after 5 of 11 bytes", "hello"},
      {"drop", HTTP_GET_NO_ANSWER, 0, "the connection closed without a whole answer", ""},
  };
  for (const Case& c : cases) {
    Fault(std::string("/m/a.txt ") + c.fault);
    Put("requests.log", "");
    std::string body;
    HttpGetResult r = Fetch("/m/a.txt", &body);
    EXPECT_EQ(r.outcome, c.outcome) << c.fault;
    EXPECT_EQ(r.nStatus, c.status) << c.fault;
    EXPECT_EQ(r.strError, c.error) << c.fault;
    EXPECT_EQ(body, c.body) << c.fault;
    EXPECT_EQ(r.nBytes, body.size()) << c.fault;
    // One request, never a second one after a redirect.
    EXPECT_EQ(Get("requests.log"), "GET /m/a.txt HTTP/1.0\n") << c.fault;
  }
}

// A range request succeeds only with exactly the range asked for; a server that ignores Range
// answers 200, whose body is not read.
TEST_F(FaultServer, RangeRequestTakesOnlyTheRangeAskedFor) {
  struct Case {
    const char* fault;  // for /m/a.txt
    HttpGetOutcome outcome;
    int status;
    const char* error;
    const char* body;
  } cases[] = {
      {"", HTTP_GET_OK, 206, "", "llo"},
      {"norange", HTTP_GET_STATUS, 200, "HTTP 200 with the whole file: the server ignores Range", ""},
      {"badrange", HTTP_GET_STATUS, 206, "HTTP 206 with bytes 1-4 instead of 2-4", ""},
      {"404", HTTP_GET_STATUS, 404, "HTTP 404", ""},
  };
  HttpByteRange range;
  range.nFirst = 2;
  range.nLast = 4;
  for (const Case& c : cases) {
    Fault(std::string("/m/a.txt ") + c.fault);
    Put("requests.log", "");
    std::string body;
    HttpGetResult r = HttpGetRange("127.0.0.1", port_, "/m/a.txt", range, [&body](const char* d, size_t n) {
      body.append(d, n);
      return true;
    });
    EXPECT_EQ(r.outcome, c.outcome) << c.fault;
    EXPECT_EQ(r.nStatus, c.status) << c.fault;
    EXPECT_EQ(r.strError, c.error) << c.fault;
    EXPECT_EQ(body, c.body) << c.fault;
    EXPECT_EQ(Get("requests.log"), "GET /m/a.txt HTTP/1.0 [Range: bytes=2-4]\n") << c.fault;
  }
}

TEST_F(FaultServer, PathIsSentAsItsRawBytes) {
  std::string body;
  HttpGetResult r = Fetch("/kv9update/plat/release/\xB5\xD8/a b.txt", &body);
  EXPECT_EQ(r.outcome, HTTP_GET_STATUS);
  EXPECT_EQ(Get("requests.log"), "GET /kv9update/plat/release/\xB5\xD8/a b.txt HTTP/1.0\n");
}

TEST_F(FaultServer, NoConnection) {
  std::string body;
  HttpGetResult r = HttpGet("127.0.0.1", closedPort_, "/m/a.txt", [](const char*, size_t) { return true; });
  EXPECT_EQ(r.outcome, HTTP_GET_NO_CONNECTION);
  EXPECT_EQ(r.strError, "connection refused");
  r = HttpGet("", port_, "/m/a.txt", [](const char*, size_t) { return true; });
  EXPECT_EQ(r.outcome, HTTP_GET_NO_CONNECTION);
  EXPECT_EQ(r.strError, "no host given");
  EXPECT_EQ(Get("requests.log"), "");
}

TEST_F(FaultServer, SinkCanRefuseTheBody) {
  HttpGetResult r = HttpGet("127.0.0.1", port_, "/m/a.txt", [](const char*, size_t) { return false; });
  EXPECT_EQ(r.outcome, HTTP_GET_REFUSED);
  EXPECT_EQ(r.nBytes, 0u);
}

// A server that stops sending fails the request after the no-data time-out, before the answer
// or in the body, instead of holding the check.
TEST_F(FaultServer, StallingServerTimesOut) {
  SKIP_TIMING_WHEN_EMULATED("the time-out of 0.5 s is judged against a stall of 5 s");
  HttpTimeouts quick;
  quick.nNoDataMs = 500;
  struct Case {
    const char* fault;
    HttpGetOutcome outcome;
    const char* error;
  } cases[] = {
      {"hang 5000", HTTP_GET_NO_ANSWER, "no data within 0.5 s"},
      {"stall 4 5000", HTTP_GET_BODY_FAILED, "no data within 0.5 s after 4 of 11 bytes"},
      // Out-of-band data makes no wait for the body ready while there is nothing to receive.
      {"stall 0 5000\n/m/a.txt oob", HTTP_GET_BODY_FAILED, "no data within 0.5 s after 0 of 11 bytes"},
  };
  for (const Case& c : cases) {
    Fault(std::string("/m/a.txt ") + c.fault);
    std::string body;
    auto start = std::chrono::steady_clock::now();
    HttpGetResult r = Fetch("/m/a.txt", &body, quick);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome, c.outcome) << c.fault;
    EXPECT_EQ(r.strError, c.error) << c.fault;
    EXPECT_LT(elapsed, std::chrono::seconds(4)) << c.fault;
  }
}

// A server that drips a byte now and then fails the request once it falls below the minimum
// rate, though no wait for a byte ever reaches the no-data time-out; a slow but steady transfer
// that lasts many times that time-out completes.
TEST_F(FaultServer, DrippingServerFailsSteadyOneCompletes) {
  SKIP_TIMING_WHEN_EMULATED("a drip of 1.5 s a byte is judged against a time-out of 2 s");
  HttpTimeouts drip;
  drip.nNoDataMs = 2000;
  Fault("/m/a.txt slow 1 1500");
  std::string body;
  auto start = std::chrono::steady_clock::now();
  HttpGetResult r = Fetch("/m/a.txt", &body, drip);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, HTTP_GET_BODY_FAILED);
  EXPECT_EQ(r.strError.rfind("slower than 1024 bytes/s after ", 0), 0u) << r.strError;
  EXPECT_LT(elapsed, std::chrono::seconds(5));

  HttpTimeouts steady;
  steady.nNoDataMs = 300;
  steady.nMinBytesPerSecond = 8192;
  std::string large(40 * 1024, 'x');
  Put("www/m/large.dat", large);
  Fault("/m/large.dat slow 1024 50");  // about 20 KiB/s for 2 s
  start = std::chrono::steady_clock::now();
  r = Fetch("/m/large.dat", &body, steady);
  elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, HTTP_GET_OK) << r.strError;
  EXPECT_EQ(body, large);
  EXPECT_GT(elapsed, std::chrono::milliseconds(5 * steady.nNoDataMs));
}

}  // namespace
