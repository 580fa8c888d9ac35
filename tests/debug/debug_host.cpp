// The program with its debug server, for the debug tests and for maintainers: the shipped
// program's own run (host/program_run.h), whose debug start serves --debug-port N on
// 127.0.0.1:N once the machine is up. It is built in the test tree only, never installed and
// never copied beside the program; it runs from a copy of the program folder.
#include "debug/debug_server.h"
#include "host/program_run.h"

namespace {

void serve(int port) {
  if (port > 0) debug_server_init(port);
}

}  // namespace

int main(int argc, char** argv) {
  return program_run(argc, argv, serve);
}
