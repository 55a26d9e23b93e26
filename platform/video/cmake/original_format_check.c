/* Run at configure time: does the installed FFmpeg demux and decode the
   original game's video format (pictures and both sound codings)? */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <stdio.h>

int main(void) {
  const int demuxer = av_find_input_format("bink") != NULL;
  const int video = avcodec_find_decoder(AV_CODEC_ID_BINKVIDEO) != NULL;
  const int rdft = avcodec_find_decoder(AV_CODEC_ID_BINKAUDIO_RDFT) != NULL;
  const int dct = avcodec_find_decoder(AV_CODEC_ID_BINKAUDIO_DCT) != NULL;
  printf("demuxer %s, video decoder %s, audio decoders %s/%s", demuxer ? "yes" : "no", video ? "yes" : "no",
         rdft ? "yes" : "no", dct ? "yes" : "no");
  return demuxer && video && rdft && dct ? 0 : 1;
}
