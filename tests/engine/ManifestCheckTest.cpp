// The acceptance check of a downloaded publication, with real signatures made by this build's
// publisher signer (libcrypto natively, bcrypt under Wine) and checked by this build's verifier.
#include "engine/ManifestCheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/FileList.h"
#include "engine/TrustedKeys.h"
#include "keys/Signer.h"
#include "support/TestKeyPairs.h"

namespace {

// Returns an all-zero digest when hashing fails; EXPECT_TRUE records the failure but lets the case
// run on.
Sha256Digest Sha(const std::string& bytes) {
  Sha256Digest d{};
  EXPECT_TRUE(Sha256Of(bytes.data(), bytes.size(), &d));
  return d;
}

// Builds a file row whose size and digest come from the content itself. For example, "one" gives
// nSize 3, whatever number the list line carries.
ManifestRow Row(const char* dir, const char* name, const std::string& content) {
  ManifestRow row;
  row.strDir = dir;
  row.strName = name;
  row.nSize = content.size();
  row.digest = Sha(content);
  return row;
}

// Directory rows set no size or digest, so those fields keep ManifestRow's defaults.
ManifestRow DirRow(const char* dir, const char* name) {
  ManifestRow row;
  row.strDir = dir;
  row.strName = name;
  row.bFile = false;
  return row;
}

// One publication as the updater downloads it, changed by a case before and after signing.
struct Trial {
  // Each list line reads directory:name:number, and "#end" closes the list. The rows built in the
  // constructor spell the same directories and names, so the untouched trial describes the list
  // exactly.
  std::string list = "\\:a.txt:1\r\n\\:data:0\r\ndata:b.txt:2\r\n#end\r\n";
  Manifest manifest;
  P256KeyPair key = kKeyA;
  std::string target = "plat";
  uint64_t highest = 100;  // the serial accepted before
  std::string text;        // the manifest's bytes, set when signed
  std::string sig;

