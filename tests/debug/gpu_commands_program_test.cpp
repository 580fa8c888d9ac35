// The GPU, screenshot, widescreen and renderer debug commands against the program's own run in
// the debug test host (from a fresh copy of the program folder): it runs a disc whose program
// shows a fixed picture (320 x 240, 15-bit, a red left half and a blue right half) and waits,
// and a client asks over the loopback socket as a maintainer would. Headless on the software
// renderer; the presenter's commands again in a window on OpenGL.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "debug_host_folder.h"
#include "debug_machine_child.h"
#include "replies.h"
#include "tests/support/ci.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A request and the Python expression its parsed reply d must meet.
struct Case {
  const char* request;
  const char* expr;
};

class PictureProgram : public ::testing::Test {
 protected:
  // Starts the program with `more` after the port and waits until the picture is displayed.
  void start(const std::vector<std::string>& more) {
    ASSERT_TRUE(dir_.ok());
    ASSERT_FALSE(host_.program().empty()) << "no copy of the program folder with the debug host";
    for (int attempt = 0; attempt < 3 && !port_; ++attempt) {
      const int port = loopback_free_port();
      std::vector<std::string> args = {"--debug-port", std::to_string(port), "--game",
                                       PSX_DEMO_GAME_TOML_BUILD, "--disc", PICTURE_DISC};
      args.insert(args.end(), more.begin(), more.end());
      m_.reset(new Machine(host_.program(), args, {}));
      const std::string failed = "psxtrelvik: debug server bind(" + std::to_string(port) + ") FAILED";
      if (m_->wait_for({listening_line(port), failed}) == 0) port_ = port;
    }
    ASSERT_NE(port_, 0) << (m_ ? m_->output() : "");
    // The picture is up once the display is on at its size; each reply is the next event.
    for (;;) {
      const std::string r = ask("{\"cmd\":\"gpu_state\"}");
      ASSERT_EQ(r.rfind("{\"id\":0,\"ok\":true,", 0), 0u) << r << m_->output();
      if (r.find("\"width\":320,\"height\":240,") != std::string::npos &&
          r.find("\"disabled\":0") != std::string::npos)
        break;
    }
  }
  void TearDown() override {
    if (m_ && port_) {
      kill(m_->pid(), SIGINT);  // the ordered shut-down of a user's Ctrl-C
      m_->wait_exit();
    }
    EXPECT_EQ(replies_.check(), "");
  }
  std::string ask(const std::string& line) { return request(port_, line + "\n"); }
  static std::string error(int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
  }
  // Every file of the working directory whose name begins with `prefix` (temporary files too).
  std::vector<std::string> files(const char* prefix) { return dir_.files(prefix); }

  ReportDir dir_;
  Replies replies_;
  const DebugHostFolder host_;
  std::unique_ptr<Machine> m_;
  int port_ = 0;
};

class SoftwarePicture : public PictureProgram {
 protected:
  void SetUp() override {
    signal(SIGXFSZ, SIG_IGN);  // inherited: a write past the size limit fails instead of killing
    start({"--headless", "--renderer", "software"});
  }
};

