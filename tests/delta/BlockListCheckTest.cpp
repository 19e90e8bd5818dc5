// The acceptance of a signed block list beside an accepted manifest, with real signatures of
// this build's publisher signer and this build's verifier.
#include "delta/BlockListCheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/TrustedKeys.h"
#include "keys/Signer.h"
#include "support/TestKeyPairs.h"

namespace {

// A publication's accepted manifest and its block list, changed by a case before and after signing.
struct Trial {
  // The manifest lists pack.dat as a file and data as a directory, and byKey maps each of them to
  // its row.
  Manifest manifest;
  BlockList blocks;
  P256KeyPair key = kKeyA;
  std::string text;  // the block list's bytes, set when signed
  std::string sig;

  Trial() {
    manifest.strTarget = "plat";
    manifest.nSerial = 101;
    ManifestRow file;
    file.strDir = "\\";
    file.strName = "pack.dat";
    file.nSize = 300000;
    ManifestRow dir;
    dir.strDir = "\\";
    dir.strName = "data";
    dir.bFile = false;
    manifest.rows = {file, dir};
    manifest.byKey = {{ManifestRowKey("\\", "pack.dat"), 0}, {ManifestRowKey("\\", "data"), 1}};
    blocks.strTarget = "plat";
    blocks.nSerial = 101;
    BlockListRow row;
    row.strDir = "\\";
    row.strName = "pack.dat";
    // This is the length of an index of five 56-byte entries plus the 76 bytes of header and
    // trailer.
    row.nIndexSize = 76 + 5 * 56;
    row.nDataSize = 200000;
    blocks.rows = {row};
  }
  // Signs the SHA-256 of the formatted text, so any change made to text after this call breaks the
  // signature.
  void Sign() {
    text = FormatBlockList(blocks);
    Sha256Digest digest{};
    ASSERT_TRUE(Sha256Of(text.data(), text.size(), &digest));
    Signature s{};
    std::string why;
    ASSERT_TRUE(SignDigest(key, digest, &s, &why)) << why;
    sig.assign(s.begin(), s.end());
  }
};

struct CheckCase {
  const char* what;
  std::function<void(Trial&)> before;  // changes what is signed
  std::function<void(Trial&)> after;   // changes what is downloaded, after signing
  BlockListVerdict verdict;
};

// A no-op, used for whichever of the two steps a case leaves alone.
void Nothing(Trial&) {}

TEST(AcceptBlockList, AcceptsOnlyTheSignedBlockListOfTheAcceptedManifest) {
  const PublicKey trusted[] = {kKeyA.publicKey, kKeyB.publicKey};
  CTrustedKeys trust(trusted, 2);
  P256KeyPair other;
  std::string why;
  ASSERT_TRUE(GenerateKeyPair(&other, &why)) << why;
  // A cut or empty signature gives the size verdict rather than the bad-signature one. "PACK.DAT"
  // shows that rows are matched case-sensitively. "plat extra" is validly signed, yet its text
  // does not read back as a block list.
  const CheckCase cases[] = {
      {"as published", Nothing, Nothing, BLOCKS_ACCEPTED},
      {"signed by the second trusted key", [](Trial& t) { t.key = kKeyB; }, Nothing, BLOCKS_ACCEPTED},
      {"no block data at all", [](Trial& t) { t.blocks.rows.clear(); }, Nothing, BLOCKS_ACCEPTED},
      {"signed by an untrusted key", [&](Trial& t) { t.key = other; }, Nothing, BLOCKS_SIGNATURE_BAD},
      {"an index digest altered after signing", Nothing,
       [](Trial& t) { t.text[t.text.find(" 0000") + 1] = '1'; }, BLOCKS_SIGNATURE_BAD},
      {"the manifest's signature beside it", Nothing, [](Trial& t) { t.sig[0] ^= 1; }, BLOCKS_SIGNATURE_BAD},
      {"a signature cut short", Nothing, [](Trial& t) { t.sig.pop_back(); }, BLOCKS_SIGNATURE_SIZE},
      {"no signature", Nothing, [](Trial& t) { t.sig.clear(); }, BLOCKS_SIGNATURE_SIZE},
      {"an older publication's block list", [](Trial& t) { t.blocks.nSerial = 100; }, Nothing,
       BLOCKS_OTHER_SERIAL},
      {"an unsigned publication's block list", [](Trial& t) { t.blocks.nSerial = 0; }, Nothing,
       BLOCKS_OTHER_SERIAL},
      {"another target's block list", [](Trial& t) { t.blocks.strTarget = "game1"; }, Nothing,
       BLOCKS_OTHER_TARGET},
      {"a row for a directory", [](Trial& t) { t.blocks.rows[0].strName = "data"; }, Nothing,
       BLOCKS_ROW_UNKNOWN},
      {"a row for no row of the list", [](Trial& t) { t.blocks.rows[0].strName = "PACK.DAT"; }, Nothing,
       BLOCKS_ROW_UNKNOWN},
      {"a signed text of no block list", [](Trial& t) { t.blocks.strTarget = "plat extra"; }, Nothing,
       BLOCKS_MALFORMED},
  };
  // Each case gets a fresh Trial, changes what is signed, signs it, then changes what is
  // downloaded.
  for (const CheckCase& c : cases) {
    Trial t;
    c.before(t);
    t.Sign();
    c.after(t);
    BlockList out;
    BlockListVerdict v = AcceptBlockList(t.text, t.sig, t.manifest, trust, &out);
    EXPECT_EQ(v, c.verdict) << c.what << ": " << BlockListVerdictText(v);
    // When accepted, the output must carry every signed row, including none at all when the list
    // was emptied.
    if (v == BLOCKS_ACCEPTED) {
      EXPECT_EQ(out.rows.size(), t.blocks.rows.size()) << c.what;
    }
  }
}

}  // namespace
