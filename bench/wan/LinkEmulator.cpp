// A network link of a given rate and delay between two TUN devices, for the WAN benchmark:
//   link_emulator TUN_A TUN_B RATE_MBIT ONE_WAY_MS [STALL_FILE]
// Creates both devices (the caller moves them into two network namespaces and addresses
// them), prints "ready", then forwards every packet from one to the other after it has been
// sent at the link's rate and has travelled the one-way delay. A packet that would wait more
// than kMaxQueueMs for the link is dropped, as a router's queue would. Ends on SIGTERM.
// The emulator wakes at least every millisecond; a wake-up more than kStallMs late means
// the machine did not run it in time (busy, or a virtual machine paused), and the line held
// its packets meanwhile. The total of such lateness, in milliseconds, is kept in STALL_FILE,
// so that a benchmark can tell a slow program from a machine that stalled. Linux only.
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
#include <string>
#include <vector>

namespace {

constexpr int64_t kMaxQueueMs = 60;
constexpr int64_t kTickNs = 1000000;
constexpr int64_t kStallMs = 3;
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

// Replaces the stall file with the total so far, whole: a reader never sees it half written.
void WriteStalls(const char* path, int64_t stalledNs) {
  std::string temporary = std::string(path) + ".new";
  FILE* f = fopen(temporary.c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "%lld\n", static_cast<long long>(stalledNs / 1000000));
  if (fclose(f) == 0) rename(temporary.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: link_emulator TUN_A TUN_B RATE_MBIT ONE_WAY_MS [STALL_FILE]\n");
    return 2;
  }
  const char* stallFile = argc == 6 ? argv[5] : nullptr;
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
  int64_t stalledNs = 0;
  if (stallFile != nullptr) WriteStalls(stallFile, 0);
  while (!g_stop) {
    int64_t next = -1;
    for (Direction* d : {&ab, &ba}) {
      int64_t due = d->Deliver();
      if (due >= 0 && (next < 0 || due < next)) next = due;
    }
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int64_t before = NowNs();
    int64_t waitNs = kTickNs;
    if (next >= 0 && next - before < waitNs) waitNs = next > before ? next - before : 0;
    timespec wait = {0, static_cast<long>(waitNs)};
    int ready = ppoll(fds, 2, &wait, nullptr);
    int64_t lateNs = NowNs() - (before + waitNs);
    if (stallFile != nullptr && lateNs > kStallMs * 1000000) {
      stalledNs += lateNs;
      WriteStalls(stallFile, stalledNs);
    }
    if (ready > 0) {
      if (fds[0].revents & POLLIN) ab.Receive(nsPerByte, delayNs);
      if (fds[1].revents & POLLIN) ba.Receive(nsPerByte, delayNs);
    }
  }
  return 0;
}
