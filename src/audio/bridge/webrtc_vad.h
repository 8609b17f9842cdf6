#ifndef VELUNT_AUDIO_BRIDGE_WEBRTC_VAD_H
#define VELUNT_AUDIO_BRIDGE_WEBRTC_VAD_H

/* The voice-activity detector of the webrtc audio-processing library. The library exports these
 * functions but installs no header for them; the declarations below match its C interface.
 *
 * Input is 16-bit PCM in frames of 10, 20 or 30 ms at 8, 16, 32 or 48 kHz.
 * WebRtcVad_Process returns 1 for voice, 0 for no voice and -1 on error. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WebRtcVadInst VadInst;

/* A new detector, or null; it must be initialised before use. */
VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
/* 0 on success, -1 on error. */
int WebRtcVad_Init(VadInst* handle);
/* Aggressiveness 0 (least) ... 3 (most); 0 on success, -1 on error. */
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
/* 0 when the rate and frame length are supported, -1 otherwise. */
int WebRtcVad_ValidRateAndFrameLength(int rate, size_t frame_length);

#ifdef __cplusplus
}
#endif

#endif
