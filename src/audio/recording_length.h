#pragma once

// What a recording file holds: its playable length, read from its packets rather than its header
// (a recording cut short by a crash has fragments but no final duration in its header), and
// whether its sound can be decoded at all.

#include <QString>

#include <QByteArray>

#include <optional>
#include <stop_token>

struct AVFormatContext;

namespace velunt {

// Opens a recording file for reading, as avformat_open_input does; every read of it, the
// opening's own too, ends (AVERROR_EXIT) once `stop` is requested: a slow disk or a huge file
// holds nobody who gives up on it. `stop` must outlive the opened file.
int openRecordingInput(AVFormatContext** input, const QByteArray& path, const std::stop_token* stop);

// Seconds from the first to the end of the last audio packet; nothing when the file cannot be
// opened or holds no audio stream, or when `stop` is requested while it reads.
std::optional<double> recordingLengthSeconds(const QString& path, std::stop_token stop = {});

// Why the file's sound cannot be decoded: it does not open, holds no audio stream, has no decoder
// here, or none of its first packets decodes. Nothing when it decodes. Reads only the start of the
// file; a blocking call for a worker thread, which ends (with an error) when `stop` is requested.
std::optional<QString> recordingDecodeError(const QString& path, std::stop_token stop = {});

}  // namespace velunt
