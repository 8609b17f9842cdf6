#ifndef VELUNT_AUDIO_BRIDGE_APM_BRIDGE_H
#define VELUNT_AUDIO_BRIDGE_APM_BRIDGE_H

/* A small C interface over the webrtc audio-processing module: one channel of 32-bit float
 * samples, processed in place in frames of exactly 10 ms at 16, 32 or 48 kHz. The module's
 * configuration is fixed at creation: high-pass filter, optional echo cancellation
 * (delay-agnostic, extended filter), noise suppression at the high level with transient
 * suppression, and an adaptive digital gain controller.
 *
 * One handle may be used from two threads at once: capture calls from one and render calls from
 * the other. Callers serialise the capture calls among themselves and the render calls among
 * themselves. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct apm_bridge apm_bridge;

/* Status returned for the bridge's own argument checks (wrong length, null pointers, render side
 * without echo cancellation). The module's own negative codes are passed through unchanged. */
#define APM_BRIDGE_BAD_ARGUMENT (-8)

/* A new handle, or null for a sample rate other than 16000, 32000 or 48000 Hz or when the
 * module cannot be made. */
apm_bridge* apm_bridge_create(int32_t sample_rate, bool echo_cancellation);
/* apm_bridge_create with echo cancellation off. */
apm_bridge* apm_bridge_create_default(int32_t sample_rate);
/* Releases the handle; null does nothing. */
void apm_bridge_destroy(apm_bridge* bridge);
/* Samples per 10 ms frame (160, 320 or 480); 0 for null. */
int32_t apm_bridge_samples_per_chunk(const apm_bridge* bridge);

/* Processes one capture frame in place (stream delay 0 when echo cancellation is on). */
int32_t apm_bridge_process_capture(apm_bridge* bridge, float* samples, int64_t count);
/* Processes one capture frame in place; with echo cancellation on, the stream delay is first set
 * to delay_ms clamped to 0...500. */
int32_t apm_bridge_process_capture_with_delay(apm_bridge* bridge, float* samples, int64_t count, int32_t delay_ms);
/* Feeds one frame of far-end (loudspeaker) audio to the echo canceller. */
int32_t apm_bridge_process_render(apm_bridge* bridge, float* samples, int64_t count);

#ifdef __cplusplus
}
#endif

#endif
