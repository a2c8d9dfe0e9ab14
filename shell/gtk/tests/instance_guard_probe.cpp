// A launch of its own for the single-instance tests: claims the id in INSTANCE_GUARD_PROBE_ID
// with its command line and working directory. It prints "second" when it handed them over, or
// "primary" and then one JSON line per later launch until its standard input ends.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/json.hpp"
#include "shell/gtk/instance_guard_gtk.hpp"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean on_input(gint fd, GIOCondition, gpointer loop) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* id = std::getenv("INSTANCE_GUARD_PROBE_ID");
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (id == nullptr || error) {
    print_line("error: no id or no working directory");
    return 2;
  }
  auto guard = vantu::shell::make_gtk_instance_guard();
  auto first = guard->claim(id, std::vector<std::string>(argv, argv + argc), cwd,
                            [](std::vector<std::string> args, std::filesystem::path from) {
                              print_line(vantu::base::compact_json(
                                  vantu::base::Json{{"args", args}, {"cwd", from.string()}}));
                            });
  if (!first) {
    print_line("error: " + first.error());
    return 2;
  }
  if (!*first) {
    print_line("second");
    return 0;
  }
  print_line("primary");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
