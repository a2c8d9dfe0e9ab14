// The desktop program's process entry on the Linux desktop: the one place where the program
// meets a real backend, built into the executable alone.

#include <pthread.h>

#include <string>
#include <vector>

#include "shell/gtk/gtk_platform.hpp"
#include "src/app.hpp"

int main(int argc, char** argv) {
  // Fatal messages name the thread they come from.
  pthread_setname_np(pthread_self(), "main");
  std::vector<std::string> args(argv, argv + argc);
  return vantu::app::run(std::move(args), vantu::shell::gtk_platform_factory());
}
