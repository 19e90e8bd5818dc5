// The baseline of the start benchmark: a plain loop that asks the size and times of every
// file a list names, as cheaply as Windows allows, and prints how long it took.
//   stamp_loop.exe LIST  (one relative path a line, from the current directory)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (f == nullptr) return 2;
  std::vector<std::string> paths;
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty()) paths.push_back(path);
  }
  fclose(f);
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  unsigned long long total = 0;
  size_t found = 0;
  for (const std::string& path : paths) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) continue;
    total += data.nFileSizeLow + data.ftLastWriteTime.dwLowDateTime;
    ++found;
  }
  QueryPerformanceCounter(&t1);
  printf("ms=%.3f files=%zu sum=%llu\n", (t1.QuadPart - t0.QuadPart) * 1000.0 / freq.QuadPart, found, total);
  return 0;
}
