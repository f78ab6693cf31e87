/*
 * Hands control to wombi::run and returns its result as the exit code.
 */
#include "shell/startup.h"

int main() {
  return wombi::run();
}
