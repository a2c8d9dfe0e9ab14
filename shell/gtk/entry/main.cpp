// The desktop program's process entry on the Linux desktop.

#include <pthread.h>

#include <string>
#include <vector>

#include "shell/core/program.hpp"
#include "shell/gtk/gtk_platform.hpp"

int main(int argc, char** argv) {
  // Fatal messages name the thread they come from.
  pthread_setname_np(pthread_self(), "main");
  std::vector<std::string> args(argv, argv + argc);
  return vantu::shell::program_main(std::move(args), vantu::shell::gtk_platform_factory());
}
