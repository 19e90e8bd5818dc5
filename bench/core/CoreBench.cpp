// Checksum throughput of GetFileCrc32 on a cached file against zlib's crc32 over the same
// bytes in memory, and the time to compare two file lists of 100,000 entries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "BenchTiming.h"
#include "engine/FileList.h"
#include "net/FileChecksum.h"

namespace {

void BenchChecksum(const char* path, size_t size) {
  std::vector<unsigned char> bytes(size);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; i += 4) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    for (size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<unsigned char>(x >> (8 * k));
  }
  FILE* f = fopen(path, "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, size, f) != size) {
    fprintf(stderr, "bench: cannot write %s\n", path);
    exit(1);
  }
  fclose(f);

  int32_t fromFile = 0;
  uInt fromMemory = 0;
  GetFileCrc32(path);  // bring the file into the cache
  double file = BestOf(5, [&] { fromFile = GetFileCrc32(path); });
  double memory = BestOf(5, [&] { fromMemory = crc32(0xFFFFFFFFu, bytes.data(), static_cast<uInt>(size)); });
  remove(path);
  if (static_cast<uint32_t>(fromFile) != fromMemory) {
    fprintf(stderr, "bench: checksums differ\n");
    exit(1);
  }
  double mib = size / 1048576.0;
  printf(
      "checksum, %.0f MiB cached file: GetFileCrc32 %.0f MiB/s, zlib crc32 in memory %.0f MiB/s, "
      "GetFileCrc32 at %.2f x the in-memory rate\n",
      mib, mib / file, mib / memory, memory / file);
}

void BenchCompare(int n) {
  FileList remote, local;
  remote.reserve(n);
  for (int i = 0; i < n; ++i) {
    FileEntry e;
    e.m_strDir = "data\\dir" + std::to_string(i % 500);
    e.m_strName = "File" + std::to_string(i) + (i % 50 == 0 ? "" : ".dat");
    e.m_nCrc = i;
    remote.push_back(e);
    if (i % 10 == 0) continue;      // missing on disk
    if (i % 7 == 0) e.m_nCrc = -i;  // changed on disk
    local.push_back(e);
  }
  size_t changed = 0;
  double s = BestOf(3, [&] {
    FileList work;
    CompareFileLists(remote, local, work);
    changed = work.size();
  });
  printf("compare, %d remote and %zu local entries: %.1f ms (%zu to update)\n", n, local.size(), s * 1000,
         changed);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "pellarin-bench.bin";
  size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 256;
  BenchChecksum(path, mib << 20);
  BenchCompare(100000);
  return 0;
}
