// The record of the highest manifest serial this installation accepted for a target, kept so
// that an older publication cannot be served again. Its text is the decimal serial and LF.
// Portable: no Windows header. Read and written on the update worker thread.
//
// A missing record means no signed publication was accepted yet, so any serial passes. So does
// a record that is not exactly one such line (a write cut short, outside meddling): refusing
// every update from then on would keep an installation from ever getting fixes, and the record
// is written whole to a second file first, so a short record is not left by a failed write.
#pragma once

#include <cstdint>
#include <string>

// "updatetmp/<target>/manifest.serial", relative to the installation directory.
std::string AcceptedSerialPath(const std::string& strTarget);

// The serial recorded at szPath; 0 when the file is missing or is not exactly one record.
uint64_t ReadAcceptedSerial(const char* szPath);

// Records nSerial at szPath, replacing any older record; false when it could not be written.
// Call only after a manifest of that serial was accepted.
bool WriteAcceptedSerial(const char* szPath, uint64_t nSerial);
