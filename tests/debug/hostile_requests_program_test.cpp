// Hostile requests against the debug test host on the demo, over its loopback socket: the
// numbers, names and connections a careless or malicious client sends get the command's own
// reply and leave the emulation answering. A table of the requests that once crashed or froze
// the host, then a sweep of every command of the table with hostile numbers and file names,
// each request followed by one the emulation must answer.
#include <ctype.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_cmd.h"
#include "debug_host_folder.h"
#include "debug_machine_child.h"
#include "replies.h"
#include "tests/support/ci.h"

namespace {

namespace fs = std::filesystem;

// The numbers a sweep request carries in every key: the edges of the int range, one past the
// exact doubles, a double's overflow, and what is no number at all.
const char* const k_numbers[] = {
    "0",     "-1",      "-2147483648", "2147483647", "9007199254740992",
    "1e308", "\"NaN\"", "\"text\"",    "[1,2]"};

// The names that follow each `before` in `text`, up to the next character no name holds.
std::vector<std::string> names_after(const std::string& text, const std::string& before) {
  std::vector<std::string> names;
  for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
    size_t end = at + before.size();
    while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '_')) ++end;
    if (end > at + before.size())
      names.push_back(text.substr(at + before.size(), end - at - before.size()));
  }
  return names;
}

std::string debug_source(const std::string& file) {
  return slurp((fs::path(PSX_SOURCE_DIR) / "debug" / file).string());
}

// Every key a command reads: the literal keys of the handlers' readers, and the few the
// handlers read through a list of their own (the sticks) or a search of the line (tolerance).
std::vector<std::string> request_keys() {
  std::set<std::string> keys = {"lx", "ly", "rx", "ry", "tolerance"};
  for (const auto& e : fs::directory_iterator(fs::path(PSX_SOURCE_DIR) / "debug")) {
    if (e.path().extension() != ".cpp") continue;
    for (const std::string& k : names_after(slurp(e.path().string()), "(line, \"")) keys.insert(k);
  }
  keys.erase("cmd");
  keys.erase("id");
  return {keys.begin(), keys.end()};
}

// The commands whose handlers the renderer library holds (their families' files), by the
// handler names the table's source gives them.
std::vector<std::string> renderer_commands() {
  std::set<std::string> handlers;
  for (const char* f : {"debug_cmd_render.cpp", "debug_cmd_shot.cpp", "debug_cmd_ws_backdrop.cpp"})
    for (const std::string& h : names_after(debug_source(f), "\nvoid handle_")) handlers.insert(h);
  // Rows of the table read {"name", handle_name}.
  const std::string table = debug_source("debug_commands.cpp");
  const std::vector<std::string> rows = names_after(table, "    {\""),
                                 used = names_after(table, "\", handle_");
  std::vector<std::string> names;
  for (size_t i = 0; i < rows.size() && i < used.size(); ++i)
    if (handlers.count(used[i])) names.push_back(rows[i]);
  return names;
}

