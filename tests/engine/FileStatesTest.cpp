// The state record trusted only when it should be. Each case lets a first scan write the
// record, poisons the checksum it recorded for the file, changes something, and scans again:
// a trusted file shows the poisoned checksum, a file read again shows its own.
#include "engine/FileStates.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <functional>
#include <set>

#include "engine/FileList.h"
#include "framework/FileBytes.h"
#include "net/FileChecksum.h"
#include "support/Emulation.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPoisoned = 0x5A5A5A5A;

// Under qemu the i686 program dies or hangs for good in these scans, in one test or another from
// run to run: the main thread takes on the thread id and stack limits of the last thread
// GoogleTest started to watch for a thread's end (a trace pushed under one id is popped under
// another, from an empty list), or Wine's system call returns to address 0, and Wine cannot
// dispatch the fault. No thread of the product runs here, and the same build passes where
// 32-bit programs run.
const char kScansDieEmulated[] = "Wine's thread state breaks under qemu in these scans";

int32_t Crc(const std::string& bytes) {
  return static_cast<int32_t>(Crc32Update(kCrcStart, bytes.data(), bytes.size()));
}

FileList ListOf(const std::string& bytes) {
  FileEntry e;
  e.m_strDir = "data";
  e.m_strName = "a.dat";
  e.m_nCrc = Crc(bytes);
  return {e};
}

// One scan as the run makes it: begin at nNow, build the local list, save the record.
int32_t Scan(const ScratchDir& dir, const std::string& listed, uint64_t nNow, const char* target = "plat") {
  CFileStates states;
  states.Begin(dir.Prefix(), target, nNow);
  FileList local;
  BuildLocalList(ListOf(listed), local, dir.Prefix(), &states);
  EXPECT_TRUE(states.Save());
  return local.size() == 1 ? local[0].m_nCrc : 0;
}

std::string RecordPath(const ScratchDir& dir) { return dir.Prefix() + StateRecordPath("plat"); }

struct Env {
  const ScratchDir& dir;
  std::string file;   // the file's full path
  uint64_t nScanned;  // the first scan's time
};

struct TrustCase {
  const char* what;
  bool bJustWritten;                       // the file is written right before the first scan
  std::function<void(const Env&)> change;  // after the first scan
  int64_t nLaterBy;                        // second scan's time after the first, in seconds
  std::string bytes;                       // what the file holds at the second scan
  bool bTrusted;
};

void SetWriteTime(const std::string& path, fs::file_time_type t) { fs::last_write_time(path, t); }

void EditRecord(const ScratchDir& dir, const std::function<void(std::string&)>& edit) {
  std::string text;
  ASSERT_TRUE(ReadFileBytes(RecordPath(dir).c_str(), &text));
  edit(text);
  FILE* f = fopen(RecordPath(dir).c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

TEST(FileStates, TrustsARecordOnlyWhenItShould) {
  SKIP_WHERE_EMULATION_FAILS(kScansDieEmulated);
  const std::string kOld = "old bytes";
  const std::string kNew = "new bytes";  // the same size
  const TrustCase cases[] = {
      {"unchanged", false, [](const Env&) {}, 60, kOld, true},
      {"same size, write time set back, replaced by another file", false,
       [&](const Env& e) {
         auto t = fs::last_write_time(e.file);
         e.dir.Write("data/a.tmp", kNew);
         fs::rename(e.dir.Prefix() + "data/a.tmp", e.file);
         SetWriteTime(e.file, t);
       },
       60, kNew, false},
      {"same size, rewritten in place, write time set back", false,
       [&](const Env& e) {
         auto t = fs::last_write_time(e.file);
         e.dir.Write("data/a.dat", kNew);
         SetWriteTime(e.file, t);
       },
       60, kNew, false},
      {"written within the racy window of the first scan", true, [](const Env&) {}, 60, kOld, false},
      {"record of another target", false,
       [](const Env& e) {
         StateRecord rec;
         ASSERT_TRUE(LoadStateRecord(RecordPath(e.dir).c_str(), &rec));
         rec.strTarget = "game";
         ASSERT_TRUE(SaveStateRecord(RecordPath(e.dir).c_str(), rec));
       },
       60, kOld, false},
      {"truncated record", false,
       [](const Env& e) { EditRecord(e.dir, [](std::string& t) { t.resize(t.size() - 3); }); }, 60, kOld,
       false},
      {"damaged record", false,
       [](const Env& e) { EditRecord(e.dir, [](std::string& t) { t[t.find("a.dat")] = 'b'; }); }, 60, kOld,
       false},
      {"record older than the trust limit", false, [](const Env&) {},
       static_cast<int64_t>(kStateTrustLimit / kFileTimeSecond) + 1, kOld, false},
      {"clock set back before the record", false, [](const Env&) {}, -60, kOld, false},
      {"record deleted", false, [](const Env& e) { fs::remove(RecordPath(e.dir)); }, 60, kOld, false},
      {"replaced by a directory and back", false,
       [&](const Env& e) {
         auto t = fs::last_write_time(e.file);
         fs::remove(e.file);
         fs::create_directory(e.file);
         // A scan in between finds a directory: it neither trusts nor notes it.
         CFileStates states;
         states.Begin(e.dir.Prefix(), "plat", e.nScanned + kFileTimeSecond);
         FileList local;
         BuildLocalList(ListOf(kOld), local, e.dir.Prefix(), &states);
         ASSERT_EQ(local.size(), 1u);
         EXPECT_NE(local[0].m_nCrc, kPoisoned);
         EXPECT_NE(local[0].m_nCrc, Crc(kOld));
         fs::remove(e.file);
         e.dir.Write("data/a.dat", kOld);
         SetWriteTime(e.file, t);
       },
       60, kOld, false},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string file = dir.Write("data/a.dat", kOld);
    dir.MakeDir("updatetmp/plat");
    if (!c.bJustWritten) SetWriteTime(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const uint64_t nFirst = CurrentFileTime();
    ASSERT_EQ(Scan(dir, kOld, nFirst), Crc(kOld));
    // The first scan recorded the file; its checksum is now one no bytes here have.
    StateRecord rec;
    ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &rec));
    ASSERT_EQ(rec.entries.size(), 1u);
    rec.entries.begin()->second.nCrc = kPoisoned;
    ASSERT_TRUE(SaveStateRecord(RecordPath(dir).c_str(), rec));
    const std::string key = rec.entries.begin()->first;

    c.change(Env{dir, file, nFirst});
    const uint64_t nSecond =
        nFirst + static_cast<uint64_t>(c.nLaterBy * static_cast<int64_t>(kFileTimeSecond));
    EXPECT_EQ(Scan(dir, c.bytes, nSecond), c.bTrusted ? kPoisoned : Crc(c.bytes));
    if (c.bTrusted) continue;
    // Read again: the renewed record holds what the file holds now.
    StateRecord renewed;
    ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &renewed));
    ASSERT_EQ(renewed.entries.count(key), 1u);
    EXPECT_EQ(renewed.entries[key].nCrc, Crc(c.bytes));
    FileStamp now;
    ASSERT_TRUE(GetFileStamp(file.c_str(), &now));
    EXPECT_TRUE(renewed.entries[key].stamp == now);
  }
}

