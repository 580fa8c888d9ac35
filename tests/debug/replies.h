// The replies of debug commands, for the tests: one request run as the poll runs it, and
// replies checked by a JSON parser.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "debug/debug_server_io.h"
#include "report_files.h"

// The reply of one request line run in this process.
inline std::string run(const std::string& line) {
  debug_server_run_line(line.c_str());
  size_t n = 0;
  const char* r = debug_server_reply(&n);
  return std::string(r, n);
}

// Replies checked by a JSON parser, all of a test's in one parser run: each reply parsed, and
// its Python expression over it (as d) true.
class Replies {
 public:
  void expect(const std::string& reply, const std::string& expr) {
    const std::string n = std::to_string(n_++);
    std::ofstream("reply_" + n + ".json", std::ios::binary) << reply;
    std::ofstream("expr_" + n + ".txt", std::ios::binary) << expr;
  }
  // "" when every reply parsed and met its expression, else what did not.
  std::string check() {
    if (n_ == 0) return "";
    const std::string py = PSX_TEST_PYTHON;
    if (py.empty() || py.find("NOTFOUND") != std::string::npos)
      return "no python3 found to parse the JSON";
    std::ofstream("replies.py")
        << "import json\nbad=[]\n"
        << "for i in range(" << n_ << "):\n"
        << "  t=open('reply_%d.json'%i,encoding='utf-8').read()\n"
        << "  e=open('expr_%d.txt'%i,encoding='utf-8').read()\n"
        << "  try:\n    d=json.loads(t)\n    ok=eval(e)\n"
        << "  except Exception as x:\n    ok=False\n    e+=' ('+repr(x)+')'\n"
        << "  if not ok: bad.append('reply %d: %s: %s' % (i, e, t[:300]))\n"
        << "print('\\n'.join(bad))\n";
    const int rc = system(("'" + py + "' replies.py > replies.out 2>&1").c_str());
    std::string out = slurp("replies.out");
    for (int i = 0; i < n_; ++i) {
      unlink(("reply_" + std::to_string(i) + ".json").c_str());
      unlink(("expr_" + std::to_string(i) + ".txt").c_str());
    }
    unlink("replies.py");
    unlink("replies.out");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return rc == 0 ? out : "parser run failed: " + out;
  }

 private:
  int n_ = 0;
};

// A test of debug commands in a folder of its own, its JSON replies checked at its end.
class DebugCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  void TearDown() override { EXPECT_EQ(replies_.check(), ""); }
  ReportDir dir_;
  Replies replies_;
};
