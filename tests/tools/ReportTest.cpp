// The report's pieces: PNG and base64 encoding, thumbnails and upright
// crops of NV12 frames, the rotation strip's reading of gravity, and the
// HTML for a replay with a failed frame.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "PngImage.h"
#include "Replay.h"
#include "Report.h"

namespace {

// The vectors cover each length modulo three, so the padding is checked as well as the alphabet:
// one byte left over ends in two equals signs ("f" gives "Zg=="), two end in one ("fo" gives
// "Zm8="), and whole groups of three have none.
TEST(ReportPieces, Base64OfTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(replay::Base64(std::vector<uint8_t>(v.first.begin(), v.first.end())), v.second)
        << v.first;
  }
}

// Round trip through libpng's own reader, so the encoder is judged by an independent decoder and
// not by fixed file bytes that a change of compression would alter.
TEST(ReportPieces, PngDecodesToTheSamePixels) {
  replay::RgbImage image;
  image.width = 7;
  image.height = 5;
  for (int i = 0; i < image.width * image.height * 3; ++i) {
    // The cast wraps modulo 256 (i = 7 gives 259, stored as 3). As 37 is odd, the 105 bytes are
    // all different, so swapped channels or shifted rows can't compare equal.
    image.pixels.push_back(static_cast<uint8_t>(i * 37));
  }
  const std::vector<uint8_t> file = replay::EncodePng(image);
  ASSERT_FALSE(file.empty());
  png_image decoded{};
  // libpng refuses the read unless the version is set beforehand; the rest of the struct must be
  // zero.
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&decoded, file.data(), file.size()), 0);
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 7 x 5 x 3 = 105 bytes.
  decoded.format = PNG_FORMAT_RGB;
  EXPECT_EQ(decoded.width, 7u);
  EXPECT_EQ(decoded.height, 5u);
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
  // A row stride of 0 means tightly packed rows, the layout of image.pixels; any padding would
  // break the comparison below.
  ASSERT_NE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr), 0);
  EXPECT_EQ(pixels, image.pixels);
  // rfind from position 0 returns 0 only for a prefix. The text after the comma is the PNG
  // signature in base64.
  EXPECT_EQ(replay::PngDataUrl(image).rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

// An NV12 frame of uniform grey except one luma value per pixel.
std::vector<uint8_t> GreyFrame(int32_t width, int32_t height) {
  // Luma plane plus half as many chroma bytes, all 128. Only the luma is overwritten below, so the
  // chroma stays neutral and the pixels have no colour.
  std::vector<uint8_t> nv12(static_cast<size_t>(width) * height * 3 / 2, 128);
  for (int32_t i = 0; i < width * height; ++i)
    nv12[static_cast<size_t>(i)] = static_cast<uint8_t>(16 + i);
  return nv12;
}

TEST(ReportPieces, CropTurnsAsTheEngineTurnsItsInput) {
  // A 4 x 2 crop, one pixel per frame pixel: luma 16 + index.
  const std::vector<uint8_t> nv12 = GreyFrame(4, 2);
  // The unturned crop is the reference for the turned ones, so the test needs no knowledge of the
  // exact luma to RGB conversion.
  const replay::RgbImage upright = replay::Nv12Crop(nv12.data(), 4, 2, 0, 0, 4, 2, 4, 0);
  ASSERT_EQ(upright.width, 4);
  ASSERT_EQ(upright.height, 2);
  for (const int rotation : {90, 180, 270}) {
    const replay::RgbImage turned = replay::Nv12Crop(nv12.data(), 4, 2, 0, 0, 4, 2, 4, rotation);
    // A quarter turn swaps the sides, 4 x 2 to 2 x 4. This is an ASSERT because the index below is
    // computed from turned.width.
    ASSERT_EQ(turned.width, rotation == 180 ? 4 : 2) << rotation;
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        // Where source pixel (x, y) lands: 90 is a quarter turn clockwise.
        const int32_t tx = rotation == 90 ? 1 - y : rotation == 270 ? y : 3 - x;
        // For example, source pixel (3, 0), the top right, lands at (1, 3) for 90, at (0, 1) for
        // 180 and at (0, 0) for 270.
        const int32_t ty = rotation == 90 ? x : rotation == 270 ? 3 - x : 1 - y;
        // Times 3 steps over whole RGB pixels to the red byte, which is enough for a grey picture.
        EXPECT_EQ(turned.pixels[static_cast<size_t>(ty * turned.width + tx) * 3],
                  upright.pixels[static_cast<size_t>(y * 4 + x) * 3])
            << "rotation " << rotation << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(ReportPieces, ThumbnailKeepsTheAspectAndTheBoxIsDrawn) {
  const std::vector<uint8_t> nv12(static_cast<size_t>(64) * 32 * 3 / 2, 128);
  replay::RgbImage thumbnail = replay::Nv12Thumbnail(nv12.data(), 64, 32, 16);
  ASSERT_EQ(thumbnail.width, 16);
  ASSERT_EQ(thumbnail.height, 8);
  const uint8_t yellow[3] = {255, 214, 0};
  // At a scale of 1/4 the box 8,8 to 32,24 becomes 2,2 to 8,6. The right and bottom edges are
  // exclusive, so the last painted pixel is (7, 5).
  replay::DrawFrameBox(&thumbnail, 64, 32, 8, 8, 32, 24, yellow, 1);
  // Reads only red: the box colour has 255 there, while the mid-grey background stays well below
  // it.
  auto at = [&](int x, int y) { return thumbnail.pixels[static_cast<size_t>(y * 16 + x) * 3]; };
  EXPECT_EQ(at(2, 2), 255);   // the top left corner, scaled by 1/4
  EXPECT_EQ(at(7, 5), 255);   // the bottom right corner
  EXPECT_NE(at(4, 4), 255);   // inside
  EXPECT_NE(at(12, 4), 255);  // outside
}

struct GravityCase {
  const char* name;
  float gravity[3];
  int32_t rotation;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const GravityCase& c, std::ostream* os) { *os << c.name; }

class RotationStripTest : public ::testing::TestWithParam<GravityCase> {};

TEST_P(RotationStripTest, RotationOfTheGravityVector) {
  replay::FrameSpec frame;
  std::copy(GetParam().gravity, GetParam().gravity + 3, frame.gravity);
  EXPECT_EQ(replay::FrameRotation(frame), GetParam().rotation);
}

// The larger of x and y decides, and its sign picks the side: at 46 degrees y just outweighs x,
// giving 270. The two cases with almost no x or y expect 180, not 0. The names become test names,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, RotationStripTest,
    ::testing::Values(GravityCase{"Portrait", {0.0f, 9.8f, 0.0f}, 90},
                      GravityCase{"UpsideDownPortrait", {0.0f, -9.8f, 0.0f}, 270},
                      GravityCase{"Landscape", {9.8f, 0.0f, 0.0f}, 0},
                      GravityCase{"OtherLandscape", {-9.8f, 0.0f, 0.0f}, 180},
                      GravityCase{"FlatOnATable", {0.1f, 0.1f, 9.7f}, 180},
                      GravityCase{"NoDirection", {0.000005f, 0.00005f, 1.0f}, 180},
                      GravityCase{"TiltedLandscape", {9.7f, -0.8f, 0.6f}, 0},
                      GravityCase{"Degrees46", {0.694658f, -0.719340f, 0.0f}, 270},
                      GravityCase{"DegreesMinus60", {0.5f, 0.866025f, 0.0f}, 90}),
    [](const ::testing::TestParamInfo<GravityCase>& info) { return info.param.name; });

TEST(ReportHtml, FailedFramesAndNamesAreShownSafely) {
  replay::ReportData data;
  data.summary.input = "clip <1>.nv12";
  data.summary.frames = 2;
  data.summary.failedFrames = 1;
  // The three maps share the error code as their key; keep the entries together.
  data.summary.failedByCode["RC_Error"] = 1;
  data.summary.firstFailureOf["RC_Error"] = 1;
  data.summary.firstErrorOf["RC_Error"] = "E/tag: box (1, 2, 3, 4) refused & more";
  for (uint64_t i = 0; i < 2; ++i) {
    replay::FrameRecord record;
    record.index = i;
    record.result.timeStamp = i;
    // Frame 1 is the failed one, matching failedFrames and firstFailureOf above.
    record.result.rc = i == 1 ? INT32_MIN : 0;
    record.engineFrame = true;
    // One value per category; the last is negative, so the page must also cope with a score below
    // zero.
    record.confidences = {0.9f, 0.1f, 0.0f, 0.0f, 0.0f, -0.2f};
    data.records.push_back(record);
  }
  const std::string html = replay::ReportHtml(data);
  EXPECT_NE(html.find("clip &lt;1&gt;.nv12"), std::string::npos);
  EXPECT_EQ(html.find("clip <1>"), std::string::npos);
  EXPECT_NE(html.find("class=\"failed-frame\""), std::string::npos);
  EXPECT_NE(html.find("refused &amp; more"), std::string::npos);
  EXPECT_NE(html.find("No best moment was published."), std::string::npos);
  EXPECT_NE(html.find("Not read: the library's reader refused it"), std::string::npos);
}

// Advances by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The decision trace drawn: weighted scores, run starts and breaks with the
// library's reasons on hover, and labels told apart as hits, misses and
// false picks, each miss with its section entry.
TEST(ReportHtml, TraceAndLabelsAreDrawnWithTheirReasons) {
  replay::ReportData data;
  data.config.detectionRead = true;
  data.config.detection.windowStride = 1;
  data.config.detection.gaussConfThresh = 1.2f;
  for (uint64_t i = 0; i < 8; ++i) {
    replay::FrameRecord record;
    record.index = i;
    record.result.timeStamp = i;
    // Frame 4 carries no confidences, which makes the gap that splits the category lines.
    record.engineFrame = i != 4;
    if (i != 4) record.confidences = {0.9f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
    data.records.push_back(record);
    replay::FrameDecision d;
    d.result = record.result;
    d.engineRan = record.engineFrame;
    d.candidate = i == 1 || i == 2;
    d.weight = 1.5f;
    // 0.9 x 1.5, kept consistent by hand with the confidence and the weight.
    d.weightedScore = 1.35f;
    // Frames 1 to 3 name frame 1 as their run's start, so a single start marker is expected; -1
    // means no run.
    d.runFirstFrame = i >= 1 && i <= 3 ? 1 : -1;
    if (i == 1) d.reason = "run still open (1 of 3 entries)";
    if (i == 4) {
      d.runBreak = true;
      d.reason = "run of 2 broke off: best weighted score 1.35 below gaussConfThresh 1.2";
    }
    data.decisions.push_back(d);
  }
  replay::BestMoment moment;
  moment.bmID = 6;
  moment.publishedAtFrame = 6;
  data.summary.bestMoments.push_back(moment);
  data.haveLabels = true;
  // The moment at frame 6 is within the tolerance of 1 from label 7, a hit; label 2 is four frames
  // away, a miss.
  data.labels = {2, 7};
  data.labelTolerance = 1;
  // The miss's entry is filled in by hand, and its frame must equal the missed label for the id
  // missed-2 to appear.
  data.missedLabels.resize(1);
  data.missedLabels[0].moment.publishedAtFrame = 2;

  const std::string html = replay::ReportHtml(data);
  // Candidate 2's weighted score, above 1: the scale reaches it.
  EXPECT_EQ(Count(html, "class=\"weighted-score\""), 2u);
  EXPECT_NE(html.find("frame 1: weighted score 1.35 (weight 1.5); run still open"),
            std::string::npos);
  EXPECT_NE(html.find("gaussConfThresh 1.2 (weighted)"), std::string::npos);
  EXPECT_EQ(Count(html, "class=\"run-start\""), 1u);
  EXPECT_NE(html.find("frame 4: the run broke off; run of 2 broke off"), std::string::npos);
  // Frame 4 was not scored: each category's line breaks there.
  EXPECT_EQ(Count(html, "class=\"category\""), 12u);
  EXPECT_NE(html.find("class=\"label miss\" data-frame=\"2\""), std::string::npos);
  EXPECT_NE(html.find("class=\"label hit\" data-frame=\"7\""), std::string::npos);
  EXPECT_EQ(html.find("class=\"label false-pick\""), std::string::npos);
  EXPECT_NE(html.find("id=\"missed-2\""), std::string::npos);
  EXPECT_NE(html.find("1 hits, 1 misses, 0 false picks"), std::string::npos);
  EXPECT_EQ(html.find("id=\"no-trace\""), std::string::npos);

  // With label 7 gone, nothing matches the moment at frame 6, so it turns into a false pick.
  data.labelTolerance = 0;
  data.labels = {2};
  EXPECT_NE(replay::ReportHtml(data).find("class=\"label false-pick\" data-frame=\"6\""),
            std::string::npos);
  // Without decisions the page must say that there is no trace; the same id was absent above while
  // they were present.
  data.decisions.clear();
  EXPECT_NE(replay::ReportHtml(data).find("id=\"no-trace\""), std::string::npos);
}

}  // namespace