  Trial() {
    manifest.strTarget = "plat";
    // 101 lies above highest 100, so the untouched trial is current.
    manifest.nSerial = 101;
    manifest.rows = {Row("\\", "a.txt", "one"), DirRow("\\", "data"), Row("data", "b.txt", "two")};
  }
  // The list's size and digest are taken here, after any before-change, so the signed manifest
  // covers the list as it then stands. Any after-change to the list makes it differ from the
  // manifest. If SignDigest fails, the ASSERT leaves only this function, and the case runs on
  // without a signature.
  void Sign() {
    manifest.nListSize = list.size();
    manifest.listDigest = Sha(list);
    text = FormatManifest(manifest);
    Signature s{};
    std::string why;
    ASSERT_TRUE(SignDigest(key, Sha(text), &s, &why)) << why;
    // The signature is kept as a string so that cases can shorten, lengthen or empty it: 63, 65 or
    // 0 bytes.
    sig.assign(s.begin(), s.end());
  }
};

struct CheckCase {
  const char* what;
  std::function<void(Trial&)> before;  // changes what is signed
  std::function<void(Trial&)> after;   // changes what is downloaded, after signing
  ManifestVerdict verdict;
};

// Serves as both the before-change and the after-change of a case that leaves that stage alone.
void Nothing(Trial&) {}

TEST(AcceptManifest, AcceptsOnlyASignedCurrentPublicationThatDescribesTheListExactly) {
  const PublicKey trusted[] = {kKeyA.publicKey, kKeyB.publicKey};
  // Two keys are trusted, so a signature by either one passes, as the "second key" case shows.
  CTrustedKeys trust(trusted, 2);
  // This is a fresh pair outside trust, so its valid signature must still fail.
  P256KeyPair other;
  std::string why;
  ASSERT_TRUE(GenerateKeyPair(&other, &why)) << why;

  // A serial equal to the highest passes, and the target is matched regardless of letter case. Row
  // names are matched exactly: "B.txt" counts as a missing row.
  const CheckCase cases[] = {
      {"as published", Nothing, Nothing, MANIFEST_ACCEPTED},
      {"second key", [](Trial& t) { t.key = kKeyB; }, Nothing, MANIFEST_ACCEPTED},
      {"equal serial", [](Trial& t) { t.manifest.nSerial = 100; }, Nothing, MANIFEST_ACCEPTED},
      {"target in other letter case", [](Trial& t) { t.target = "PLAT"; }, Nothing, MANIFEST_ACCEPTED},
      {"nothing accepted before",
       [](Trial& t) {
         // Both values are 0 here, so the serial is equal to the highest and is accepted.
         t.manifest.nSerial = 0;
         t.highest = 0;
       },
       Nothing, MANIFEST_ACCEPTED},

      {"another key", [&](Trial& t) { t.key = other; }, Nothing, MANIFEST_SIGNATURE_BAD},
      {"flipped bit in the manifest", Nothing, [](Trial& t) { t.text[30] ^= 0x01; }, MANIFEST_SIGNATURE_BAD},
      {"line added to the manifest", Nothing, [](Trial& t) { t.text += "dir \\:extra\n"; },
       MANIFEST_SIGNATURE_BAD},
      {"flipped bit in the signature", Nothing, [](Trial& t) { t.sig[40] ^= 0x10; }, MANIFEST_SIGNATURE_BAD},
      {"signature of 63 bytes", Nothing, [](Trial& t) { t.sig.pop_back(); }, MANIFEST_SIGNATURE_SIZE},
      {"signature of 65 bytes", Nothing, [](Trial& t) { t.sig += '\0'; }, MANIFEST_SIGNATURE_SIZE},
      {"empty signature", Nothing, [](Trial& t) { t.sig.clear(); }, MANIFEST_SIGNATURE_SIZE},

      {"flipped bit in the list", Nothing, [](Trial& t) { t.list[3] ^= 0x01; }, MANIFEST_LIST_DIFFERS},
      {"line added to the list", Nothing, [](Trial& t) { t.list += "\\:x.txt:5\r\n"; },
       MANIFEST_LIST_DIFFERS},
      {"another target", [](Trial& t) { t.manifest.strTarget = "game1"; }, Nothing, MANIFEST_OTHER_TARGET},
      {"older serial", [](Trial& t) { t.manifest.nSerial = 99; }, Nothing, MANIFEST_REPLAYED},
      {"signed but malformed", Nothing,
       [&](Trial& t) {
         // The trailing LF makes a blank line. Re-signing with kKeyA keeps the signature valid, so
         // only the parse can refuse it.
         t.text += "\n";
         Signature s{};
         std::string w;
         ASSERT_TRUE(SignDigest(kKeyA, Sha(t.text), &s, &w));
         t.sig.assign(s.begin(), s.end());
       },
       MANIFEST_MALFORMED},

      {"row missing", [](Trial& t) { t.manifest.rows.pop_back(); }, Nothing, MANIFEST_ROW_MISSING},
      {"row extra", [](Trial& t) { t.manifest.rows.push_back(Row("data", "c.txt", "3")); }, Nothing,
       MANIFEST_ROW_EXTRA},
      {"row duplicated", [](Trial& t) { t.manifest.rows.push_back(t.manifest.rows[0]); }, Nothing,
       MANIFEST_ROW_REPEATED},
      {"row in another letter case", [](Trial& t) { t.manifest.rows[2].strName = "B.txt"; }, Nothing,
       MANIFEST_ROW_MISSING},
      {"directory given as a file", [](Trial& t) { t.manifest.rows[1].bFile = true; }, Nothing,
       MANIFEST_KIND_DIFFERS},
      {"file given as a directory", [](Trial& t) { t.manifest.rows[0].bFile = false; }, Nothing,
       MANIFEST_KIND_DIFFERS},
  };
  // Each case starts from a fresh Trial and applies its steps in the order before, sign, after.
  for (const CheckCase& c : cases) {
    Trial t;
    c.before(t);
    t.Sign();
    c.after(t);
    Manifest manifest;
    FileList remote;
    // The manifest and remote outputs are not examined in this loop; only the verdict is checked.
    ManifestVerdict v = AcceptManifest(t.list, t.text, t.sig, t.target, t.highest, trust, &manifest, &remote);
    EXPECT_EQ(v, c.verdict) << c.what << ": " << ManifestVerdictText(v);
  }

  // No trusted key, no acceptance.
  Trial t;
  t.Sign();
  Manifest manifest;
  FileList remote;
  // With no keys trusted, even a current, well-formed publication fails as a bad signature.
  EXPECT_EQ(AcceptManifest(t.list, t.text, t.sig, t.target, 0, CTrustedKeys(nullptr, 0), &manifest, &remote),
            MANIFEST_SIGNATURE_BAD);
}

TEST(AcceptManifest, GivesTheListRowsAndTheirManifestRows) {
  Trial t;
  // The duplicate list line is not refused, because the manifest holds one row per directory and
  // name, and a lookup finds a row for both copies.
  t.list = "\\:a.txt:1\r\n\\:data:0\r\ndata:b.txt:2\r\ndata:b.txt:2\r\n#end\r\n";  // a row listed twice
  t.Sign();
  const PublicKey trusted[] = {kKeyA.publicKey};
  Manifest manifest;
  FileList remote;
  ASSERT_EQ(AcceptManifest(t.list, t.text, t.sig, "plat", 0, CTrustedKeys(trusted, 1), &manifest, &remote),
            MANIFEST_ACCEPTED);
  EXPECT_EQ(manifest.nSerial, 101u);
  // The four entries are one per list line before "#end": a.txt, data, and b.txt twice.
  ASSERT_EQ(remote.size(), 4u);
  for (const FileEntry& e : remote) {
    // Every list entry, duplicates included, must find its manifest row, and that row's kind must
    // agree with IsFileName for the name.
    const ManifestRow* row = FindManifestRow(manifest, e.m_strDir, e.m_strName);
    ASSERT_NE(row, nullptr) << e.m_strName;
    EXPECT_EQ(row->bFile, IsFileName(e.m_strName));
  }
  const ManifestRow* b = FindManifestRow(manifest, "data", "b.txt");
  // The size is 3, the length of "two", while the list line gives 2 for b.txt.
  EXPECT_EQ(b->nSize, 3u);
  EXPECT_EQ(b->digest, Sha("two"));
}

}  // namespace
