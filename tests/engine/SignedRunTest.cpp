// Whole update runs of an updater that trusts keys, against signed publications on the loopback
// fault server: what is asked for and shown, the serial record, refusals that leave the
// installation alone, and files checked by their signed size and SHA-256.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/SpaceBudget.h"
#include "engine/UpdateRunFixture.h"
#include "publish/SignedManifest.h"
#include "support/Emulation.h"
#include "support/TestKeyPairs.h"

namespace {

const PublicKey kTrusted[] = {kKeyA.publicKey, kKeyB.publicKey};

const char kManifestUrl[] = "/kv9update/plat/filelist.manifest";
const char kSigUrl[] = "/kv9update/plat/filelist.manifest.sig";
const char kRecord[] = "updatetmp\\plat\\manifest.serial";

// A refusal is told to a debugger with OutputDebugStringA, which raises Wine's debug-print
// exception. Under qemu the i686 program dies of a segmentation fault in Wine's unwind back to
// its own handler of that exception, after the text has been taken: the tests that refuse a
// publication are left out there. They pass where 32-bit programs run, and in the x86_64 build.
const char kRefusalDiesEmulated[] =
    "Wine's unwind from the debug-print exception of a refusal ends the program under qemu";

Sha256Digest Sha(const std::string& bytes) {
  Sha256Digest d{};
  EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), &d));
  return d;
}

class SignedRunTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    UpdateRunTest::SetUp();
    if (IsSkipped()) return;
    updater->TrustUpdateKeys(kTrusted, 2);
    manifest.strTarget = "plat";
    manifest.nSerial = 1000;
  }

  // A list row and its manifest row for a file: listed is what the list's checksum is taken
  // of, signed what the manifest's size and digest are taken of (normally the same bytes).
  void AddFile(const std::string& dir, const std::string& name, const std::string& listed,
               const std::string& signed_) {
    list += Line(dir, name, listed);
    ManifestRow row;
    row.strDir = dir;
    row.strName = name;
    row.nSize = signed_.size();
    row.digest = Sha(signed_);
    manifest.rows.push_back(row);
  }
  void AddDir(const std::string& dir, const std::string& name) {
    list += dir + ":" + name + ":0\n";
    ManifestRow row;
    row.strDir = dir;
    row.strName = name;
    row.bFile = false;
    manifest.rows.push_back(row);
  }
  // Signs the manifest of the list with key and serves all three files.
  void Publish(const P256KeyPair& key) {
    list += "#end\n";
    manifest.nListSize = list.size();
    manifest.listDigest = Sha(list);
    std::string text, error;
    Signature sig{};
    ASSERT_TRUE(SignManifest(manifest, key, &text, &sig, &error)) << error;
    ServeList(list);
    server.Serve(kManifestUrl, text);
    server.Serve(kSigUrl, std::string(sig.begin(), sig.end()));
  }
  void PublishSmallRelease(const P256KeyPair& key) {
    AddFile("\\", "a.dat", "A", "A");
    AddDir("\\", "data");
    AddFile("data", "b.dat", "BB", "BB");
    ServeFile("a.dat", "A");
    ServeFile("data/b.dat", "BB");
    Publish(key);
  }

  std::string list;
  Manifest manifest;
};

// Signed with the second key: the manifest and signature follow the list, then the files; the
// serial is recorded, and the same publication passes again.
TEST_F(SignedRunTest, AcceptedPublicationIsInstalledAndItsSerialRecorded) {
  OneAtATime();
  PublishSmallRelease(kKeyB);
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Get("/kv9update/plat/filelist.list"), Get(kManifestUrl), Get(kSigUrl),
                                      Get(kBlocksUrl), Get("/kv9update/plat/release/a.dat"),
                                      Get("/kv9update/plat/release/data/b.dat")}));
  EXPECT_EQ(updater->Texts(),
            (std::vector<std::string>{
                kConnecting, kListStart, kListDone, Start("updatetmp/plat/filelist.manifest"),
                Done("updatetmp/plat/filelist.manifest"), Start("updatetmp/plat/filelist.manifest.sig"),
                Done("updatetmp/plat/filelist.manifest.sig"), kStarting, Start("a.dat"), Done("a.dat"),
                Start("data\\b.dat"), Done("data\\b.dat"), kDone}));
  EXPECT_EQ(WorkDir::Read("a.dat"), "A");
  EXPECT_EQ(WorkDir::Read("data\\b.dat"), "BB");
  EXPECT_EQ(WorkDir::Read(kRecord), "1000\n");

  NewUpdater();
  updater->TrustUpdateKeys(kTrusted, 2);
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(updater->Texts().back(), kDone);
  EXPECT_EQ(WorkDir::Read(kRecord), "1000\n");
}