// A run that trusts the whole record leaves it as it was; one that reads a file renews it but
// keeps its last full read; one that reads everything starts one. A file whose bytes differ
// from the list is not recorded.
TEST(FileStates, KeepsTheLastFullReadAndRecordsOnlyListedBytes) {
  SKIP_WHERE_EMULATION_FAILS(kScansDieEmulated);
  ScratchDir dir;
  const std::string file = dir.Write("data/a.dat", "bytes");
  dir.Write("b.dat", "other");
  dir.MakeDir("updatetmp/plat");
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const uint64_t t0 = CurrentFileTime();
  Scan(dir, "bytes", t0);
  Scan(dir, "bytes", t0 + 3600 * kFileTimeSecond);
  StateRecord rec;
  ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &rec));
  EXPECT_EQ(rec.nFullReadTime, t0);
  EXPECT_EQ(rec.nScanTime, t0);
  EXPECT_EQ(rec.entries.size(), 1u);

  // Another listed file, read for the first time: the record is renewed, the full read kept.
  FileList remote = ListOf("bytes");
  FileEntry b;
  b.m_strDir = "\\";
  b.m_strName = "b.dat";
  b.m_nCrc = Crc("other");
  remote.push_back(b);
  CFileStates states;
  states.Begin(dir.Prefix(), "plat", t0 + 5400 * kFileTimeSecond);
  FileList local;
  BuildLocalList(remote, local, dir.Prefix(), &states);
  ASSERT_TRUE(states.Save());
  ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &rec));
  EXPECT_EQ(rec.nFullReadTime, t0);
  EXPECT_EQ(rec.nScanTime, t0 + 5400 * kFileTimeSecond);
  EXPECT_EQ(rec.entries.size(), 2u);

  Scan(dir, "other bytes", t0 + 7200 * kFileTimeSecond);
  ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &rec));
  EXPECT_TRUE(rec.entries.empty());
}

#ifdef _WIN32
// The file held open for writing, as another process writing it would, until destroyed.
class HeldForWriting {
 public:
  explicit HeldForWriting(const std::string& path)
      : h_(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr)) {}
  ~HeldForWriting() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};
#endif

// A file whose stamp cannot stand for its bytes is read and compared, but not recorded: one
// with a second name (written through that name, its entry here need not change), and on
// Windows one that another process holds open for writing (its entry may not change before
// that process closes it). A plain file beside them is recorded.
TEST(FileStates, RecordsOnlyFilesWhoseStampSpeaksForThem) {
  SKIP_WHERE_EMULATION_FAILS(kScansDieEmulated);
  ScratchDir dir;
  dir.MakeDir("updatetmp/plat");
  struct File {
    const char* name;
    const char* bytes;
    bool bRecorded;
  };
  std::vector<File> files = {{"plain.dat", "plain", true}, {"linked.dat", "linked", false}};
  for (const File& f : files) dir.Write(f.name, f.bytes);
  fs::create_hard_link(dir.Prefix() + "linked.dat", dir.Prefix() + "other name.bin");
#ifdef _WIN32
  files.push_back({"written.dat", "written", false});
  HeldForWriting writer(dir.Write("written.dat", "written"));
  ASSERT_TRUE(writer.Held());
#endif
  FileList remote;
  for (const File& f : files) {
    FileEntry e;
    e.m_strDir = "\\";
    e.m_strName = f.name;
    e.m_nCrc = Crc(f.bytes);
    remote.push_back(e);
  }
  CFileStates states;
  states.Begin(dir.Prefix(), "plat", CurrentFileTime());
  FileList local;
  BuildLocalList(remote, local, dir.Prefix(), &states);
  ASSERT_TRUE(states.Save());
  ASSERT_EQ(local.size(), files.size());
  std::set<std::string> recorded, expected;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(local[i].m_nCrc, remote[i].m_nCrc) << files[i].name;  // current all the same
    if (files[i].bRecorded) expected.insert(files[i].name);
  }
  StateRecord rec;
  ASSERT_TRUE(LoadStateRecord(RecordPath(dir).c_str(), &rec));
  for (const auto& entry : rec.entries) recorded.insert(entry.first);
  EXPECT_EQ(recorded, expected);
}

}  // namespace
