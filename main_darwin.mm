#include <cstdio>

int main() {
  std::puts("Pelkora: not built yet");
  return 0;
}