TEST_F(SoftwarePicture, StateAndScreenshotShowTheDisplayedPicture) {
  replies_.expect(ask("{\"cmd\":\"gpu_state\",\"id\":2}"),
                  "d['width']==320 and d['height']==240 and d['depth']==15 and d['depth24']==0 "
                  "and d['ws']['squash']==[d['ws']['squash'][0],d['ws']['squash'][1]]");
  EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":3,\"path\":\"shot.png\"}"),
            "{\"id\":3,\"ok\":true,\"path\":\"shot.png\",\"width\":320,\"height\":240}\n");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load("shot.png", &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  // The fills were 0x0000F8 and 0xF80000: full red and full blue in 15 bits.
  const unsigned char* red = px;
  const unsigned char* blue = px + 160 * 3;
  EXPECT_GE(red[0], 0xF8);
  EXPECT_EQ(red[1] | red[2], 0);
  EXPECT_GE(blue[2], 0xF8);
  EXPECT_EQ(blue[0] | blue[1], 0);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      wrong += memcmp(px + (y * w + x) * 3, x < 160 ? red : blue, 3) != 0;
  EXPECT_EQ(wrong, 0) << "pixels off the two fill colours";
  stbi_image_free(px);

  // On the software renderer there is no wide compositor: screenshot is screenshot_file with
  // its default name.
  EXPECT_EQ(ask("{\"cmd\":\"screenshot\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
  EXPECT_TRUE(read_file("psx_screenshot.png") == read_file("shot.png"));
  // The software renderer draws at scale 1: the scaled picture has the picture's size, from
  // the backend's scan-out.
  EXPECT_EQ(ask("{\"cmd\":\"screenshot_hires\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"path\":\"psx_screenshot_hires.png\",\"width\":320,"
            "\"height\":240,\"scale\":1}\n");
  px = stbi_load("psx_screenshot_hires.png", &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * 1000 + h, 320 * 1000 + 240);
  EXPECT_TRUE(px[0] >= 0xF8 && px[1] == 0 && px[2] == 0 && px[160 * 3 + 2] >= 0xF8);
  stbi_image_free(px);
  EXPECT_EQ(ask("{\"cmd\":\"wide_full\",\"id\":4}"),
            error(4, "no wide surface (SW backend? native-wide engaged?)"));
  // The software renderer composites wide frames too, but this picture is no wide game frame.
  EXPECT_EQ(ask("{\"cmd\":\"wide_shot\",\"id\":5}"),
            error(5, "native-wide not engaged (extra=0; need a wide game frame)"));
  EXPECT_EQ(ask("{\"cmd\":\"present_shot\",\"id\":6}"),
            error(6, "present_shot unavailable (headless, or the Vulkan backend which has no "
                     "present readback)"));
  // A name with a quote goes back escaped: the reply parses.
  replies_.expect(ask("{\"cmd\":\"screenshot_file\",\"path\":\"q\\\"uote.png\"}"),
                  "d['path']=='q\"uote.png' and d['width']==320");
  EXPECT_TRUE(exists("q\"uote.png"));
}

TEST_F(SoftwarePicture, FileNamesStayInTheWorkingDirectory) {
  const std::string refused = "path outside the output folder";
  // The parent of the working directory is /tmp: one name there for every refused path.
  const char* const cases[] = {
      {"{\"cmd\":\"screenshot_file\",\"id\":7,\"path\":\"/tmp/psx_shot_refused.png\"}"},
      {"{\"cmd\":\"screenshot_file\",\"id\":7,\"path\":\"../psx_shot_refused.png\"}"},
      {"{\"cmd\":\"screenshot_hires\",\"id\":7,\"path\":\"a/../../psx_shot_refused.png\"}"},
      {"{\"cmd\":\"screenshot\",\"id\":7,\"path\":\"C:psx_shot_refused.png\"}"},
      {"{\"cmd\":\"dump_buffer\",\"id\":7,\"path\":\"/tmp/psx_shot_refused.png\"}"},
      {"{\"cmd\":\"wide_full\",\"id\":7,\"path\":\"../psx_shot_refused.png\"}"},
      {"{\"cmd\":\"display_ring_get\",\"id\":7,\"frame\":0,\"path\":\"../psx_shot_refused.png\"}"},
      {"{\"cmd\":\"display_ring_aux\",\"id\":7,\"frame\":0,\"path\":\"../psx_shot_refused.png\"}"},
      {"{\"cmd\":\"ws_census\",\"id\":7,\"start\":0,\"end\":9,\"out\":\"../psx_shot_refused.png\"}"},
  };
  for (const char* c : cases) EXPECT_EQ(ask(c), error(7, refused)) << c;
  EXPECT_FALSE(exists("/tmp/psx_shot_refused.png"));
  EXPECT_TRUE(files("C:").empty());

  EXPECT_EQ(ask("{\"cmd\":\"dump_buffer\",\"id\":8,\"y\":0,\"path\":\"buf.png\"}"),
            "{\"id\":8,\"ok\":true,\"path\":\"buf.png\",\"y\":0}\n");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load("buf.png", &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * 1000 + h, 512 * 1000 + 240);
  stbi_image_free(px);
}

TEST_F(SoftwarePicture, PictureWritersRefuseLinksLeadingOut) {
  const OutsideDir outside;
  ASSERT_TRUE(outside.ok());
  // "out" leads out of the working directory; "kept" is a link to a file outside, "mine" a
  // link to a file inside: a link at the name is never written through.
  ASSERT_EQ(symlink(outside.path().c_str(), "out"), 0);
  std::ofstream(outside.path() + "/kept.png") << "theirs";
  ASSERT_EQ(symlink((outside.path() + "/kept.png").c_str(), "kept.png"), 0);
  std::ofstream("real.png") << "ours";
  ASSERT_EQ(symlink("real.png", "mine.png"), 0);
  const char* const writers[] = {
      "{\"cmd\":\"screenshot_file\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"screenshot\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"screenshot_hires\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"dump_buffer\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"wide_full\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"present_shot\",\"id\":7,\"path\":\"@\"}",
      "{\"cmd\":\"display_ring_get\",\"id\":7,\"frame\":0,\"path\":\"@\"}",
      "{\"cmd\":\"display_ring_aux\",\"id\":7,\"frame\":0,\"path\":\"@\"}",
      "{\"cmd\":\"ws_census\",\"id\":7,\"start\":0,\"end\":9,\"out\":\"@\"}",
  };
  for (const char* w : writers)
    for (const char* name : {"out/shot.png", "out", "kept.png", "mine.png"}) {
      std::string req = w;
      req.replace(req.find('@'), 1, name);
      EXPECT_EQ(ask(req), error(7, "path outside the output folder")) << req;
    }
  EXPECT_EQ(outside.files(), std::vector<std::string>{"kept.png"}) << "nothing written outside";
  EXPECT_EQ(read_file(outside.path() + "/kept.png"), "theirs");
  EXPECT_EQ(read_file("real.png"), "ours");
  for (const char* l : {"out", "kept.png", "mine.png", "real.png"}) unlink(l);
}

TEST_F(SoftwarePicture, AFailedWriteSaysSoAndLeavesNoFile) {
  rlimit lim = {};
  ASSERT_EQ(prlimit(m_->pid(), RLIMIT_FSIZE, nullptr, &lim), 0);
  rlimit small = lim;
  small.rlim_cur = 4096;  // far below the picture's 230 KB
  ASSERT_EQ(prlimit(m_->pid(), RLIMIT_FSIZE, &small, nullptr), 0);
  EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":9,\"path\":\"big.png\"}"),
            error(9, "write failed"));
  EXPECT_EQ(ask("{\"cmd\":\"dump_buffer\",\"id\":9,\"path\":\"big.png\"}"), error(9, "write failed"));
  ASSERT_EQ(prlimit(m_->pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
  EXPECT_TRUE(files("big.png").empty()) << "no file and no temporary file";
  EXPECT_EQ(ask("{\"cmd\":\"screenshot_file\",\"id\":10,\"path\":\"big.png\"}"),
            "{\"id\":10,\"ok\":true,\"path\":\"big.png\",\"width\":320,\"height\":240}\n");
}

TEST_F(SoftwarePicture, GpuCommandsReadTheGpu) {
  const Case cases[] = {
      {"{\"cmd\":\"vram_peek\",\"w\":0}", "d['w']==1 and d['h']==1 and d['hex']=='001f'"},
      {"{\"cmd\":\"vram_peek\",\"w\":500}", "d['w']==128 and len(d['hex'])==512"},
      {"{\"cmd\":\"vram_peek\",\"x\":1020,\"w\":8}", "d['hex'][-16:]=='0000000000000000'"},
      {"{\"cmd\":\"vram_peek\",\"x\":160,\"y\":239}", "d['hex']=='7c00'*8"},
      {"{\"cmd\":\"gpu_opcodes\"}", "d['opcodes']['0x02']>=2"},
      {"{\"cmd\":\"gpu_ring_stats\"}", "d['capacity']==1048576 and d['max_words']==12"},
      {"{\"cmd\":\"gpu_frame_dump\"}", "d['ok']==False and d['error']=='missing frame'"},
      {"{\"cmd\":\"display_ring_stats\"}",
       "d['capacity']==64 and d['valid']==0 and d['oldest_frame']==0"},
      {"{\"cmd\":\"display_ring_get\",\"frame\":-1,\"path\":\"r.png\"}",
       "d['ok']==False and d['error']=='missing frame'"},
      {"{\"cmd\":\"display_ring_get\",\"frame\":3}", "d['error']=='missing path'"},
      {"{\"cmd\":\"gp1_dump\"}", "d['total']==0 and d['entries']==[] and d['emitted']==0"},
      {"{\"cmd\":\"get_quads\"}", "d['count']==0 and d['quads']==[]"},
      {"{\"cmd\":\"vblank_rate\"}", "d['cycle_paced_raise']>0"},
      {"{\"cmd\":\"scanline\",\"on\":1,\"pct\":40}", "d['scanlines']==1 and d['strength_pct']==40"},
      {"{\"cmd\":\"scanline\",\"pct\":150}", "d['scanlines']==1 and d['strength_pct']==40"},
      {"{\"cmd\":\"scanline\",\"on\":0}", "d['scanlines']==0 and d['strength_pct']==40"},
  };
  for (const Case& c : cases) replies_.expect(ask(c.request), c.expr);
}

TEST_F(SoftwarePicture, WidescreenAndGteCommandsSteerTheEngine) {
  const Case cases[] = {
      {"{\"cmd\":\"ws_dome\"}", "d['on']==1 and d['num']==16 and d['den']==9"},
      {"{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":0}",
       "d['error']=='need num>0 den>0 (4 3 = squash off)'"},
      {"{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}", "d['num']==4 and d['den']==3"},
      {"{\"cmd\":\"ws_census\",\"action\":\"On\"}",
       "d['error']=='missing start/end (or action on|off)'"},
      {"{\"cmd\":\"ws_census\",\"action\":\"off\"}", "d['on']==0"},
      {"{\"cmd\":\"pgxp\",\"tolerance\":\".5\"}", "d['tolerance']=='0.500'"},
      {"{\"cmd\":\"geom_correction\"}", "d['pgxp']['tolerance']=='0.500'"},
      {"{\"cmd\":\"kv9t_freshfix\"}",
       "d['validate_total']==0 and d['validate_bad']==-1 and d['last_refill_cols']==0"},
      {"{\"cmd\":\"kv9t_freshfix\",\"on\":0}", "d['freshfix']==0"},
      // The check runs on whatever the layout's addresses hold in this program's RAM.
      {"{\"cmd\":\"kv9t_freshfix\",\"validate\":1}",
       "0<=d['validate_bad']<=d['validate_total'] and d['freshfix']==0"},
      {"{\"cmd\":\"ws_margin\"}", "d['error']=='missing value (>=0 to force, -1 to clear)'"},
      {"{\"cmd\":\"ws_margin\",\"value\":-1}", "d['override']==-1"},
      {"{\"cmd\":\"ws_hud_mode\",\"tag_rects\":-2}", "d['error']=='missing tag_rects (0|1)'"},
      {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-123456789}",
       "d['mode'] in ('off','whole-row','widen-cols')"},
      {"{\"cmd\":\"ws_backdrop_margin\",\"m\":-1}", "d['margin']==-1 and d['mode']=='whole-row'"},
      {"{\"cmd\":\"ws_backdrop_stretch\"}", "len(d['dbg']['bd_lo'])==8 and 'applied' in d['dbg']"},
      {"{\"cmd\":\"ws_dbg_stretch\",\"lo\":\"80010000\",\"hi\":\"80020000\",\"clut\":\"7fc0\"}",
       "d['lo']=='00010000' and d['hi']=='00020000' and d['clut']=='7fc0'"},
      {"{\"cmd\":\"ws_far_threshold\"}", "'sz_n' in d"},
      {"{\"cmd\":\"ws_far_threshold\"}", "d['sz_n']==0 and d['sz_min']==0"},
      {"{\"cmd\":\"ws_dome_probe\",\"on\":1}", "d['n']==0 and d['funcs']==[]"},
      {"{\"cmd\":\"ws_aspect_cone_site\"}", "d['error']=='missing address'"},
      {"{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"80010000\"}",
       "d['error']=='aspect-cone site not configured'"},
      {"{\"cmd\":\"ws_nw\"}", "d['native_wide'] in (0,1)"},
      {"{\"cmd\":\"ws_backdrop_ring\"}", "d['ok'] and 'seq' in d"},
      {"{\"cmd\":\"ws_ui_groups\"}", "d['ok'] and 'items' in d"},
      {"{\"cmd\":\"gte_state\"}", "len(d['gte_ctrl'])==32 and len(d['gte_data'])==32"},
      {"{\"cmd\":\"gte_ring_dump\"}", "d['total']==0 and d['emitted']==0 and d['entries']==[]"},
      {"{\"cmd\":\"gte_intpl_dump\",\"offset\":-4}", "d['offset']==0 and d['entries']==[]"},
      {"{\"cmd\":\"gte_frame_stats\"}", "d['emitted']==0 and d['frames']==[]"},
      {"{\"cmd\":\"gte_latch_dump\"}", "d['latch_total']==0 and d['entries']==[]"},
  };
  for (const Case& c : cases) replies_.expect(ask(c.request), c.expr);
}

TEST_F(SoftwarePicture, RendererCommandsWithoutOpenGl) {
  const Case cases[] = {
      {"{\"cmd\":\"gl_fbo_peek\"}", "d['error']=='GL pipeline inactive or rect out of range'"},
      {"{\"cmd\":\"gl_vram_diff\"}", "d['error']=='GL pipeline inactive'"},
      {"{\"cmd\":\"frame_perf\"}",
       "d['error']=='no frame_perf samples (GL timer queries unavailable, or no GL frames yet)'"},
      {"{\"cmd\":\"present_ring\",\"n\":4}", "d['total']==0 and d['events']==[]"},  // headless
      {"{\"cmd\":\"vk_perf\"}", "d['vk_perf']==[]"},
  };
  for (const Case& c : cases) replies_.expect(ask(c.request), c.expr);
  EXPECT_EQ(ask("{\"cmd\":\"synth_recurse\"}"), "");
}

// The presenter's commands in a real window on OpenGL (a virtual X server in the tests).
class OpenGlPicture : public PictureProgram {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (!display || !display[0])
      SKIP_OR_FAIL_IN_CI("no DISPLAY: the OpenGL cases need an X server (scripts/test.sh starts Xvfb)");
    start({"--renderer", "opengl", "--no-launcher"});
  }
};

