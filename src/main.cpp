#include <cstdio>

int main() {
  std::puts("orvo " ORVO_VERSION_FALLBACK);
  return 0;
}
