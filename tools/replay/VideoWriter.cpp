#include "VideoWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AvError.h"
#include "toolcommon/FileIO.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace replay {

namespace {

const char* EncoderName(VideoCodec codec) {
  return codec == VideoCodec::kFfv1 ? "ffv1" : "libx264";
}

constexpr int kIoBufferBytes = 1 << 16;

// The muxer writes through these into the output file's stream, so that the
// video is published whole, as every other output is.
#if LIBAVFORMAT_VERSION_MAJOR < 61
int WritePacket(void* opaque, uint8_t* data, int size) {
#else
int WritePacket(void* opaque, const uint8_t* data, int size) {
#endif
  FILE* file = static_cast<toolcommon::OutputFile*>(opaque)->Stream();
  if (file == nullptr || size < 0) return AVERROR(EINVAL);
  if (std::fwrite(data, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    return AVERROR(EIO);
  }
  return size;
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
  FILE* file = static_cast<toolcommon::OutputFile*>(opaque)->Stream();
  if (file == nullptr) return AVERROR(EINVAL);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat info;
    if (std::fflush(file) != 0 || fstat(fileno(file), &info) != 0) return AVERROR(EIO);
    return static_cast<int64_t>(info.st_size);
  }
  if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
  return static_cast<int64_t>(ftello(file));
}

}  // namespace

struct VideoWriter::State {
  std::string path;
  toolcommon::OutputFile output;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next = 0;
  bool headerWritten = false;
  bool finished = false;

  ~State() {
    if (format != nullptr && headerWritten && !finished) av_write_trailer(format);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // Hands the encoder's packets to the file.
  bool Drain(std::string* error) {
    while (true) {
      const int rc = avcodec_receive_packet(encoder, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *error = path + ": encoding failed: " + AvError(rc);
        return false;
      }
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int written = av_interleaved_write_frame(format, packet);
      if (written < 0) {
        *error = path + ": " + AvError(written);
        return false;
      }
    }
  }
};

bool VideoCodecAvailable(VideoCodec codec) {
  return avcodec_find_encoder_by_name(EncoderName(codec)) != nullptr;
}

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::Open(const std::string& path, VideoCodec codec, int32_t width, int32_t height,
                       std::string* error) {
  av_log_set_level(AV_LOG_FATAL);
  mState = std::make_unique<State>();
  State& s = *mState;
  s.path = path;
  const AVCodec* encoder = avcodec_find_encoder_by_name(EncoderName(codec));
  if (encoder == nullptr) {
    *error = path + ": libavcodec has no " + EncoderName(codec) + " encoder";
    return false;
  }
  int rc = avformat_alloc_output_context2(&s.format, nullptr, "matroska", path.c_str());
  if (rc < 0 || s.format == nullptr) {
    *error = path + ": " + AvError(rc);
    return false;
  }
  s.stream = avformat_new_stream(s.format, nullptr);
  s.encoder = avcodec_alloc_context3(encoder);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.stream == nullptr || s.encoder == nullptr || s.frame == nullptr || s.packet == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  s.encoder->width = width;
  s.encoder->height = height;
  s.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  s.encoder->time_base = AVRational{1, 30};
  s.encoder->framerate = AVRational{30, 1};
  s.encoder->color_range = AVCOL_RANGE_MPEG;
  s.encoder->colorspace = AVCOL_SPC_BT470BG;
  s.encoder->thread_count = 0;
  if (codec == VideoCodec::kFfv1) {
    // Version 3 with slices: coded in parallel, checked by CRC.
    av_opt_set_int(s.encoder->priv_data, "slicecrc", 1, 0);
    s.encoder->level = 3;
    av_opt_set_int(s.encoder->priv_data, "slices", 4, 0);
  } else {
    av_opt_set(s.encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(s.encoder->priv_data, "crf", "20", 0);
    s.encoder->gop_size = 30;
  }
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
    s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  rc = avcodec_open2(s.encoder, encoder, nullptr);
  if (rc < 0) {
    *error = path + ": cannot open the " + EncoderName(codec) + " encoder: " + AvError(rc);
    return false;
  }
  avcodec_parameters_from_context(s.stream->codecpar, s.encoder);
  s.stream->time_base = s.encoder->time_base;
  if (!s.output.Open(path, error)) return false;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  s.io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, &s.output, nullptr,
                                                WritePacket, SeekOutput)
                           : nullptr;
  if (s.io == nullptr) {
    av_free(buffer);
    *error = path + ": out of memory";
    return false;
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  rc = avformat_write_header(s.format, nullptr);
  if (rc < 0) {
    *error = path + ": " + AvError(rc);
    return false;
  }
  s.headerWritten = true;
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = width;
  s.frame->height = height;
  rc = av_frame_get_buffer(s.frame, 0);
  if (rc < 0) {
    *error = path + ": " + AvError(rc);
    return false;
  }
  return true;
}

bool VideoWriter::Write(const std::vector<uint8_t>& nv12, std::string* error) {
  State& s = *mState;
  const int rc = av_frame_make_writable(s.frame);
  if (rc < 0) {
    *error = s.path + ": " + AvError(rc);
    return false;
  }
  const int width = s.encoder->width;
  const int height = s.encoder->height;
  for (int y = 0; y < height; ++y) {
    std::memcpy(s.frame->data[0] + y * s.frame->linesize[0], &nv12[static_cast<size_t>(y) * width],
                static_cast<size_t>(width));
  }
  const uint8_t* chroma = nv12.data() + static_cast<size_t>(width) * height;
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* u = s.frame->data[1] + y * s.frame->linesize[1];
    uint8_t* v = s.frame->data[2] + y * s.frame->linesize[2];
    const uint8_t* uv = chroma + static_cast<size_t>(y) * width;
    for (int x = 0; x < width / 2; ++x) {
      u[x] = uv[2 * x];
      v[x] = uv[2 * x + 1];
    }
  }
  s.frame->pts = s.next++;
  const int sent = avcodec_send_frame(s.encoder, s.frame);
  if (sent < 0) {
    *error = s.path + ": encoding failed: " + AvError(sent);
    return false;
  }
  return s.Drain(error);
}

bool VideoWriter::Finish(std::string* error) {
  State& s = *mState;
  avcodec_send_frame(s.encoder, nullptr);
  if (!s.Drain(error)) return false;
  const int rc = av_write_trailer(s.format);
  s.finished = true;
  if (rc < 0) {
    *error = s.path + ": " + AvError(rc);
    return false;
  }
  avio_flush(s.io);
  if (s.io->error < 0) {
    *error = "cannot write " + s.path + ": " + AvError(s.io->error);
    return false;
  }
  return s.output.Commit(error);
}

}  // namespace replay
