#include "engine/DirectoryPath.h"

#include <gtest/gtest.h>

namespace {

using mbcs::CCodePage;
using Dirs = std::vector<std::string>;

TEST(DirectoryPrefixes, OneLevelAtATimeAsTheCodePageReadsTheSeparators) {
  struct Case {
    std::string path;
    Dirs gbk, single;
  };
  const Case cases[] = {
      {"data/maps\\x", {"data", "data\\maps", "data\\maps\\x"}, {"data", "data\\maps", "data\\maps\\x"}},
      // "淺" ends in the byte of "\": one character in GBK, a name and a separator in 1252.
      {"淺/sub", {"淺", "淺\\sub"}, {"\x9C", "\x9C\\", "\x9C\\\\sub"}},
      // 1252's "é" before a separator: a GBK lead byte would swallow it.
      {"Tarsuvio\xe9\\data", {"Tarsuvio\xe9\\data"}, {"Tarsuvio\xe9", "Tarsuvio\xe9\\data"}},
      {"/abs", {"\\abs"}, {"\\abs"}},
      {"a//b", {"a", "a\\", "a\\\\b"}, {"a", "a\\", "a\\\\b"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPrefixes(c.path, CCodePage::Gbk()), c.gbk) << c.path;
    EXPECT_EQ(DirectoryPrefixes(c.path, CCodePage::SingleByte()), c.single) << c.path;
  }
}

}  // namespace
