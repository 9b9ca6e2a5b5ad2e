// Start-up peer: a C++ program linked as kestnvme is (dynamically, with the
// C++ library) that writes one line through iostreams.
#include <iostream>

int main() {
  std::cout << "usage\n";
  return 0;
}