// Each refusal stops the run after the three files: nothing is created, installed or recorded.
TEST_F(SignedRunTest, RefusedPublicationLeavesTheInstallationAsItWas) {
  SKIP_WHERE_EMULATION_FAILS(kRefusalDiesEmulated);
  struct Case {
    const char* what;
    const char* faultUrl;  // answered with 404, or nullptr
    bool flipSignature;
    const char* record;  // the serial record before the run, or nullptr for none
    size_t requests;
  };
  const Case cases[] = {
      {"no manifest", kManifestUrl, false, nullptr, 2},
      {"no signature", kSigUrl, false, nullptr, 3},
      {"a bit of the signature flipped", nullptr, true, nullptr, 3},
      {"an older publication", nullptr, false, "1001\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    list.clear();
    manifest.rows.clear();
    PublishSmallRelease(kKeyA);
    if (c.faultUrl) server.Fault(c.faultUrl, "404");
    if (c.flipSignature) {
      Signature sig{};
      std::string text, error;
      ASSERT_TRUE(SignManifest(manifest, kKeyA, &text, &sig, &error));
      sig[40] ^= 0x01;
      server.Serve(kSigUrl, std::string(sig.begin(), sig.end()));
    }
    DeleteFileA(kRecord);
    if (c.record) dir.Write("updatetmp/plat/manifest.serial", c.record);
    NewUpdater();
    updater->TrustUpdateKeys(kTrusted, 2);

    EXPECT_FALSE(updater->RunUpdate());
    EXPECT_EQ(updater->Texts().back(), kSignedFailed);
    std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests.front(), Get("/kv9update/plat/filelist.list"));
    EXPECT_FALSE(WorkDir::Exists("a.dat"));
    EXPECT_FALSE(WorkDir::Exists("data"));
    EXPECT_EQ(WorkDir::Read(kRecord), c.record ? c.record : "<missing>");
    EXPECT_EQ(updater->m_nFileCount.load(), 0);
  }
}

// A file whose bytes are not those the manifest names (though they carry the listed checksum)
// is fetched once more, like a checksum mismatch, and then fails; an installed file stays.
TEST_F(SignedRunTest, FileUnlikeItsManifestRowIsFetchedOnceMoreThenFails) {
  struct Case {
    const char* what;
    std::string served;  // the list's checksum is taken of these bytes
    std::string signed_;
    const char* fault;  // or nullptr
    bool ok;
  };
  const Case cases[] = {
      {"same size, other digest", "EVIL", "REAL", nullptr, false},
      {"longer than signed", "REAL!", "REAL", nullptr, false},
      {"wrong only in the first answer", "REAL", "REAL", "corrupt-once", true},
  };
  const std::string url = "/kv9update/plat/release/p.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Reset();
    list.clear();
    manifest.rows.clear();
    AddFile("\\", "p.dat", c.served, c.signed_);
    ServeFile("p.dat", c.served);
    if (c.fault) server.Fault(url, c.fault);
    Publish(kKeyA);
    dir.Write("p.dat", "installed");
    DeleteFileA(kRecord);
    NewUpdater();
    updater->TrustUpdateKeys(kTrusted, 2);

    EXPECT_EQ(updater->RunUpdate(), c.ok);
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[3], Get(kBlocksUrl));
    EXPECT_EQ(requests[4], Get(url));
    EXPECT_EQ(requests[5], Get(url));
    EXPECT_EQ(WorkDir::Read("p.dat"), c.ok ? c.signed_ : "installed");
    EXPECT_EQ(updater->Texts().back(), c.ok ? kDone : kFileFailed);
    EXPECT_FALSE(WorkDir::Exists(kDownloadTempPath));
  }
}

