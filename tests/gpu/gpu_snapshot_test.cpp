// The GPU's save-state record: layout, resuming mid-packet and mid-upload, and refusal of
// records of the wrong size or with impossible contents.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_state.h"

namespace {

// The active table with its drawing and transfer slots recorded.
GpuRenderBackend s_rec;
// Raised by the four textured drawing slots below, whichever of them a quad is sent through. Those
// replacements only count and draw nothing.
int s_draws = 0;
std::vector<std::vector<int32_t>> s_transfers;
std::vector<int32_t> s_area;
// The recording lambdas are stored as plain function pointers and so cannot capture anything. They
// reach the functions they replaced through these two variables.
void (*s_base_transfer_in)(int32_t, int32_t, int32_t, int32_t, const uint16_t*) = nullptr;
void (*s_base_set_area)(int32_t, int32_t, int32_t, int32_t) = nullptr;

// Runs its body once per process. A second pass would copy a table that already holds the
// recording lambdas and save one of them as its own base function, and the next transfer would
// then call itself without end.
void install_recorder(void) {
  static bool done = false;
  if (!done) {
    done = true;
    s_rec = *g_b;
    // The original pointers must be saved before the slots are overwritten further down. Transfers
    // and area changes are recorded and then passed on, so the real backend keeps its own state up
    // to date.
    s_base_transfer_in = s_rec.vram_transfer_in;
    s_base_set_area = s_rec.set_draw_area;
    s_rec.draw_textured_triangle = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { s_draws++; };
    s_rec.draw_shaded_textured_triangle = [](int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t,
                                             int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                             uint32_t, int32_t, int32_t, int32_t, int32_t) { s_draws++; };
    s_rec.draw_textured_rect = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t) { s_draws++; };
    s_rec.draw_textured_rect_scaled = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                         int32_t, int32_t, int32_t, int32_t) { s_draws++; };
    s_rec.vram_transfer_in = [](int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
      s_transfers.push_back({x, y, w, h});
      s_base_transfer_in(x, y, w, h, src);
    };
    s_rec.set_draw_area = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      s_area = {x1, y1, x2, y2};
      s_base_set_area(x1, y1, x2, y2);
    };
    gr_register_backends(&s_rec, nullptr, nullptr);
    gr_set_backend(0);
  }
}

std::vector<uint8_t> save(void) {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order and odd
// placements such as the 4-byte fields at 226 and 230 need no aligned load.
uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
  return (uint32_t)b[o] | (uint32_t)b[o + 1] << 8 | (uint32_t)b[o + 2] << 16 | (uint32_t)b[o + 3] << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t o) { return (uint16_t)(b[o] | b[o + 1] << 8); }
void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; i++) b[o + i] = (uint8_t)(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
  b[o] = (uint8_t)v;
  b[o + 1] = (uint8_t)(v >> 8);
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_recorder();
    gpu_init();
    // The records are cleared after gpu_init, so nothing the reset itself sends to the backend is
    // counted. The two area commands that follow do leave an entry in s_area, which is why a test
    // interested in it clears it again.
    s_draws = 0;
    s_transfers.clear();
    s_area.clear();
    gpu_write_gp0(0xE3000000u);                       // drawing area 0,0 ..
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);  // .. 1023,511
  }
};

// A textured quad: command, then vertex, texcoord/CLUT, vertex, texcoord/page, vertex, texcoord,
// vertex, texcoord.
const uint32_t kQuad[9] = {0x2C808080u, 0x000A000Au, 0x00000000u, 0x000A0032u, 0x00000020u,
                           0x0032000Au, 0x00002000u, 0x00320032u, 0x00002020u};

TEST_F(SnapshotTest, RecordIs288Bytes) {
  EXPECT_EQ(gpu_snapshot_bytes(), 288u);
  EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
}

