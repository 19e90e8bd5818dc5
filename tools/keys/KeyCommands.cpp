#include "keys/KeyCommands.h"

#include <string>
#include <system_error>

#include "common/HostNames.h"
#include "keys/KeyFile.h"
#include "publish/SignedManifest.h"
#include "keys/Signer.h"

namespace fs = std::filesystem;

int RunNewKey(const fs::path& path, FILE* out, FILE* err) {
  P256KeyPair key;
  std::string why;
  if (!GenerateKeyPair(&key, &why)) {
    fprintf(err, "pellarin-publish: %s\n", why.c_str());
    return 1;
  }
  FILE* f = CreatePrivateFile(path);
  if (f == nullptr) {
    fprintf(err, "pellarin-publish: %s: cannot be created (an existing file is never replaced)\n",
            DisplayPath(path).c_str());
    return 1;
  }
  std::string text = FormatKeyFile(key);
  bool bWritten = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !bWritten) {
    std::error_code ec;
    fs::remove(path, ec);
    fprintf(err, "pellarin-publish: %s: cannot be written\n", DisplayPath(path).c_str());
    return 1;
  }
  fprintf(out, "%s\n", PublicKeyText(key.publicKey).c_str());
  fprintf(err,
          "pellarin-publish: wrote the private key to %s; keep it secret and safe.\n"
          "pellarin-publish: build the updater with -DPELLARIN_UPDATE_KEY_1=<the public key above>\n",
          DisplayPath(path).c_str());
  return 0;
}

int RunPrintPublicKey(const fs::path& path, FILE* out, FILE* err) {
  P256KeyPair key;
  std::string error;
  if (!LoadSigningKey(path, &key, &error)) {
    fprintf(err, "pellarin-publish: %s\n", error.c_str());
    return 1;
  }
  fprintf(out, "%s\n", PublicKeyText(key.publicKey).c_str());
  return 0;
}
