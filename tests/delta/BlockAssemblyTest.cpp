// The assembly of a new file from the old copy and the fetched blocks: the exact new bytes
// through the whole chain (write, search, plan, fetch, assemble), and each fault refused.
#include "delta/BlockAssembly.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DeltaFixture.h"
#include "delta/BlockSearch.h"
#include "delta/FetchPlan.h"

namespace {

// What an updater would fetch for plan: the ranges' bytes of the data file, one after another.
std::string Fetch(const std::string& data, const FetchPlan& plan) {
  std::string out;
  for (const StoredRange& r : plan.ranges) out += data.substr(r.nFirst, r.nLength);
  return out;
}

struct Update {
  BlockData bd;
  std::vector<uint64_t> found;
  std::string fetched;
};

Update Prepare(const std::string& newFile, const std::string& oldCopy) {
  Update u;
  u.bd = MakeBlockData(newFile);
  CMemorySource old(oldCopy.data(), oldCopy.size());
  EXPECT_TRUE(FindBlocks(u.bd.index, old, &u.found));
  u.fetched = Fetch(u.bd.data, PlanFetch(u.bd.index, u.found));
  return u;
}

AssemblyResult Assemble(const Update& u, const std::string& oldCopy, std::string* out) {
  CMemorySource old(oldCopy.data(), oldCopy.size());
  CMemorySource fetched(u.fetched.data(), u.fetched.size());
  CStringSink sink;
  AssemblyResult r = AssembleFile(u.bd.index, u.found, &old, fetched, sink);
  *out = sink.Bytes();
  return r;
}

// Releases made from an old one by random edits of mixed data: each assembles to the exact new
// bytes, fetching only what it must, and every offset found holds its block.
TEST(BlockAssembly, RandomEditsAssembleTheExactNewFile) {
  std::mt19937 gen(42);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string oldCopy =
        TextBytes(gen() % (40 * kTestBlock), gen()) + RandomBytes(gen() % (20 * kTestBlock), gen());
    std::string newFile = oldCopy;
    for (int edit = gen() % 5; edit > 0; --edit) {
      size_t at = newFile.empty() ? 0 : gen() % newFile.size();
      size_t len = gen() % 3000;
      switch (gen() % 3) {
        case 0:
          newFile.insert(at, RandomBytes(len, gen()));
          break;
        case 1:
          newFile.erase(at, len);
          break;
        default:
          newFile.replace(at, len, TextBytes(len, gen()));
          break;
      }
    }
    Update u = Prepare(newFile, oldCopy);
    for (size_t i = 0; i < u.found.size(); ++i) {
      if (u.found[i] == kBlockNotFound) continue;
      ASSERT_EQ(oldCopy.substr(u.found[i], u.bd.index.RawLength(i)),
                newFile.substr(u.bd.index.RawOffset(i), u.bd.index.RawLength(i)));
    }
    std::string built;
    ASSERT_EQ(Assemble(u, oldCopy, &built), kAssembled);
    EXPECT_TRUE(built == newFile);
    // Without an old copy: the whole data file, every block from it.
    Update whole = u;
    whole.found.assign(u.found.size(), kBlockNotFound);
    whole.fetched = u.bd.data;
    ASSERT_EQ(Assemble(whole, "", &built), kAssembled);
    EXPECT_TRUE(built == newFile);
  }
}

TEST(BlockAssembly, RefusesEveryFault) {
  // Block 0 found in the old copy; block 1 (compressed), 2 (raw) and the short 3 fetched.
  const std::string A = RandomBytes(kTestBlock, 'A');
  const std::string newFile = A + TextBytes(kTestBlock, 1) + RandomBytes(kTestBlock, 2) + TextBytes(300, 3);
  const std::string oldCopy = RandomBytes(50, 4) + A;
  const Update good = Prepare(newFile, oldCopy);
  ASSERT_EQ(good.found, (std::vector<uint64_t>{50, kBlockNotFound, kBlockNotFound, kBlockNotFound}));
  const BlockIndex& ix = good.bd.index;
  const size_t zlibAt = 0, rawAt = ix.blocks[1].dwStored;  // in the fetched bytes
  struct Case {
    const char* name;
    std::function<void(Update*, std::string* old)> damage;
    AssemblyResult result;
  };
  const Case cases[] = {
      {"nothing wrong", [](Update*, std::string*) {}, kAssembled},
      {"old copy changed since the search", [](Update*, std::string* old) { (*old)[60] ^= 1; },
       kBlockHashDiffers},
      {"old copy shrank since the search", [](Update*, std::string* old) { old->resize(100); },
       kOldCopyUnreadable},
      {"compressed block damaged", [=](Update* u, std::string*) { u->fetched[zlibAt + 5] ^= 0x40; },
       kInflateFailed},
      {"compressed block's check damaged", [=](Update* u, std::string*) { u->fetched[rawAt - 1] ^= 1; },
       kInflateFailed},
      {"a byte after a compressed block's stream",
       [=](Update* u, std::string*) {
         u->fetched.insert(rawAt, 1, 'x');
         ++u->bd.index.blocks[1].dwStored;
       },
       kInflateFailed},
      {"raw block damaged", [=](Update* u, std::string*) { u->fetched[rawAt + 5] ^= 1; }, kBlockHashDiffers},
      {"fetched bytes cut short", [](Update* u, std::string*) { u->fetched.pop_back(); }, kFetchedShort},
      {"fetched bytes left over", [](Update* u, std::string*) { u->fetched += 'x'; }, kFetchedTooLong},
      {"a block's hash in the index differs",
       [](Update* u, std::string*) { u->bd.index.blocks[2].strong[0] ^= 1; }, kBlockHashDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Update u = good;
    std::string old = oldCopy;
    c.damage(&u, &old);
    std::string built;
    EXPECT_EQ(Assemble(u, old, &built), c.result);
    if (c.result == kAssembled) {
      EXPECT_TRUE(built == newFile);
    }
  }
}

TEST(BlockAssembly, CompressedBlockOfAnotherLengthIsRefused) {
  // A zlib stream that is whole but one byte short of its block: refused, not padded.
  std::string raw = TextBytes(kTestBlock, 9);
  Update u = Prepare(raw, "");
  BlockData shorter = MakeBlockData(raw.substr(0, kTestBlock - 1));
  ASSERT_EQ(shorter.index.blocks[0].nKind, kBlockZlib);
  u.fetched = shorter.data;
  u.bd.index.blocks[0].dwStored = static_cast<uint32_t>(shorter.data.size());
  std::string built;
  EXPECT_EQ(Assemble(u, "", &built), kInflateFailed);
}

TEST(BlockAssembly, SinkFailureIsReported) {
  Update u = Prepare(TextBytes(3 * kTestBlock, 1), "");
  CMemorySource fetched(u.fetched.data(), u.fetched.size());
  struct Full : CByteSink {
    bool Write(const void*, size_t) override { return false; }
  } sink;
  EXPECT_EQ(AssembleFile(u.bd.index, u.found, nullptr, fetched, sink), kSinkFailed);
}

}  // namespace
