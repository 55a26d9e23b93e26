// Opening, decoding, seeking and timing, on clips written at test time and on
// the synthetic backend.

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/os/thread.h"
#include "video_fixture.h"

namespace video_test {
namespace {

using namespace bink;

// A picture whose alpha varies too, so a lossless codec shows every byte.
void Gradient(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t width,
              std::uint32_t height) {
  // Rows are reached through pitch, so the painter stays right when the caller's rows are wider
  // than width * 4. The casts keep the low 8 bits. For frame 1, x 2, y 3 the bytes are 33, 16, 6
  // and 35.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      // The factor 31 moves byte 0 by 31 from one frame to the next at the same pixel, so a decode
      // that is one frame off fails at the first pixel compared.
      p[0] = static_cast<std::uint8_t>(frame * 31 + x);
      p[1] = static_cast<std::uint8_t>(y * 5 + frame);
      p[2] = static_cast<std::uint8_t>(x * y);
      // This wraps within a 37-pixel row: on row 0, x 15 gives 240 and x 16 gives 0 again.
      p[3] = static_cast<std::uint8_t>(x * 16 + y);
    }
}

// Repeats Gradient's formulas for one pixel, so the two must be changed together. Without alpha
// the fourth byte is 0xFF, the value an opaque picture must show. The bytes go through memcpy to
// keep their memory order, which is how Copy32's pixels are laid out too. Frame 1, x 2, y 3 with
// alpha gives 33, 16, 6, 35, read as 0x23061021 on a little-endian machine.
std::uint32_t Expected(std::uint32_t frame, std::uint32_t x, std::uint32_t y, bool alpha) {
  std::uint8_t bytes[4];
  bytes[0] = static_cast<std::uint8_t>(frame * 31 + x);
  bytes[1] = static_cast<std::uint8_t>(y * 5 + frame);
  bytes[2] = static_cast<std::uint8_t>(x * y);
  bytes[3] = static_cast<std::uint8_t>(alpha ? x * 16 + y : 0xFF);
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

// Compares each decoded pixel with the formula that painted it, with no tolerance, which only a
// lossless codec can meet. The painter's frame number must start at 1 for this to hold, since
// Expected is called with FrameNum.
TEST_F(VideoTest, Ffv1FramesDecodeToTheExactPixelsWithAndWithoutAlpha) {
  struct Case {
    bool alphaInFile;
    std::uint32_t openFlags;
    bool alphaKept;
  };
  // The two flag words differ in one bit, 0x100000. Alpha is expected back only when the file has
  // it and that bit is set; the third row has alpha in the file but not the bit, and must read
  // 0xFF.
  const Case cases[] = {{false, 0x204000, false}, {true, 0x304000, true}, {true, 0x204000, false}};
  for (const Case& c : cases) {
    ClipOptions clip;
    clip.width = 37;  // odd sizes: no row padding hides a wrong pitch
    clip.height = 23;
    clip.frames = 6;
    // A rate that is no whole number shows whether numerator and denominator come back as written,
    // not rounded to 30 over 1.
    clip.rate = 30000;
    clip.rateDiv = 1001;
    clip.alpha = c.alphaInFile;
    // The painter uses the literal sizes 37 and 23, which must match clip.width and clip.height
    // above.
    clip.paint = [&](std::uint32_t f, std::uint8_t* p, std::uint32_t pitch) { Gradient(f, p, pitch, 37, 23); };
    // The second and third cases share a file name, so the third writes the clip again. That works
    // because the handle is closed at the end of each round.
    const std::string path = Write(c.alphaInFile ? "alpha.mkv" : "plain.mkv", clip);
    HBINK bink = BinkOpen(path.c_str(), c.openFlags);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(bink->Width, 37u);
    EXPECT_EQ(bink->Height, 23u);
    EXPECT_EQ(bink->Frames, 6u);
    EXPECT_EQ(bink->FrameRate, 30000u);
    EXPECT_EQ(bink->FrameRateDiv, 1001u);
    // Frame numbers start at 1, and the first frame is current before anything is decoded.
    EXPECT_EQ(bink->FrameNum, 1u);
    EXPECT_EQ(bink->ReadError, 0u);
    EXPECT_EQ(bink->NumTracks, 0u);
    // Frames 1..6, then the wrap back to frame 1.
    for (std::uint32_t step = 0; step < 7; ++step) {
      // Step 5 gives frame 6 and step 6 gives frame 1 again, so the seventh decode covers the
      // wrap.
      const std::uint32_t frame = step % 6 + 1;
      ASSERT_EQ(bink->FrameNum, frame);
      ASSERT_EQ(BinkDoFrame(bink), 0);
      const std::vector<std::uint32_t> pixels = Copy32(bink);
      for (std::uint32_t y = 0; y < 23; ++y)
        for (std::uint32_t x = 0; x < 37; ++x)
          ASSERT_EQ(pixels[y * 37 + x], Expected(frame, x, y, c.alphaKept))
              << "frame " << frame << " at " << x << "," << y << " alpha in file " << c.alphaInFile;
      BinkNextFrame(bink);
    }
    BinkClose(bink);
  }
}

// Only one frame in ten can be decoded by itself here, so reaching another one means decoding
// forward from an earlier key frame. MPEG-4 is lossy, so the pixels cannot be compared with the
// painted ones; a straight play-through serves as the reference instead.
TEST_F(VideoTest, GotoOnSparseKeyFramesShowsExactlyTheFrameAskedFor) {
  ClipOptions clip;
  clip.codec = ClipCodec::Mpeg4;
  clip.width = 64;
  clip.height = 48;
  clip.frames = 40;
  clip.keyInterval = 10;
  const std::string path = Write("mpeg4.mkv", clip);
  HBINK bink = BinkOpen(path.c_str(), 0x204000);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  ASSERT_EQ(bink->Frames, 40u);
  // Key frames 1, 11, 21, 31.
  EXPECT_EQ(BinkGetKeyFrame(bink, 15, BINK_KEY_PREVIOUS), 11u);
  EXPECT_EQ(BinkGetKeyFrame(bink, 15, BINK_KEY_NEXT), 21u);
  // Frame 15 is 4 frames from key frame 11 and 6 from 21; frame 18 on the next line is 7 from 11
  // and 3 from 21.
  EXPECT_EQ(BinkGetKeyFrame(bink, 15, BINK_KEY_CLOSEST), 11u);
  EXPECT_EQ(BinkGetKeyFrame(bink, 18, BINK_KEY_CLOSEST), 21u);
  EXPECT_EQ(BinkGetKeyFrame(bink, 21, BINK_KEY_CLOSEST), 21u);
  EXPECT_EQ(BinkGetKeyFrame(bink, 39, BINK_KEY_NEXT), 31u) << "no key frame after: the last one";
  // Frame numbers outside 1..40 are still answered with a key frame: 0 leads to the first and 900
  // to the last.
  EXPECT_EQ(BinkGetKeyFrame(bink, 0, BINK_KEY_NEXT), 1u);
  EXPECT_EQ(BinkGetKeyFrame(bink, 900, BINK_KEY_PREVIOUS), 31u);

  // One entry more than there are frames, so that the 1-based frame number is the index; entry 0
  // stays empty.
  std::vector<std::vector<std::uint32_t>> played(41);
  for (std::uint32_t f = 1; f <= 40; ++f) {
    ASSERT_EQ(BinkDoFrame(bink), 0) << f;
    played[f] = Copy32(bink);
    BinkNextFrame(bink);
  }
  EXPECT_NE(played[14], played[15]) << "the frames differ, so a wrong frame shows";
  // The order mixes the kinds of jump: into the middle of a group (15), backwards (3), to the last
  // frame (40), onto a key frame (11), one frame on (12), to the end of a group (30) and to the
  // start (1).
  for (const std::uint32_t target : {15u, 3u, 40u, 11u, 12u, 30u, 1u, 29u}) {
    BinkGoto(bink, target, 0);
    ASSERT_EQ(bink->FrameNum, target);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    EXPECT_EQ(Copy32(bink), played[target]) << "after BinkGoto " << target;
  }
  BinkGoto(bink, 0, 0);
  EXPECT_EQ(bink->FrameNum, 1u) << "clamped";
  BinkGoto(bink, 99, 0);
  EXPECT_EQ(bink->FrameNum, 40u) << "clamped";
  BinkClose(bink);
}

// With 25 frames a second and one tick per microsecond, a frame lasts 40000 ticks. Time moves only
// where the test adds to g_ticks, so the answers can be checked to the exact tick.
TEST_F(VideoTest, FramesFallDueOnTheCounterWithPausedTimeLeftOut) {
  SyntheticClip clip;
  clip.frames = 3;
  clip.rate = 25;  // 40 ms a frame
  SetSyntheticClip("timed", clip);
  HBINK bink = BinkOpen("timed", 0);
  ASSERT_NE(bink, nullptr);
  EXPECT_EQ(BinkWait(bink), 0) << "frame 1 is due at open";
  EXPECT_EQ(BinkShouldSkip(bink), 0);
  BinkNextFrame(bink);
  EXPECT_EQ(BinkWait(bink), 1);
  // One tick short of 40000 must still wait and the next tick must not, which pins the boundary: a
  // frame is due at its time, not after it.
  g_ticks += 39999;
  EXPECT_EQ(BinkWait(bink), 1);
  g_ticks += 1;
  EXPECT_EQ(BinkWait(bink), 0) << "frame 2 is due 40 ms after frame 1";

  EXPECT_EQ(BinkPause(bink, 1), 1);
  EXPECT_EQ(BinkWait(bink), 1) << "paused";
  // Ten seconds are 250 frame times. If they counted, the video would be far behind and
  // BinkShouldSkip would answer 1 after the pause.
  g_ticks += 10 * kTicksPerSecond;
  EXPECT_EQ(BinkPause(bink, 0), 0);
  EXPECT_EQ(BinkWait(bink), 0);
  EXPECT_EQ(BinkShouldSkip(bink), 0) << "the pause does not count as lag";
  // Frame 2 was already due, so another 40 ms brings the time of frame 3 while frame 2 is still
  // current.
  g_ticks += 40000;
  EXPECT_EQ(BinkShouldSkip(bink), 1) << "frame 3 is due while frame 2 waits";

  // The first call moves from frame 2 to 3, the second wraps from 3 to 1.
  BinkNextFrame(bink);
  BinkNextFrame(bink);
  EXPECT_EQ(bink->FrameNum, 1u) << "after the last frame comes frame 1";
  BinkGoto(bink, 2, 0);
  EXPECT_EQ(BinkWait(bink), 0) << "the frame gone to is due at once";
  // The schedule now counts from the moment of the jump: frame 2 was due at once, so frame 3 has
  // to wait its full 40 ms.
  BinkNextFrame(bink);
  EXPECT_EQ(BinkWait(bink), 1);
  BinkClose(bink);
}

// The synthetic backend refuses the first two opens and breaks frame 3, so both kinds of failure
// come at known points. The open count of 3 shows that refused tries are counted as well.
TEST_F(VideoTest, FailedOpensAndDamagedFramesReportWithoutCrashing) {
  SyntheticClip clip;
  clip.frames = 4;
  clip.failingOpens = 2;
  clip.damagedFrame = 3;
  SetSyntheticClip("flaky", clip);
  EXPECT_EQ(BinkOpen("flaky", 0), nullptr);
  EXPECT_NE(std::string(BinkGetError()), "");
  EXPECT_EQ(BinkOpen("flaky", 0), nullptr);
  HBINK bink = BinkOpen("flaky", 0);
  ASSERT_NE(bink, nullptr) << "the third try opens";
  EXPECT_EQ(SyntheticOpenCount("flaky"), 3u);
  // Jumping straight to the damaged frame makes it the first one decoded. No earlier picture
  // exists that the copy below could hand out instead.
  BinkGoto(bink, 3, 0);
  EXPECT_NE(BinkDoFrame(bink), 0);
  EXPECT_NE(bink->ReadError, 0u) << "the error word asks for a reopen";
  std::uint32_t pixel = 0;
  // The rectangle is 1 x 1 with a pitch of 4 bytes, so a copy that did go through would stay
  // inside the one pixel.
  EXPECT_NE(BinkCopyToBufferRect(bink, &pixel, 4, 1, 0, 0, 0, 0, 1, 1, BINK_SURFACE_32), 0)
      << "nothing decoded to copy";
  BinkClose(bink);
}

// Files that are not videos, or are damaged, fail the open with a reason or
// play what can be decoded; none crashes or hangs.
TEST_F(VideoTest, DamagedFilesFailTheOpenOrThePlayNeverTheProgram) {
  ClipOptions clip;
  clip.frames = 12;
  clip.trackTones = {440.0};
  const std::string good = Write("good.mkv", clip);
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size also keeps the damage below in range: with more than 1000 bytes, one third plus 200
  // lies before the end.
  ASSERT_GT(bytes.size(), 1000u);

  // A wave file: a sound file without pictures.
  std::string wave = std::string("RIFF") + std::string("\x24\x10\x00\x00", 4) + "WAVEfmt " +
                     std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 20) +
                     "data" + std::string("\x00\x10\x00\x00", 4) + std::string(4096, '\0');
  std::string scrambled = bytes;
  // Overwrites 200 bytes in place from one third of the file on. The length and the start of the
  // file stay as they were, so the open may still succeed.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 200; ++i) scrambled[i] = static_cast<char>(i * 13);
  struct Case {
    const char* name;
    std::string content;
    // False accepts either outcome: a refused open with a reason, or an open whose frames are then
    // played.
    bool mustFail;
  };
  const Case cases[] = {
      {"empty.mkv", "", true},
      {"text.mkv", std::string(3000, 'x'), true},
      {"header_only.mkv", bytes.substr(0, 40), true},
      {"sound_only.wav", wave, true},
      {"half.mkv", bytes.substr(0, bytes.size() / 2), false},
      {"scrambled.mkv", scrambled, false},
  };
  for (const Case& c : cases) {
    const std::string path = (m_folder / c.name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before BinkOpen reads it.
    std::ofstream(path, std::ios::binary) << c.content;
    HBINK bink = BinkOpen(path.c_str(), 0);
    if (!bink) {
      EXPECT_NE(std::string(BinkGetError()), "") << c.name << ": a failed open says why";
      continue;
    }
    EXPECT_FALSE(c.mustFail) << c.name << " opened";
    // Two rounds take the play past the wrap, so damaged parts are met a second time. The fixed
    // count ends the loop even when no frame decodes.
    for (std::uint32_t f = 0; f < bink->Frames * 2; ++f) {
      // Copy32 itself expects the copy to succeed, so it is called only when a frame was decoded;
      // its pixels are not needed here.
      if (BinkDoFrame(bink) == 0) Copy32(bink);
      BinkNextFrame(bink);
    }
    BinkClose(bink);
  }
  EXPECT_EQ(BinkOpen((m_folder / "missing.mkv").string().c_str(), 0), nullptr);
  EXPECT_NE(std::string(BinkGetError()).find("missing.mkv"), std::string::npos);
}

// A clip whose header is whole but whose body is gigabytes of zeros (a sparse
// file: no disk used) is refused after a bounded read, however far the
// demuxer would search for its next element; the same clip whole still opens.
TEST_F(VideoTest, AHeaderFollowedByGigabytesOfZerosIsRefusedAfterABoundedRead) {
  ClipOptions clip;  // the shape of the installer's setup clip
  clip.width = 160;
  clip.height = 120;
  clip.frames = 100;
  clip.trackTones = {330.0};
  const std::string whole = Write("setup.mkv", clip);
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u);
  const std::string sparse = (m_folder / "sparse.mkv").string();
  // Keeps the first 4096 bytes, and the resize then fills up with zeros to 3 GiB, 3221225472
  // bytes. The ull suffix matters, as 3 << 30 does not fit a 32-bit int.
  std::ofstream(sparse, std::ios::binary) << bytes.substr(0, 4096);
  std::filesystem::resize_file(sparse, 3ull << 30);

  HBINK refused = BinkOpen(sparse.c_str(), 0);
  EXPECT_EQ(refused, nullptr) << "the sparse clip opened";
  // The expectation above does not end the test, so a clip that opened after all still has to be
  // closed.
  if (refused) BinkClose(refused);
  EXPECT_NE(std::string(BinkGetError()).find("sparse.mkv"), std::string::npos) << BinkGetError();
  // The limit is 67108864 bytes, one 48th of the file. The check for more than 0 shows that the
  // counter was really set, as an untouched 0 would pass the limit too.
  EXPECT_LT(LastFileOpenBytesForTest(), 64ull << 20) << "the refusal read a bounded part of the 3 GB";
  EXPECT_GT(LastFileOpenBytesForTest(), 0u);

  HBINK bink = BinkOpen(whole.c_str(), 0);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  EXPECT_EQ(bink->Frames, 100u);
  EXPECT_EQ(bink->NumTracks, 1u);
  BinkClose(bink);
}

// A clip cut short plays the frames it holds and says so once, however long
// it plays; a whole clip says nothing.
TEST_F(VideoTest, AClipCutShortIsLoggedOnceAndPlaysToTheCut) {
  ClipOptions clip;
  clip.frames = 50;
  const std::string whole = Write("whole.mkv", clip);
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cut = (m_folder / "cut.mkv").string();
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  for (const std::string& path : {whole, cut}) {
    // The capture spans open, play and close, so the message is counted wherever in that span it
    // is written.
    testing::internal::CaptureStderr();
    HBINK bink = BinkOpen(path.c_str(), 0);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    const std::uint32_t frames = bink->Frames;
    // Plays twice the frames the clip reports, so a message repeated at each wrap would raise the
    // count above one.
    for (std::uint32_t f = 0; f < frames * 2; ++f) {
      EXPECT_EQ(BinkDoFrame(bink), 0) << path << " frame " << f;
      BinkNextFrame(bink);
    }
    BinkClose(bink);
    const std::string log = testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Counts the places where the phrase occurs; searching on from at + 1 keeps a hit from being
    // found twice.
    for (std::size_t at = log.find("cut short"); at != std::string::npos; at = log.find("cut short", at + 1)) ++lines;
    if (path == whole) {
      EXPECT_EQ(frames, 50u);
      EXPECT_EQ(lines, 0u) << log;
    } else {
      EXPECT_LT(frames, 50u);
      EXPECT_EQ(lines, 1u) << log;
    }
  }
}

// The file is written as Mixed.MKV and asked for with a backslash and in lower case. On a file
// system that tells case apart, the open succeeds only if the name is translated first.
TEST_F(VideoTest, NamesGoThroughTheDataPathRules) {
  ClipOptions clip;
  clip.frames = 2;
  Write("Mixed.MKV", clip);
  // Backslashes and another case reach the same file.
  const std::string asked = m_folder.string() + "\\mixed.mkv";
  HBINK bink = BinkOpen(asked.c_str(), 0);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  BinkClose(bink);
}

}  // namespace
}  // namespace video_test
