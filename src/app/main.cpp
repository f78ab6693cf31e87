#include "app/startup.h"

int main() {
  return wombi::run();
}
