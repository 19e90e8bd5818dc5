// Byte-string helpers that follow the double-byte rules of a multibyte code page.
// A lead byte is always followed by one trail byte, which may equal "\" (0x5C) or an ASCII
// letter; scans must step over such pairs. Which bytes lead depends on the code page: local
// paths follow the system's ANSI code page (SystemCodePage), the server's texts are GBK.
// Portable: no Windows header.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

namespace mbcs {

// True when c starts a double-byte character in GBK (code page 936), the server's texts.
inline bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// True when c may follow a GBK lead byte as the second byte of a character.
inline bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// True for "\" and "/".
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The lead and trail bytes of one code page. Cheap to copy; immutable once made.
class CCodePage {
 public:
  // GBK (936): lead bytes 0x81..0xFE.
  static const CCodePage& Gbk();
  // A code page of single-byte characters only, such as 1252: no byte leads.
  static const CCodePage& SingleByte();
  // A double-byte code page whose lead bytes are the inclusive ranges of pRanges (pairs of
  // first and last byte, ended by a pair of zeros or after nMaxBytes bytes), as the system
  // reports them. Its trail bytes are taken to be GBK's, which hold every double-byte ANSI
  // code page's; only whether a pair is well formed depends on that.
  static CCodePage FromLeadRanges(const unsigned char* pRanges, size_t nMaxBytes);

  // True when c starts a double-byte character.
  bool IsLeadByte(unsigned char c) const { return m_abLead[c]; }
  // True when c may follow a lead byte as the second byte of a character.
  bool IsTrailByte(unsigned char c) const { return mbcs::IsTrailByte(c); }

 private:
  std::bitset<256> m_abLead;
};

// The code page the system reads this process's narrow paths in: the ANSI code page on
// Windows, read once; GBK elsewhere, where the program's texts are GBK.
const CCodePage& SystemCodePage();

// Index of the last "\" or "/" of s that is a whole character, or npos.
size_t FindLastSeparator(const std::string& s, const CCodePage& cp);

// Index of the last occurrence of the single-byte character ch as a whole character, or npos.
size_t FindLastChar(const std::string& s, char ch, const CCodePage& cp);

// True when s holds the single-byte character ch as a whole character (not a trail byte).
bool ContainsChar(const std::string& s, char ch, const CCodePage& cp);

// Splits s at whole-character separators ("\" or "/") into its components, empty ones included.
std::vector<std::string> SplitAtSeparators(const std::string& s, const CCodePage& cp);

// The GBK text s with every byte that is no whole GBK character (0x80, 0xFF, a trail byte
// alone, a lead byte without its trail byte) replaced by replacement.
std::string ReplaceMalformedGbk(const std::string& s, char replacement);

// Byte-wise equality that ignores the case of the ASCII letters A..Z only. For ASCII texts
// (hosts, targets, header names) and for a name against an ASCII text; two names compare by
// FoldNameCase, as a trail byte may look like a letter.
bool EqualsNoCase(const std::string& a, const std::string& b);

// The ASCII letters A..Z of s made lower case; every other byte unchanged. For ASCII texts only,
// as EqualsNoCase.
std::string LowerAscii(const std::string& s);

// The name s as the file system compares names of code page cp, as far as a narrow text can
// say: the ASCII letters that are whole characters made lower case, the bytes of double-byte
// characters kept (GBK's 說 D5 66 and 誇 D5 46 stay two names). Equal results name one file.
std::string FoldNameCase(const std::string& s, const CCodePage& cp);

// The GBK path s as the updater puts it in a URL: every "\" made "/", stepping over
// double-byte characters whose trail byte has the same code. Nothing else is escaped.
std::string UrlPathOf(const std::string& s);

}  // namespace mbcs
