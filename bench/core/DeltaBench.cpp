// Block deltas: the rate of the block search over a cached old copy against a plain read and
// zlib's crc32 of the same file, the assembly's against the SHA-256 of the same blocks, and (with --sizes)
// what each block size costs and saves on a release that rewrites three 256 KiB regions and inserts 4 KiB,
// against zlib -6 of the whole file, and what block data saves on small files.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "delta/BlockAssembly.h"
#include "delta/BlockIndex.h"
#include "delta/BlockSearch.h"
#include "delta/BlockWriter.h"
#include "delta/ByteStreams.h"
#include "delta/FetchPlan.h"
#include "net/FileChecksum.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "bench: %s\n", what);
  exit(1);
}

// Words as text files and tables hold them; the same words for the same generator state.
void AppendWords(std::string* s, size_t n, std::mt19937& gen) {
  static const char* const kWords[] = {"castle ", "river ", "sword=12 ", "gold ",
                                       "map\r\n", "quest_", "npc "};
  for (size_t end = s->size() + n; s->size() < end;) *s += kWords[gen() % 7];
}

// Game-like content: runs of 64 KiB to 1 MiB, about half words and half random bytes (packed
// textures and sounds), the same bytes for the same nVariant; words only when textOnly.
std::string GameBytes(size_t n, uint32_t nVariant, bool textOnly = false) {
  std::mt19937 gen(nVariant);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    size_t run = (64u << 10) + gen() % (960u << 10);
    if (textOnly || gen() % 2 == 0) {
      AppendWords(&s, run, gen);
    } else {
      for (size_t i = 0; i < run; i += 4) {
        uint32_t x = gen();
        s.append(reinterpret_cast<const char*>(&x), 4);
      }
    }
  }
  s.resize(n);
  return s;
}

// The next release: three 256 KiB regions rewritten and 4 KiB inserted, built in one piece so
// that the 32-bit build under Wine holds no more than the two releases.
std::string NextRelease(const std::string& old) {
  const size_t cut = old.size() * 35 / 100;
  std::string next;
  next.reserve(old.size() + (4 << 10));
  next.assign(old, 0, cut);
  next += GameBytes(4 << 10, 99);
  next.append(old, cut, std::string::npos);
  for (int percent : {20, 50, 80}) {
    std::string fresh = GameBytes(256 << 10, static_cast<uint32_t>(percent));
    next.replace(old.size() * percent / 100, fresh.size(), fresh);
  }
  return next;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    Fail("cannot write the old copy");
}

BlockIndex IndexOf(const std::string& bytes, uint32_t blockSize, std::string* data, double* seconds) {
  BlockIndex index;
  CMemorySource source(bytes.data(), bytes.size());
  CStringSink sink;
  auto t = std::chrono::steady_clock::now();
  if (!WriteBlockData(source, blockSize, sink, &index)) Fail("writing block data failed");
  if (seconds != nullptr) *seconds = Seconds(t);
  if (data != nullptr) *data = sink.Bytes();
  return index;
}

std::vector<uint64_t> Search(const BlockIndex& index, const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot open the old copy");
  CFileSource old(f);
  std::vector<uint64_t> found;
  bool ok = FindBlocks(index, old, &found);
  fclose(f);
  if (!ok) Fail("search failed");
  return found;
}

// zlib -6 of the whole file as one stream, as gzip -6 makes it (less gzip's 18 bytes).
size_t DeflateWhole(const std::string& bytes, double* seconds) {
  auto t = std::chrono::steady_clock::now();
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(bytes.size())));
  uLongf len = static_cast<uLongf>(out.size());
  if (compress2(out.data(), &len, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 6) != Z_OK)
    Fail("compress2 failed");
  *seconds = Seconds(t);
  return len;
}

void BenchSearchRate(const std::string& path, size_t oldSize, const std::string& next) {
  const double mib = oldSize / 1048576.0;
  std::string data;
  BlockIndex index = IndexOf(next, kBlockSize, &data, nullptr);
  // An index of as many blocks that the old copy shares nothing with: every offset rolls.
  BlockIndex foreign = index;
  std::mt19937 gen(7);
  for (BlockEntry& e : foreign.blocks) e.dwWeak = gen(), e.dwCrc = gen();

  std::vector<uint8_t> buf(1 << 20);
  size_t readBytes = 0;
  Search(index, path);  // bring the file into the cache
  double read = BestOf(3, [&] {
    FILE* f = fopen(path.c_str(), "rb");
    CFileSource src(f);
    readBytes = 0;
    for (long long n; (n = src.Read(buf.data(), buf.size())) > 0;) readBytes += static_cast<size_t>(n);
    fclose(f);
  });
  if (readBytes != oldSize) Fail("short read");
  double crc = BestOf(3, [&] { GetFileCrc32(path.c_str()); });
  std::vector<uint64_t> found;
  double changed = BestOf(3, [&] { found = Search(index, path); });
  double none = BestOf(3, [&] { Search(foreign, path); });
  size_t hits = 0;
  for (uint64_t f : found) hits += f != kBlockNotFound;
  printf(
      "delta search, %.0f MiB cached old copy, %u KiB blocks: plain read %.0f MiB/s, GetFileCrc32 %.0f "
      "MiB/s\n",
      mib, kBlockSize >> 10, mib / read, mib / crc);
  printf("  next release (%zu of %zu blocks found): %.0f MiB/s, %.2f x GetFileCrc32, %.2f x plain read\n",
         hits, found.size(), mib / changed, crc / changed, read / changed);
  printf("  nothing in common (every offset rolled): %.0f MiB/s, %.2f x GetFileCrc32, %.2f x plain read\n",
         mib / none, crc / none, read / none);

  // The assembly of the next release, every block's SHA-256 checked, against that hash alone.
  std::string fetched;
  for (const StoredRange& r : PlanFetch(index, found).ranges) fetched.append(data, r.nFirst, r.nLength);
  struct Discard : CByteSink {
    bool Write(const void*, size_t) override { return true; }
  } sink;
  double assemble = BestOf(3, [&] {
    FILE* f = fopen(path.c_str(), "rb");
    CFileSource old(f);
    CMemorySource from(fetched.data(), fetched.size());
    AssemblyResult r = AssembleFile(index, found, &old, from, sink);
    fclose(f);
    if (r != kAssembled) Fail("assembly failed");
  });
  double sha = BestOf(3, [&] {
    Sha256Digest d;
    for (size_t at = 0; at < next.size(); at += kBlockSize)
      if (!Sha256Of(next.data() + at, std::min<size_t>(kBlockSize, next.size() - at), &d))
        Fail("SHA-256 failed");
  });
  const double nextMib = next.size() / 1048576.0;
  printf(
      "  assembly of the next release (%.0f KiB fetched): %.0f MiB/s, %.2f x SHA-256 of its blocks (%.0f "
      "MiB/s)\n",
      fetched.size() / 1024.0, nextMib / assemble, sha / assemble, nextMib / sha);
}

