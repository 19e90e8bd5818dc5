// Checksum throughput of GetFileCrc32 on a cached file against zlib's crc32 over the same
// bytes in memory, and the time to compare two file lists of 100,000 entries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "BenchTiming.h"
#include "engine/FileList.h"
#include "net/FileChecksum.h"

namespace {

// Writes size bytes of xorshift output to path, times GetFileCrc32 on the cached file against
// zlib's crc32 of the same buffer, and exits with 1 if the two checksums disagree.
void BenchChecksum(const char* path, size_t size) {
  std::vector<unsigned char> bytes(size);
  uint32_t x = 2463534242u;
  // Each xorshift step fills four bytes, low byte first; the bound on k stops at size, so a size
  // of 10 is filled 4, 4, then 2 bytes.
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
  // This call stays outside BestOf so that no timed run pays for reading from disk.
  GetFileCrc32(path);  // bring the file into the cache
  double file = BestOf(5, [&] { fromFile = GetFileCrc32(path); });
  double memory = BestOf(5, [&] { fromMemory = crc32(0xFFFFFFFFu, bytes.data(), static_cast<uInt>(size)); });
  remove(path);
  // GetFileCrc32 returns int32_t, so its bits are compared as unsigned against zlib's result
  // seeded with 0xFFFFFFFF.
  if (static_cast<uint32_t>(fromFile) != fromMemory) {
    fprintf(stderr, "bench: checksums differ\n");
    exit(1);
  }
  double mib = size / 1048576.0;
  // Both timings cover the same bytes, so memory / file compares the rates: 0.10 s from file
  // against 0.05 s in memory prints 0.50 x.
  printf(
      "checksum, %.0f MiB cached file: GetFileCrc32 %.0f MiB/s, zlib crc32 in memory %.0f MiB/s, "
      "GetFileCrc32 at %.2f x the in-memory rate\n",
      mib, mib / file, mib / memory, memory / file);
}

// Many cached files of 100 KiB to 1.5 MiB, as an installation holds them: GetFileCrc32 over
// all of them against zlib's in-memory rate over as many bytes. The cost per file shows here.
void BenchManyFiles(const std::string& dir, int count) {
  // File sizes range from 102,400 to 1,572,864 bytes.
  const size_t kMin = 100 << 10, kMax = 1536 << 10;
  std::vector<unsigned char> bytes(kMax);
  // The buffer is filled once, and every file is written from its start, so each file holds a
  // prefix of it.
  for (size_t i = 0; i < kMax; ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  std::vector<std::string> paths;
  std::vector<size_t> sizes;
  uint32_t x = 88172645u;
  uint64_t total = 0;
  std::filesystem::create_directory(dir);
  for (int i = 0; i < count; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    size_t size = kMin + x % (kMax - kMin + 1);
    paths.push_back(dir + "/f" + std::to_string(i) + ".dat");
    sizes.push_back(size);
    total += size;
    FILE* f = fopen(paths.back().c_str(), "wb");
    bytes[0] = static_cast<unsigned char>(i);  // no two files alike
    if (f == nullptr || fwrite(bytes.data(), 1, size, f) != size) {
      fprintf(stderr, "bench: cannot write %s\n", paths.back().c_str());
      exit(1);
    }
    fclose(f);
  }
  // Every checksum is added into sink, and sink appears in the printf, so the timed calls have a
  // use.
  uint32_t sink = 0;
  // This untimed pass puts every file in the cache before the runs.
  for (const std::string& path : paths) sink += static_cast<uint32_t>(GetFileCrc32(path.c_str()));
  double files = BestOf(3, [&] {
    for (const std::string& path : paths) sink += static_cast<uint32_t>(GetFileCrc32(path.c_str()));
  });
  double memory = BestOf(3, [&] {
    // Each file's size is checksummed from the buffer, so this loop covers the same byte total as
    // the file pass.
    for (size_t size : sizes)
      sink += static_cast<uint32_t>(crc32(0xFFFFFFFFu, bytes.data(), static_cast<uInt>(size)));
  });
  for (const std::string& path : paths) remove(path.c_str());
  std::filesystem::remove(dir);
  double mib = total / 1048576.0;
  printf(
      "checksum, %d cached files of 100 KiB to 1.5 MiB (%.0f MiB): GetFileCrc32 %.0f MiB/s, zlib crc32 in "
      "memory %.0f MiB/s, GetFileCrc32 at %.2f x the in-memory rate%s\n",
      count, mib, mib / files, mib / memory, memory / files, sink == 1 ? " " : "");
}

// For n = 100,000, each multiple of 10 is left out of local, which leaves 90,000 entries. Each
// other multiple of 7 gets a negated CRC, which gives 12,857 entries.
void BenchCompare(int n) {
  FileList remote, local;
  remote.reserve(n);
  for (int i = 0; i < n; ++i) {
    FileEntry e;
    e.m_strDir = "data\\dir" + std::to_string(i % 500);
    // Every 50th name has no extension.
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
  // The size in MiB becomes bytes through mib << 20.
  size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 256;
  int files = argc > 3 ? atoi(argv[3]) : 2000;
  BenchChecksum(path, mib << 20);
  // The many-files folder is named after path, with ".files" added.
  BenchManyFiles(std::string(path) + ".files", files);
  BenchCompare(100000);
  return 0;
}
