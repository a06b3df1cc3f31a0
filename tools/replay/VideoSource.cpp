// Video input through the FFmpeg libraries: the file's first video stream,
// decoded and converted to NV12 at its own size.
#include <memory>
#include <string>

#include "AvError.h"
#include "FrameSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace replay {

namespace {

// Pulls packets from the demuxer and frames from the decoder on demand, one picture per Next call.
// Open must have succeeded before Next is called, and it is meant to run once per object.
class VideoSource : public FrameSource {
 public:
  // These calls accept null, so an object whose Open stopped halfway is released here too.
  ~VideoSource() override {
    sws_freeContext(mScaler);
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mDecoder);
    avformat_close_input(&mFormat);
  }

  bool Open(const std::string& path, std::string* error) {
    // This level applies to the whole process, not just to this source.
    av_log_set_level(AV_LOG_FATAL);
    mPath = path;
    int rc = avformat_open_input(&mFormat, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
      *error = "--video " + path + ": " + AvError(rc);
      return false;
    }
    rc = avformat_find_stream_info(mFormat, nullptr);
    if (rc < 0) {
      *error = "--video " + path + ": " + AvError(rc);
      return false;
    }
    const AVCodec* codec = nullptr;
    // The library chooses the stream, which in a file with several video streams need not be the
    // first.
    mStream = av_find_best_stream(mFormat, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (mStream < 0 || codec == nullptr) {
      *error = "--video " + path + ": no video stream the FFmpeg libraries decode";
      return false;
    }
    const AVStream* stream = mFormat->streams[mStream];
    mDecoder = avcodec_alloc_context3(codec);
    if (mDecoder == nullptr ||
        (rc = avcodec_parameters_to_context(mDecoder, stream->codecpar)) < 0 ||
        (rc = avcodec_open2(mDecoder, codec, nullptr)) < 0) {
      *error = "--video " + path + ": cannot open the " + codec->name + " decoder: " + AvError(rc);
      return false;
    }
    mWidth = stream->codecpar->width;
    mHeight = stream->codecpar->height;
    // NV12 holds one chroma pair for each 2 x 2 block of pixels.
    if (mWidth <= 0 || mHeight <= 0 || mWidth % 2 != 0 || mHeight % 2 != 0) {
      *error = "--video " + path + ": the frame size " + std::to_string(mWidth) + "x" +
               std::to_string(mHeight) + " is odd; NV12 frames have an even width and height";
      return false;
    }
    // Tries the header's frame count, then the stream's duration, then the container's. A
    // container duration of 10,000,000 units is 10 seconds, or 300 frames at 30 a second. If none
    // is known the estimate stays -1.
    if (stream->nb_frames > 0) {
      mEstimate = stream->nb_frames;
    } else if (stream->duration > 0 && stream->avg_frame_rate.num > 0) {
      mEstimate = static_cast<int64_t>(static_cast<double>(stream->duration) *
                                       av_q2d(stream->time_base) * av_q2d(stream->avg_frame_rate));
    } else if (mFormat->duration > 0 && stream->avg_frame_rate.num > 0) {
      mEstimate = static_cast<int64_t>(static_cast<double>(mFormat->duration) / AV_TIME_BASE *
                                       av_q2d(stream->avg_frame_rate));
    }
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    if (mPacket == nullptr || mFrame == nullptr) {
      *error = "--video " + path + ": out of memory";
      return false;
    }
    return true;
  }

  // The container's count is a header value, not a promise: the replay
  // goes by the decoded frames.
  int64_t FrameCount() const override { return -1; }
  int64_t EstimatedFrameCount() const override { return mEstimate; }

  // False means either the end or a failure; a failure goes through Fail, which sets mError, while
  // the end leaves it alone.
  bool Next(std::vector<uint8_t>* nv12) override {
    while (true) {
      // Output is asked for before input is given, because one packet may yield no frame or
      // several.
      const int rc = avcodec_receive_frame(mDecoder, mFrame);
      if (rc == 0) return Convert(nv12);
      if (rc == AVERROR_EOF) return false;
      if (rc != AVERROR(EAGAIN)) return Fail("decoding failed: " + AvError(rc));
      // Nothing is left to feed after the flush, so a decoder still asking for input ends the
      // video instead of looping.
      if (mFlushed) return false;
      const int read = av_read_frame(mFormat, mPacket);
      if (read == AVERROR_EOF) {
        // A null packet starts draining: frames the decoder held back for reordering come out on
        // the following rounds.
        avcodec_send_packet(mDecoder, nullptr);
        mFlushed = true;
        continue;
      }
      if (read < 0) return Fail("reading failed: " + AvError(read));
      int sent = 0;
      if (mPacket->stream_index == mStream) sent = avcodec_send_packet(mDecoder, mPacket);
      // The decoder keeps its own reference, so the packet is released whichever stream it
      // belonged to.
      av_packet_unref(mPacket);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return Fail("decoding failed: " + AvError(sent));
    }
  }

 private:
  bool Fail(const std::string& why) {
    // The number is the zero-based index of the frame being worked on: after five good frames the
    // message says frame 5.
    mError = mPath + ": frame " + std::to_string(mDecoded) + ": " + why;
    return false;
  }

  bool Convert(std::vector<uint8_t>* nv12) {
    // A replay has one frame size throughout, so a change in mid-stream is an error and is not
    // scaled away.
    if (mFrame->width != mWidth || mFrame->height != mHeight) {
      av_frame_unref(mFrame);
      return Fail("the frame size changes to " + std::to_string(mFrame->width) + "x" +
                  std::to_string(mFrame->height));
    }
    // The context is reused while the pixel format stays the same. Source and target sizes are
    // equal, so only the format is converted, with flags that ask for exact, repeatable
    // arithmetic.
    mScaler = sws_getCachedContext(
        mScaler, mWidth, mHeight, static_cast<AVPixelFormat>(mFrame->format), mWidth, mHeight,
        AV_PIX_FMT_NV12, SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (mScaler == nullptr) {
      av_frame_unref(mFrame);
      return Fail("no conversion from " +
                  std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(mFrame->format))) +
                  " to NV12");
    }
    nv12->resize(Nv12FrameBytes(mWidth, mHeight));
    // The luma plane is followed directly by the interleaved chroma: at 64 x 64 it starts at byte
    // 4096 of 6144. Its rows are also one width long, half as many samples of two bytes each.
    uint8_t* planes[4] = {nv12->data(), nv12->data() + static_cast<size_t>(mWidth) * mHeight,
                          nullptr, nullptr};
    const int strides[4] = {mWidth, mWidth, 0, 0};
    sws_scale(mScaler, mFrame->data, mFrame->linesize, 0, mHeight, planes, strides);
    av_frame_unref(mFrame);
    ++mDecoded;
    return true;
  }

  std::string mPath;
  AVFormatContext* mFormat = nullptr;
  AVCodecContext* mDecoder = nullptr;
  SwsContext* mScaler = nullptr;
  AVPacket* mPacket = nullptr;
  AVFrame* mFrame = nullptr;
  int mStream = -1;
  int64_t mEstimate = -1;
  int64_t mDecoded = 0;
  bool mFlushed = false;
};

}  // namespace

bool VideoInputAvailable() { return true; }

std::unique_ptr<FrameSource> OpenVideoFile(const std::string& path, std::string* error) {
  auto source = std::make_unique<VideoSource>();
  // On failure the half-opened source is destroyed on return.
  if (!source->Open(path, error)) return nullptr;
  return source;
}

}  // namespace replay