TEST_F(SnapshotTest, FieldsSitAtTheirPackedOffsets) {
  gpu_write_gp1(0x08000000u | 0x11);                     // hres1 1, 24-bit
  gpu_write_gp1(0x05000000u | 0x123u | 0x45u << 10);     // display start
  // Both offsets are 11-bit signed fields: 0x7FE is 2046, and 2046 - 2048 = -2. The y part starts
  // at bit 11.
  gpu_write_gp0(0xE5000000u | 0x7FEu | (5u << 11));      // offset (-2, 5)
  gpu_write_gp0(0x48112233u);                            // mono polyline
  // The record keeps the vertex with the drawing offset already applied: 3 - 2 = 1 and 4 + 5 = 9.
  // A loaded polyline therefore continues from the final position and must not have the offset
  // added again.
  gpu_write_gp0(0x00040003u);                            // first vertex (3, 4) -> (1, 9)
  std::vector<uint8_t> b = save();
  EXPECT_EQ(le32(b, 72), 1u);         // hres1
  EXPECT_EQ(le32(b, 88), 1u);         // display_depth
  EXPECT_EQ(le32(b, 112), 0x123u);    // display_area_x
  EXPECT_EQ(le32(b, 116), 0x45u);     // display_area_y
  EXPECT_EQ((int32_t)le32(b, 64), -2);
  EXPECT_EQ(le32(b, 140), 3u);        // gp0_state: monochrome polyline
  // The command colour 0x112233 has red in its lowest byte. Each channel loses its low three bits:
  // 0x33 >> 3 = 6, 0x22 >> 3 = 4 and 0x11 >> 3 = 2.
  EXPECT_EQ(le16(b, 224), 6u | 4u << 5 | 2u << 10);  // the command colour as BGR555
  EXPECT_EQ((int32_t)le32(b, 226), 1);
  EXPECT_EQ((int32_t)le32(b, 230), 9);
  EXPECT_EQ(le16(b, 234), 6u | 4u << 5 | 2u << 10);
  EXPECT_EQ(le32(b, 240), 1u);        // polyline_has_prev
  EXPECT_EQ(le32(b, 216), 0xFFFFFFFFu);  // no source address
}

TEST_F(SnapshotTest, RoundTripRestoresEveryRegister) {
  gpu_write_gp1(0x08000000u | 0x2D);
  gpu_write_gp1(0x06000000u | 600u | 3000u << 12);
  gpu_write_gp1(0x07000000u | 20u | 300u << 10);
  gpu_write_gp0(0xE1000000u | 0x7FFu);
  gpu_write_gp0(0xE2054321u);
  gpu_write_gp0(0xE6000003u);
  gpu_write_gp0(0xE3000000u | 5u | 6u << 10);
  gpu_write_gp0(0xE4000000u | 300u | 200u << 10);
  // Two words of a nine-word packet are left pending, so the round trip covers a partly filled
  // command buffer as well as the registers.
  gpu_write_gp0(kQuad[0]);
  gpu_write_gp0(kQuad[1]);
  std::vector<uint8_t> before = save();
  gpu_init();
  // Makes sure the reset really changed something. Otherwise the equality after loading would hold
  // even if the load did nothing.
  ASSERT_NE(save(), before);
  // Emptied so that the area found at the end can only have come from gpu_snapshot_read.
  s_area.clear();
  ASSERT_EQ(gpu_snapshot_read(before.data(), (uint32_t)before.size()), 1);
  EXPECT_EQ(save(), before);
  // The backend is told the restored drawing area.
  EXPECT_EQ(s_area, (std::vector<int32_t>{5, 6, 300, 200}));
}