// The debug test host on the demo in a working folder beside its program folder: what the
// host writes stays below the test's temporary folder, which goes afterwards.
class DemoHost : public ::testing::Test {
 protected:
  void SetUp() override { start({"--headless"}); }
  void start(const std::vector<std::string>& options) {
    ASSERT_FALSE(host_.program().empty()) << "no copy of the program folder with the debug host";
    top_ = fs::path(host_.program()).parent_path().parent_path();
    work_ = top_ / "work";
    fs::create_directory(work_);
    ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_));
    ASSERT_EQ(chdir(work_.c_str()), 0);
    for (int attempt = 0; attempt < 3 && !port_; ++attempt) {
      const int port = loopback_free_port();
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--debug-port", std::to_string(port)});
      m_.reset(new Machine(host_.program(), args, {}));
      const std::string failed =
          "psxtrelvik: debug server bind(" + std::to_string(port) + ") FAILED";
      if (m_->wait_for({listening_line(port), failed}) == 0) port_ = port;
    }
    ASSERT_NE(port_, 0) << (m_ ? m_->output() : "");
  }
  void TearDown() override {
    if (m_ && port_ && !stopped_) {
      // A host that still answers ends on a user's Ctrl-C; one that does not is ended here.
      if (!HasFailure() || answers()) {
        kill(m_->pid(), SIGINT);
        EXPECT_EQ(m_->wait_exit(), 0) << tail();
      } else {
        kill(m_->pid(), SIGKILL);
        m_->wait_exit();
      }
    }
    EXPECT_EQ(replies_.check(), "");
    if (old_cwd_[0]) {
      EXPECT_EQ(chdir(old_cwd_), 0);
    }
  }
  std::string ask(const std::string& line) { return request(port_, line + "\n"); }
  // The emulation answers a request of its own, with a fresh id.
  bool answers() {
    const std::string id = std::to_string(++alive_id_);
    return ask("{\"cmd\":\"frame\",\"id\":" + id + "}")
               .rfind("{\"id\":" + id + ",\"ok\":true,\"frame\":", 0) == 0;
  }
  // The end of the host's output, where a sanitizer's report or a crash shows.
  std::string tail() {
    const std::string out = m_ ? m_->output() : "";
    return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
  }
  // Each command with every hostile number in every key it could read, once all alike and
  // once mixed, then with hostile file names in every key that names a file; each request is
  // followed by one the emulation must answer. The replies must parse, carry their id, and say
  // why in "error" when they refuse; nothing is written outside the working folder.
  void sweep(const std::vector<std::string>& commands) {
    const std::vector<std::string> keys = request_keys();
    ASSERT_GT(keys.size(), 50u) << "the handlers' keys were not found in " << PSX_SOURCE_DIR;
    const size_t kinds = sizeof k_numbers / sizeof k_numbers[0];
    const OutsideDir outside;
    ASSERT_TRUE(outside.ok());
    std::ofstream(outside.path() + "/kept") << "theirs";
    ASSERT_EQ(symlink(outside.path().c_str(), "out_link"), 0);
    ASSERT_EQ(symlink((outside.path() + "/kept").c_str(), "kept_link"), 0);
    const std::string names[] = {outside.path() + "/abs",
                                 "../up",
                                 "a/../../up",
                                 "out_link/x",
                                 "out_link",
                                 "kept_link",
                                 "C:colon",
                                 "",
                                 ".",
                                 "..",
                                 "..\\\\up",
                                 std::string(600, 'n')};
    for (const std::string& name : commands) {
      for (size_t row = 0; row < 2 * kinds; ++row) {
        std::string members;
        for (size_t k = 0; k < keys.size(); ++k) {
          // Rows below `kinds` give every key the same number, the others turn the list by
          // one key each, so that neighbouring keys meet every pair of numbers.
          const size_t v = row < kinds ? row : (k + row) % kinds;
          members += ",\"" + keys[k] + "\":" + k_numbers[v];
        }
        if (!ask_hostile(name, members)) return;
      }
      for (const std::string& n : names)
        if (!ask_hostile(name,
                         ",\"path\":\"" + n + "\",\"out\":\"" + n + "\",\"dir\":\"" + n + "\""))
          return;
    }
    EXPECT_EQ(outside.files(), std::vector<std::string>{"kept"}) << "nothing written outside";
    EXPECT_EQ(slurp(outside.path() + "/kept"), "theirs");
    EXPECT_EQ(listing(top_), (std::vector<std::string>{"bin", "work"})) << "nothing written above";
    for (const std::string& f : listing(work_)) EXPECT_EQ(f.find("C:"), std::string::npos) << f;
  }
  // One request of the sweep and the emulation's answer after it -> false when none came.
  bool ask_hostile(const std::string& name, const std::string& members) {
    const std::string id = std::to_string(++sweep_id_);
    const std::string line = "{\"cmd\":\"" + name + "\",\"id\":" + id + members + "}";
    const std::string reply = ask(line);
    if (name == "synth_recurse")
      EXPECT_EQ(reply, "") << line;  // the one command that answers nothing
    else
      replies_.expect(
          reply,
          "d['id']==" + id + " and d['ok'] in (True,False) and (d['ok'] or type(d['error'])==str)");
    if (answers()) return true;
    ADD_FAILURE() << "the emulation no longer answers after\n"
                  << line.substr(0, 2000) << "\n"
                  << reply.substr(0, 500) << "\n"
                  << tail();
    return false;
  }
  std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const DebugHostFolder host_;
  fs::path top_, work_;
  char old_cwd_[4096] = "";
  Replies replies_;
  std::unique_ptr<Machine> m_;
  int port_ = 0;
  int alive_id_ = 1000000;
  int sweep_id_ = 0;
  bool stopped_ = false;
};

