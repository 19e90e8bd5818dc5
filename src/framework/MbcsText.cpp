/*
 * Scans byte strings one character at a time under a code page's lead-byte rules, so that a trail
 * byte equal to "\" or to an ASCII letter is never taken for a character of its own.
 * ForEachCharStart is the shared walker: it hands the first byte of each character to a callback,
 * which returns false to stop early. The finders, the splitter and the name folder all build on
 * it. The GBK and single-byte code pages are built once, on first use, and then shared.
 */
#include "framework/MbcsText.h"

namespace mbcs {

namespace {

// Calls visit(index) for every byte of s that starts a character, in order.
template <typename Visit>
void ForEachCharStart(const std::string& s, const CCodePage& cp, Visit visit) {
  for (size_t i = 0; i < s.size(); ++i) {
    // The index is advanced only after the callback returns true, so a false return stops the walk
    // on the character it was given.
    if (!visit(i)) return;
    // A lead byte at the very end has no trail byte; it stands alone.
    if (cp.IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ++i;
  }
}

CCodePage MakeGbk() {
  // One range, 0x81 to 0xFE, then the pair of zeros that ends the list.
  const unsigned char kRanges[] = {0x81, 0xFE, 0, 0};
  return CCodePage::FromLeadRanges(kRanges, sizeof kRanges);
}

}  // namespace

const CCodePage& CCodePage::Gbk() {
  static const CCodePage s_gbk = MakeGbk();
  return s_gbk;
}

const CCodePage& CCodePage::SingleByte() {
  static const CCodePage s_single;
  return s_single;
}

CCodePage CCodePage::FromLeadRanges(const unsigned char* pRanges, size_t nMaxBytes) {
  CCodePage cp;
  // Stops at the zero pair or when fewer than two bytes are left; {0x81, 0xFE, 0, 0} marks 126
  // lead bytes.
  for (size_t i = 0; i + 1 < nMaxBytes && (pRanges[i] != 0 || pRanges[i + 1] != 0); i += 2) {
    // c is unsigned rather than a byte, so a range that ends at 0xFF still stops once c reaches
    // 0x100.
    for (unsigned c = pRanges[i]; c <= pRanges[i + 1]; ++c) cp.m_abLead.set(c);
  }
  return cp;
}

size_t FindLastSeparator(const std::string& s, const CCodePage& cp) {
  size_t found = std::string::npos;
  ForEachCharStart(s, cp, [&](size_t i) {
    if (IsSeparator(s[i])) found = i;
    return true;
  });
  return found;
}

size_t FindLastChar(const std::string& s, char ch, const CCodePage& cp) {
  size_t found = std::string::npos;
  ForEachCharStart(s, cp, [&](size_t i) {
    if (s[i] == ch) found = i;
    return true;
  });
  return found;
}

bool ContainsChar(const std::string& s, char ch, const CCodePage& cp) {
  bool found = false;
  ForEachCharStart(s, cp, [&](size_t i) {
    // found is rewritten at every character, so the walk must stop at the first match, which
    // returning !found does.
    found = s[i] == ch;
    return !found;
  });
  return found;
}

std::vector<std::string> SplitAtSeparators(const std::string& s, const CCodePage& cp) {
  std::vector<std::string> parts;
  size_t start = 0;
  ForEachCharStart(s, cp, [&](size_t i) {
    if (IsSeparator(s[i])) {
      // "a\\\\b" gives "a", "", "b", and a leading separator gives an empty first part.
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
    return true;
  });
  parts.push_back(s.substr(start));
  return parts;
}

static char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ReplaceMalformedGbk(const std::string& s, char replacement) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    // GBK's single-byte characters are ASCII; every other character is a lead and a trail byte.
    if (IsLeadByte(c) && i + 1 < out.size() && IsTrailByte(static_cast<unsigned char>(out[i + 1])))
      ++i;
    else if (c >= 0x80)
      out[i] = replacement;
  }
  return out;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}

std::string LowerAscii(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

std::string FoldNameCase(const std::string& s, const CCodePage& cp) {
  std::string out(s);
  ForEachCharStart(out, cp, [&](size_t i) {
    // Only bytes that start a character are lowered, so a trail byte from 0x41 to 0x5A keeps its
    // code and two double-byte names stay apart.
    out[i] = LowerAsciiChar(out[i]);
    return true;
  });
  return out;
}

std::string UrlPathOf(const std::string& s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    // Steps over pairs using GBK's fixed lead bytes, whatever the system code page is.
    if (IsLeadByte(static_cast<unsigned char>(out[i])) && i + 1 < out.size())
      ++i;
    else if (out[i] == '\\')
      out[i] = '/';
  }
  return out;
}

}  // namespace mbcs