TEST_F(SnapshotTest, PacketSavedAfterThreeOfNineWordsCompletesAfterLoad) {
  // The quad needs 1 command word plus 4 vertices of 2 words each, 9 in all. Offset 208 holds the
  // words collected so far and offset 212 the words needed.
  for (int i = 0; i < 3; i++) gpu_write_gp0(kQuad[i]);
  std::vector<uint8_t> mid = save();
  EXPECT_EQ(le32(mid, 208), 3u);
  EXPECT_EQ(le32(mid, 212), 9u);

  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(mid.data(), 288), 1);
  EXPECT_EQ(gp0_state, 1);
  // Words 3 to 7 bring the total to 8. Nothing may be drawn yet, because the packet runs only when
  // the ninth word arrives.
  for (int i = 3; i < 8; i++) gpu_write_gp0(kQuad[i]);
  EXPECT_EQ(s_draws, 0);
  EXPECT_EQ(gp0_state, 1);
  gpu_write_gp0(kQuad[8]);
  // How many backend calls one quad turns into is left open, so the test asks only for at least
  // one.
  EXPECT_GT(s_draws, 0);
  EXPECT_EQ(gp0_state, 0);
}

TEST_F(SnapshotTest, UploadSavedMidwayResumesAtTheSavedColumnAndRow) {
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(100u | 50u << 16);  // at (100, 50)
  gpu_write_gp0(4u | 2u << 16);     // 4 x 2 pixels: 4 words
  gpu_write_gp0(0x00020001u);
  gpu_write_gp0(0x00040003u);       // first row done
  std::vector<uint8_t> mid = save();

  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(mid.data(), 288), 1);
  EXPECT_EQ(gp0_state, 2);
  // Each word carries two pixels, the low half first, so this one puts 5 at column 100 and 6 at
  // column 101 of the second row.
  gpu_write_gp0(0x00060005u);
  // Three of the four words have arrived. The backend hears of an upload once, after the last
  // word, and is then given the whole rectangle, including the row sent before the save.
  EXPECT_TRUE(s_transfers.empty());
  gpu_write_gp0(0x00080007u);
  EXPECT_EQ(vram[51 * 1024 + 100], 5);
  EXPECT_EQ(vram[51 * 1024 + 101], 6);
  EXPECT_EQ(vram[51 * 1024 + 102], 7);
  EXPECT_EQ(vram[51 * 1024 + 103], 8);
  EXPECT_EQ(vram[50 * 1024 + 100], 0);  // VRAM itself is not in the record
  ASSERT_EQ(s_transfers.size(), 1u);
  EXPECT_EQ(s_transfers[0], (std::vector<int32_t>{100, 50, 4, 2}));
  EXPECT_EQ(gp0_state, 0);
}

TEST_F(SnapshotTest, WrongLengthOrNullIsRefusedAndChangesNothing) {
  // Gives the saved record a horizontal resolution that differs from the reset one, so a refused
  // load that still altered registers would show up in the comparison below.
  gpu_write_gp1(0x08000000u | 0x01);
  std::vector<uint8_t> good = save();
  gpu_init();
  std::vector<uint8_t> reset_state = save();
  // The 289-byte attempt gets a buffer that really is that long, so the length passed in is true
  // for the memory behind it.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
  EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
  EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
  EXPECT_EQ(save(), reset_state);
  gpu_snapshot_write(nullptr);  // writes nothing, does not crash
}