// A request and the Python expression its parsed reply d must meet.
struct Case {
  const char* request;
  const char* expr;
};

TEST_F(DemoHost, RequestsThatOnceKilledOrFrozeTheHostGetTheirReplies) {
  const Case cases[] = {
      // The overlay loader never starts on the demo: its ring is empty, not missing.
      {"{\"cmd\":\"overlay_native_ring\",\"id\":1}",
       "d['id']==1 and d['ring']['recent']==[] and d['ring']['calls_total']==0"},
      {"{\"cmd\":\"overlay_candidates\",\"id\":2,\"pc\":-1,\"lazy\":-1}",
       "d['candidates']['entries']==[]"},
      // A frame at the top of the int range is one frame, not a count that wraps.
      {"{\"cmd\":\"frame_range\",\"id\":3,\"start\":2147483647,\"end\":2147483647}",
       "d['frames']==[{'frame':2147483647,'available':False}]"},
      {"{\"cmd\":\"frame_timeseries\",\"id\":4,\"start\":2147483647,\"end\":2147483647}",
       "d['ts']==[None]"},
      {"{\"cmd\":\"frame_range\",\"id\":5,\"start\":-2147483648,\"end\":2147483647}",
       "d['error']=='missing start/end'"},
      {"{\"cmd\":\"frame_timeseries\",\"id\":6,\"start\":0,\"end\":2147483647}",
       "d['error']=='max 200 frames per request'"},
      // Headless there is no OpenGL copy of VRAM; the bounds are refused before it is asked.
      {"{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":2147483647,\"y\":2147483647,\"w\":128,\"h\":128}",
       "d['error']=='GL pipeline inactive or rect out of range'"},
      {"{\"cmd\":\"ws_aspect\",\"id\":8,\"num\":2147483647,\"den\":1}",
       "d['error']=='need num>0 den>0 (4 3 = squash off)'"},
      {"{\"cmd\":\"ws_aspect\",\"id\":9,\"num\":4,\"den\":3}", "d['num']==4 and d['den']==3"},
      {"{\"cmd\":\"ws_dome\",\"id\":10,\"on\":0,\"num\":2147483647,\"den\":2147483647}",
       "d['on']==0 and d['num']==2147483647"},
      // Margins that screen positions could not be moved by without wrapping.
      {"{\"cmd\":\"ws_margin\",\"id\":14,\"value\":2147483647}",
       "d['error']=='missing value (>=0 to force, -1 to clear)'"},
      {"{\"cmd\":\"ws_margin\",\"id\":15,\"value\":-1}", "d['override']==-1"},
      {"{\"cmd\":\"ws_backdrop_margin\",\"id\":16,\"m\":2147483647}",
       "d['margin']==32767 and d['mode']=='widen-cols'"},
      // The refusals every command writes under "error".
      {"{\"cmd\":\"audio_wav\",\"id\":11}", "d['error']=='missing path' and 'err' not in d"},
      {"{\"cmd\":\"audio_wav\",\"id\":12,\"path\":\"../x.wav\"}",
       "d['error']=='path outside the output folder'"},
      // The id as a client sends it: cut to the int range, and 0 when it is no number.
      {"{\"cmd\":\"frame\",\"id\":9007199254740992}", "d['id']==2147483647"},
      {"{\"cmd\":\"frame\",\"id\":\"NaN\"}", "d['id']==0"},
      {"{\"cmd\":\"frame\",\"id\":-1}", "d['id']==-1"},
  };
  for (const Case& c : cases) {
    replies_.expect(ask(c.request), c.expr);
    ASSERT_TRUE(answers()) << c.request << "\n" << tail();
  }
  // The event ring's refusal ends with the empty line of its family's replies.
  EXPECT_EQ(ask("{\"cmd\":\"event_ring_dump\",\"id\":13,\"path\":\"../ring.json\"}"),
            "{\"id\":13,\"ok\":false,\"error\":\"path outside the output folder\"}\n\n");
  EXPECT_EQ(listing(top_), (std::vector<std::string>{"bin", "work"})) << "nothing written outside";
}