TEST_F(OpenGlPicture, PresentShotWritesTheWindowAndDiagnosticsAnswer) {
  const std::string staged = ask("{\"cmd\":\"present_shot\",\"id\":11,\"path\":\"win.png\"}");
  const std::string head = "{\"id\":11,\"ok\":true,\"path\":\"win.png\",\"staged\":true,\"seq\":";
  ASSERT_EQ(staged.rfind(head, 0), 0u) << staged << m_->output();
  const unsigned seq = (unsigned)std::stoul(staged.substr(head.size()));
  // The next present serves it; each reply is the next look at the counter.
  std::string r;
  for (;;) {
    r = ask("{\"cmd\":\"present_shot_seq\",\"id\":12}");
    ASSERT_EQ(r.rfind("{\"id\":12,\"ok\":true,\"seq\":", 0), 0u) << r;
    if ((unsigned)std::stoul(r.substr(strlen("{\"id\":12,\"ok\":true,\"seq\":"))) > seq) break;
  }
  EXPECT_NE(r.find("\"wrote\":1}"), std::string::npos) << r << m_->output();
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load("win.png", &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  stbi_image_free(px);
  // The window's size in pixels, as the presenter's viewport covers it.
  replies_.expect(ask("{\"cmd\":\"gl_present_ring\",\"n\":2}"),
                  "len(d['events'])==1 and d['events'][0][5][2]+2*d['events'][0][5][0]==" +
                      std::to_string(w) + " and d['events'][0][5][3]+2*d['events'][0][5][1]==" +
                      std::to_string(h));

  const Case cases[] = {
      {"{\"cmd\":\"gl_coh_ring\",\"n\":1}", "d['events']==[] and d['total']>=0"},
      {"{\"cmd\":\"gl_coh_ring\",\"n\":50}", "len(d['events'])<=50"},
      {"{\"cmd\":\"gl_fbo_peek\",\"x\":1020,\"w\":8}",
       "d['error']=='GL pipeline inactive or rect out of range'"},
      {"{\"cmd\":\"gl_fbo_peek\",\"x\":0,\"w\":2}", "len(d['hex'])==8 and len(d['pending'])==5"},
      // Bounds whose sums wrap the int range are refused, not read.
      {"{\"cmd\":\"gl_fbo_peek\",\"x\":2147483647,\"y\":2147483647,\"w\":128,\"h\":128}",
       "d['error']=='GL pipeline inactive or rect out of range'"},
      {"{\"cmd\":\"gl_fbo_peek\",\"x\":1023,\"y\":511,\"w\":1,\"h\":1}", "len(d['hex'])==4"},
      {"{\"cmd\":\"gl_vram_diff\"}", "len(d['bbox'])==4 and d['mismatches']>=0"},
      {"{\"cmd\":\"frame_perf\"}",
       "d['error']=='no frame_perf samples (GL timer queries unavailable, or no GL frames yet)'"},
      {"{\"cmd\":\"gl_ws_ablate\",\"mode\":7}", "d['mode']==0"},
      {"{\"cmd\":\"gl_ws_ablate\",\"mode\":2}", "d['mode']==2"},
      {"{\"cmd\":\"gl_ws_ablate\",\"mode\":-1}", "d['mode']==2"},
      {"{\"cmd\":\"gl_wide_fast\",\"on\":1}", "d['on']==1"},
      {"{\"cmd\":\"gl_interp\"}", "'host_hz' in d"},
      {"{\"cmd\":\"present_ring\",\"n\":4}", "d['total']>0 and 0<len(d['events'])<=4"},
  };
  for (const Case& c : cases) replies_.expect(ask(c.request), c.expr);
  EXPECT_EQ(ask("{\"cmd\":\"synth_recurse\"}"), "");
}

}  // namespace