// Each entry damages one field, mostly by a value one step past its limit. The 8 x 8 upload has
// columns and rows 0 to 7, so 8 is refused, and its 64 pixels take 32 words, so 33 is refused.
// Nine collected words of nine are impossible as well, since a full packet would already have run.
TEST_F(SnapshotTest, DamagedRecordsAreRefusedAndChangeNothing) {
  // A record mid-packet and mid-upload to damage: state 1, then an upload set up.
  gpu_write_gp0(kQuad[0]);
  gpu_write_gp0(kQuad[1]);
  std::vector<uint8_t> packet = save();
  // Drops the two quad words still waiting. Without this the upload command would be taken as the
  // third word of the quad.
  gpu_write_gp1(0x01000000u);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(0);
  gpu_write_gp0(8u | 8u << 16);
  std::vector<uint8_t> upload = save();

  struct Damage {
    const char* what;
    const std::vector<uint8_t>* base;
    size_t offset;
    // 4 selects a 32-bit write. Any other number writes the low 16 bits of value.
    int width;
    uint32_t value;
  } cases[] = {
      {"words collected 17", &packet, 208, 4, 17},
      {"words collected -1", &packet, 208, 4, 0xFFFFFFFFu},
      {"words needed 17", &packet, 212, 4, 17},
      {"collecting with 16 words already stored", &packet, 208, 4, 16},
      {"collecting past the packet length", &packet, 208, 4, 9},
      {"unknown input state", &packet, 140, 4, 7},
      {"upload wider than VRAM", &upload, 248, 2, 1025},
      {"upload taller than VRAM", &upload, 250, 2, 513},
      {"upload column outside the rectangle", &upload, 252, 2, 8},
      {"upload row outside the rectangle", &upload, 254, 2, 8},
      {"upload expecting more words than its rectangle", &upload, 256, 4, 33},
      {"upload x outside VRAM", &upload, 244, 2, 1024},
      {"download active over an empty rectangle", &upload, 260, 4, 1},
      {"horizontal resolution 4", &upload, 72, 4, 4},
      {"display y beyond VRAM", &upload, 116, 4, 512},
      {"drawing offset beyond 11 bits", &upload, 64, 4, 5000},
      {"polyline vertex far outside", &upload, 226, 4, 0x40000000u},
      {"24-bit span beyond VRAM", &upload, 276, 4, 1025},
      {"24-bit hold longer than three frames", &upload, 280, 4, 4},
  };
  gpu_init();
  gpu_write_gp1(0x08000000u | 0x01);
  // The state every refused load must leave untouched. It differs from both base records, so even
  // a partial load is noticed.
  const std::vector<uint8_t> current = save();
  for (const Damage& d : cases) {
    // Every case starts from a fresh copy, so damage never adds up and a refusal can be put down
    // to the one named field.
    std::vector<uint8_t> bad = *d.base;
    if (d.width == 4)
      put32(bad, d.offset, d.value);
    else
      put16(bad, d.offset, (uint16_t)d.value);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0) << d.what;
    EXPECT_EQ(save(), current) << d.what;
  }
  // The undamaged records themselves load.
  EXPECT_EQ(gpu_snapshot_read(packet.data(), 288), 1);
  EXPECT_EQ(gpu_snapshot_read(upload.data(), 288), 1);
}

TEST_F(SnapshotTest, CosimDumpNamesEveryFieldAndStaysTerminated) {
  gpu_write_gp0(0xE1000005u);
  // The dump appends to the text already in the buffer, so the buffer must hold a terminated
  // string before the call.
  char buf[4096] = "run:";
  gpu_cosim_dump(buf, sizeof buf);
  std::string s = buf;
  // rfind with position 0 can match only at the start, so this checks the prefix, with "run:"
  // still in front.
  EXPECT_EQ(s.rfind("run: texpage_x 5 texpage_y 0", 0), 0u);
  EXPECT_NE(s.find(" vram_read_row 0 gp0_cmd_buf0 "), std::string::npos);
  EXPECT_NE(s.find(" gp0_cmd_buf15 00000000\n"), std::string::npos);
  EXPECT_EQ(s.find("s_d24"), std::string::npos);
  EXPECT_NE(s.find(" gp0_next_source_addr ffffffff"), std::string::npos);

  char small[16];
  // The filler shows a missing terminator: 16 bytes must end up as 15 characters and a closing
  // zero, with the text cut in the middle of a field name.
  memset(small, 'x', sizeof small);
  small[0] = '\0';
  gpu_cosim_dump(small, sizeof small);
  EXPECT_EQ(strlen(small), 15u);
  EXPECT_EQ(std::string(small), " texpage_x 5 te");
}

}  // namespace
