// framewell-host: a stand-in for the engine that drives the Framewell plug-in through its
// exports, and the project's command-line player.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const host::ParseResult parsed = host::ParseArguments(args);
  if (!parsed.options) {
    std::fprintf(stderr, "framewell-host: %s\n(framewell-host help lists the commands and options)\n",
                 parsed.error.c_str());
    return 2;
  }
  return host::RunCommand(*parsed.options);
}