void BenchBlockSizes(const std::string& path, const std::string& next) {
  double wholeSeconds = 0;
  size_t whole = DeflateWhole(next, &wholeSeconds);
  printf(
      "block sizes, %.0f MiB release (3 x 256 KiB rewritten, 4 KiB inserted); zlib -6 of the whole file: "
      "%.1f %% of it in %.2f s\n",
      next.size() / 1048576.0, 100.0 * whole / next.size(), wholeSeconds);
  printf("  %8s %12s %10s %12s %14s %12s %12s\n", "block", "index", "index/GB", "delta+index", "delta/file",
         "data/zlib-6", "write/zlib-6");
  for (uint32_t kib : {16u, 32u, 64u, 128u}) {
    double seconds = 0;
    std::string data;
    BlockIndex index = IndexOf(next, kib << 10, &data, &seconds);
    size_t indexBytes = FormatBlockIndex(index).size();
    FetchPlan plan = PlanFetch(index, Search(index, path));
    double wire = static_cast<double>(indexBytes + plan.nFetchBytes);
    printf("  %5u KiB %9zu B %7.0f KiB %10.0f KiB %13.2f %% %12.3f %12.2f\n", kib, indexBytes,
           indexBytes * (1073741824.0 / next.size()) / 1024, wire / 1024, 100 * wire / next.size(),
           static_cast<double>(index.nDataSize) / whole, seconds / wholeSeconds);
  }
}

// The emulated line of the WAN benchmark: 30 ms of round trip, 100 Mbit/s.
constexpr double kLineRoundTrip = 0.030, kLineBytesPerSecond = 100e6 / 8;

// Seconds on that line for requests one after another moving bytes in all.
double LineSeconds(int requests, double bytes) {
  return requests * kLineRoundTrip + bytes / kLineBytesPerSecond;
}

// Small files with block data against the raw file: a new text file fetched compressed (the index,
// then the data file), and a packed file with 4 KiB rewritten fetched from an old copy.
void BenchThreshold() {
  printf(
      "small files, %u KiB blocks: bytes with block data against the raw file, and seconds on a\n"
      "  30 ms, 100 Mbit/s line (one request for the raw file, two with block data)\n",
      kBlockSize >> 10);
  printf("  %8s %14s %16s %14s %16s\n", "file", "new text", "line s raw/blk", "4 KiB edited",
         "line s raw/blk");
  for (uint32_t kib : {16u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
    const size_t size = kib << 10;
    std::string text = GameBytes(size, kib, true);
    std::string data;
    size_t textBytes = FormatBlockIndex(IndexOf(text, kBlockSize, &data, nullptr)).size() + data.size();
    std::string packed(size, '\0');
    std::mt19937 gen(kib);
    for (char& c : packed) c = static_cast<char>(gen());
    std::string edited = packed;
    std::string fresh = GameBytes(4 << 10, 5);
    edited.replace(size / 2, fresh.size(), fresh);
    BlockIndex index = IndexOf(edited, kBlockSize, &data, nullptr);
    CMemorySource old(packed.data(), packed.size());
    std::vector<uint64_t> found;
    if (!FindBlocks(index, old, &found)) Fail("search failed");
    size_t editBytes = FormatBlockIndex(index).size() + PlanFetch(index, found).nFetchBytes;
    printf("  %5u KiB %13.1f %% %7.3f/%-7.3f %13.1f %% %7.3f/%-7.3f\n", kib, 100.0 * textBytes / size,
           LineSeconds(1, size), LineSeconds(2, textBytes), 100.0 * editBytes / size, LineSeconds(1, size),
           LineSeconds(2, editBytes));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "pellarin-delta-bench.bin";
  size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 256;
  bool sizes = argc > 3 && strcmp(argv[3], "--sizes") == 0;
  std::string next;
  {
    std::string old = GameBytes(mib << 20, 1);
    WriteFile(path, old);
    next = NextRelease(old);
  }
  BenchSearchRate(path, mib << 20, next);
  if (sizes) {
    BenchBlockSizes(path, next);
    BenchThreshold();
  }
  remove(path);
  return 0;
}
