// A network link of a given rate and delay between two TUN devices, for the WAN benchmark:
//   link_emulator TUN_A TUN_B RATE_MBIT ONE_WAY_MS
// Creates both devices (the caller moves them into two network namespaces and addresses
// them), prints "ready", then forwards every packet from one to the other after it has been
// sent at the link's rate and has travelled the one-way delay. A packet that would wait more
// than kMaxQueueMs for the link is dropped, as a router's queue would. Ends on SIGTERM.
// Linux only.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr int64_t kMaxQueueMs = 60;
volatile sig_atomic_t g_stop = 0;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int OpenTun(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  ifreq ifr = {};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Packet {
  int64_t dueNs;
  std::vector<char> bytes;
};

// One direction of the link: packets wait for the link, then for the delay.
struct Direction {
  int from, to;
  std::deque<Packet> queue;
  int64_t linkFreeNs = 0;

  void Receive(int64_t nsPerByte, int64_t delayNs) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) return;
      int64_t now = NowNs();
      int64_t start = linkFreeNs > now ? linkFreeNs : now;
      if (start - now > kMaxQueueMs * 1000000) continue;  // queue full: dropped
      linkFreeNs = start + n * nsPerByte;
      queue.push_back({linkFreeNs + delayNs, std::vector<char>(buf, buf + n)});
    }
  }
  // Delivers what is due; gives the time of the next packet, or -1.
  int64_t Deliver() {
    int64_t now = NowNs();
    while (!queue.empty() && queue.front().dueNs <= now) {
      ssize_t n = write(to, queue.front().bytes.data(), queue.front().bytes.size());
      (void)n;  // a packet the device refuses is lost, as on a real link
      queue.pop_front();
    }
    return queue.empty() ? -1 : queue.front().dueNs;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: link_emulator TUN_A TUN_B RATE_MBIT ONE_WAY_MS\n");
    return 2;
  }
  int a = OpenTun(argv[1]), b = OpenTun(argv[2]);
  if (a < 0 || b < 0) {
    perror("link_emulator: TUN device");
    return 1;
  }
  const int64_t nsPerByte = static_cast<int64_t>(8000.0 / atof(argv[3]));  // 8 bits / (Mbit/s) in ns
  const int64_t delayNs = static_cast<int64_t>(atof(argv[4]) * 1000000.0);
  signal(SIGTERM, [](int) { g_stop = 1; });
  signal(SIGINT, [](int) { g_stop = 1; });
  printf("ready\n");
  fflush(stdout);
  Direction ab{a, b, {}, 0}, ba{b, a, {}, 0};
  while (!g_stop) {
    int64_t next = -1;
    for (Direction* d : {&ab, &ba}) {
      int64_t due = d->Deliver();
      if (due >= 0 && (next < 0 || due < next)) next = due;
    }
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    timespec wait = {0, 100000000};  // at most 100 ms, to notice a stop
    if (next >= 0) {
      int64_t ns = next - NowNs();
      if (ns < 0) ns = 0;
      if (ns < 100000000) wait = {0, static_cast<long>(ns)};
    }
    if (ppoll(fds, 2, &wait, nullptr) > 0) {
      if (fds[0].revents & POLLIN) ab.Receive(nsPerByte, delayNs);
      if (fds[1].revents & POLLIN) ba.Receive(nsPerByte, delayNs);
    }
  }
  return 0;
}
