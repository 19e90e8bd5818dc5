// The key commands of pellarin-publish: --new-key makes a signing key, --public-key prints
// the public key of one in the form the updater's build option takes. Portable: no Windows header.
#pragma once

#include <cstdio>
#include <filesystem>

// Writes a new key file at path, readable by its owner only, and prints its public key to out;
// an existing file is never replaced. Returns 0, or 1 with a message on err.
int RunNewKey(const std::filesystem::path& path, FILE* out, FILE* err);

// Prints the public key of the key file at path to out. Returns 0, or 1 with a message on err.
int RunPrintPublicKey(const std::filesystem::path& path, FILE* out, FILE* err);