// Many files in flight at once, each checked by its own signed size and SHA-256: one served
// unlike its row fails alone after its second request; every other file is installed.
TEST_F(SignedRunTest, ManySignedFilesInFlightAreEachCheckedAgainstTheirRow) {
  AddDir("\\", "many");
  for (int i = 0; i < 24; ++i) {
    std::string name = "m" + std::to_string(i) + ".dat", bytes = "signed " + std::to_string(i);
    // File 9 is served (and listed) other than it was signed.
    std::string served = i == 9 ? "unsigned " + std::to_string(i) : bytes;
    AddFile("many", name, served, bytes);
    ServeFile("many/" + name, served);
  }
  Publish(kKeyA);
  server.Fault("*", "delay 30");
  EXPECT_FALSE(updater->RunUpdate());
  EXPECT_GT(server.MostOpenAtOnce(), 1);
  // One file unlike its row: none of the release is put in place.
  EXPECT_FALSE(WorkDir::Exists("many"));
  std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), Get("/kv9update/plat/release/many/m9.dat")), 2);
  EXPECT_EQ(updater->m_nFileIndex.load(), updater->m_nFileCount.load() - 1);
  EXPECT_EQ(updater->Texts().back(), kFileFailed);
}

// Every size is signed: a stage that cannot fit is known before any file is asked for.
TEST_F(SignedRunTest, NoRoomForASignedStageAsksForNoFile) {
  PublishSmallRelease(kKeyA);
  updater->m_nMostFreeBytes = kSpaceMarginBytes + kClusterBytes;
  EXPECT_FALSE(updater->RunUpdate());
  std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.find("/release/") != std::string::npos; }),
            0);
  EXPECT_EQ(updater->Texts().back(), "磁盘空间不足，请清理磁盘后重试！(D)");
  EXPECT_FALSE(WorkDir::Exists("a.dat"));
  EXPECT_FALSE(WorkDir::Exists("data"));
}

// A server whose publication is refused counts as failed: the next server's is accepted, and
// only its serial is recorded. Refused everywhere (an older serial on both), the run ends with
// the signed text and nothing installed or recorded.
TEST_F(SignedRunTest, RefusedPublicationMovesTheRunToTheNextServer) {
  SKIP_WHERE_EMULATION_FAILS(kRefusalDiesEmulated);
  ASSERT_NE(server.NginxPort(), 0) << "run through tests/support/run_with_servers.py --nginx";
  const std::vector<std::string> refused = {kConnecting,
                                            kListStart,
                                            kListDone,
                                            Start("updatetmp/plat/filelist.manifest"),
                                            Done("updatetmp/plat/filelist.manifest"),
                                            Start("updatetmp/plat/filelist.manifest.sig"),
                                            Done("updatetmp/plat/filelist.manifest.sig"),
                                            Fallback(2, 2),
                                            kListStart,
                                            kListDone,
                                            Start("updatetmp/plat/filelist.manifest"),
                                            Done("updatetmp/plat/filelist.manifest"),
                                            Start("updatetmp/plat/filelist.manifest.sig"),
                                            Done("updatetmp/plat/filelist.manifest.sig")};
  PublishSmallRelease(kKeyA);
  // The fault server alone changes the signature's first byte; nginx serves it as signed.
  server.Fault(kSigUrl, "corrupt");
  FallBackTo({server.NginxPort()});
  EXPECT_TRUE(updater->RunUpdate());
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Get("/kv9update/plat/filelist.list"),
                                                         Get(kManifestUrl), Get(kSigUrl)}));
  std::vector<std::string> texts = updater->Texts();
  ASSERT_GT(texts.size(), refused.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + refused.size()), refused);
  EXPECT_EQ(texts.back(), kDone);
  EXPECT_EQ(WorkDir::Read("data\\b.dat"), "BB");
  EXPECT_EQ(WorkDir::Read(kRecord), "1000\n");

  DeleteFileA("a.dat");
  dir.Write("updatetmp/plat/manifest.serial", "1001\n");
  server.Reset();
  list.clear();
  manifest.rows.clear();
  PublishSmallRelease(kKeyA);
  NewUpdater();
  updater->TrustUpdateKeys(kTrusted, 2);
  FallBackTo({server.NginxPort()});
  EXPECT_FALSE(updater->RunUpdate());
  std::vector<std::string> expected = refused;
  expected.push_back(kSignedFailed);
  EXPECT_EQ(updater->Texts(), expected);
  EXPECT_FALSE(WorkDir::Exists("a.dat"));
  EXPECT_EQ(WorkDir::Read(kRecord), "1001\n");
}

}  // namespace