TEST_F(DemoHost, ConnectionsThatOnceWentUnanswered) {
  // The network thread's pong carries the id it was sent.
  EXPECT_EQ(ask("{\"cmd\":\"ping\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // A request ended by the end of the client's stream, without a line feed.
  EXPECT_EQ(request(port_, "{\"cmd\":\"frame\",\"id\":2}", true)
                .rfind("{\"id\":2,\"ok\":true,\"frame\":", 0),
            0u);
  EXPECT_EQ(request(port_, "{\"cmd\":\"ping\",\"id\":3}", true),
            "{\"id\":3,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // Idle connections in every slot the server has: the next client is answered in the place
  // of the oldest, and the others stay connected; none waited for its line's deadline.
  int idle[32];
  for (int& s : idle) {
    s = loopback_connect(port_);
    ASSERT_GE(s, 0);
  }
  EXPECT_EQ(ask("{\"cmd\":\"frame\",\"id\":4}").rfind("{\"id\":4,\"ok\":true,\"frame\":", 0), 0u);
  EXPECT_EQ(loopback_read_all(idle[0]), "") << "the oldest idle client made room";
  char byte;
  for (int i = 1; i < 32; ++i) {
    EXPECT_EQ(recv(idle[i], &byte, 1, MSG_DONTWAIT), -1)
        << "idle client " << i << " still connected";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << i;
  }
  for (int s : idle) close(s);
  EXPECT_TRUE(answers()) << tail();
}

// Every command of the table, the headless host's renderer commands included; quit last, as
// it ends the host.
TEST_F(DemoHost, EveryCommandSurvivesHostileNumbersAndNames) {
  std::vector<std::string> commands;
  for (const DebugCommand* c = debug_commands(); c->name; ++c)
    if (strcmp(c->name, "quit") != 0) commands.push_back(c->name);
  sweep(commands);
  if (HasFailure()) return;
  // quit, hostile numbers and all, answers and ends the host in order.
  std::string members;
  for (const std::string& k : request_keys()) members += ",\"" + k + "\":2147483647";
  const std::string reply = ask("{\"cmd\":\"quit\",\"id\":7" + members + "}");
  EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true", 0), 0u) << reply;
  stopped_ = true;
  EXPECT_EQ(m_->wait_exit(), 0) << tail();
}

// The renderer's commands again in a window on OpenGL, where they reach its copy of VRAM and
// its presenter (a virtual X server in the tests).
class OpenGlDemoHost : public DemoHost {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (!display || !display[0])
      SKIP_OR_FAIL_IN_CI(
          "no DISPLAY: the OpenGL sweep needs an X server (scripts/test.sh starts Xvfb)");
    start({"--renderer", "opengl", "--no-launcher"});
  }
};

TEST_F(OpenGlDemoHost, RendererCommandsSurviveHostileNumbersAndNames) {
  const std::vector<std::string> commands = renderer_commands();
  ASSERT_GT(commands.size(), 15u) << "the renderer's commands were not found in " << PSX_SOURCE_DIR;
  sweep(commands);
}

}  // namespace
