// Program entry. The program never starts the debug server: --debug-port is accepted and has
// no effect here.
#include "host/program_run.h"

int main(int argc, char** argv) {
  return program_run(argc, argv, nullptr);
}
