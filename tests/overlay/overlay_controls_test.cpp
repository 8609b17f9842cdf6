/*
 * Checks the state object behind the overlay's transcription controls: its initial values, and the
 * rule that a setter signals only when the stored value differs. One object is carried through the
 * whole second test, so later steps depend on values left by earlier ones. Per-property spies
 * check single fields, and a spy on the general signal checks the rest by how far its count moves.
 */
#include "overlay/overlay_transcription_controls.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velunt;

TEST(OverlayTranscriptionControls, FreshObjectHasTheDefaults) {
    OverlayTranscriptionControls c;
    EXPECT_EQ(c.selectedSpeakerMode(), SpeakerMode::off);
    // Tests for an empty optional; one holding SpeakerMode::off would fail here.
    EXPECT_FALSE(c.activeSpeakerMode());
    EXPECT_FALSE(c.detectedMicrophoneLanguage());
    EXPECT_FALSE(c.canManageMicrophoneLanguage());
    EXPECT_FALSE(c.canPauseTranscription());
    EXPECT_FALSE(c.recordingAvailable());
    EXPECT_FALSE(c.canToggleRecording());
    EXPECT_FALSE(c.isRecording());
    EXPECT_FALSE(c.savesAudio());
    EXPECT_FALSE(c.recordingStartedAt());
    EXPECT_FALSE(c.transientMessage());
    EXPECT_FALSE(c.isCompact());
}

TEST(OverlayTranscriptionControls, NotifiesOnlyOnRealChanges) {
    OverlayTranscriptionControls c;
    // Created before the first write and kept to the end, so it collects the general signal from
    // all the setters below.
    QSignalSpy any(&c, &OverlayTranscriptionControls::changed);

    QSignalSpy recording(&c, &OverlayTranscriptionControls::isRecordingChanged);
    c.setIsRecording(true);
    c.setIsRecording(true);
    EXPECT_EQ(recording.count(), 1);

    QSignalSpy message(&c, &OverlayTranscriptionControls::transientMessageChanged);
    c.setTransientMessage(QStringLiteral("내 마이크 언어: 日本語"));
    c.setTransientMessage(QStringLiteral("내 마이크 언어: 日本語"));
    EXPECT_EQ(message.count(), 1);
    // Canonically equivalent texts are the same text: "가" precomposed and as jamo.
    c.setTransientMessage(QString::fromUtf8("\xea\xb0\x80"));
    EXPECT_EQ(message.count(), 2);
    c.setTransientMessage(QString::fromUtf8("\xe1\x84\x80\xe1\x85\xa1"));
    EXPECT_EQ(message.count(), 2);
    // Dropping a message that was present is a change too, which takes the count from 2 to 3.
    c.setTransientMessage(std::nullopt);
    EXPECT_EQ(message.count(), 3);

    QSignalSpy active(&c, &OverlayTranscriptionControls::activeSpeakerModeChanged);
    c.setActiveSpeakerMode(SpeakerMode::off);  // absent and off differ
    c.setActiveSpeakerMode(SpeakerMode::off);
    EXPECT_EQ(active.count(), 1);
    c.setActiveSpeakerMode(std::nullopt);
    EXPECT_EQ(active.count(), 2);

    QSignalSpy started(&c, &OverlayTranscriptionControls::recordingStartedAtChanged);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    c.setRecordingStartedAt(t);
    // The zone is one hour ahead of UTC, so the clock reading differs but the instant does not;
    // the comparison must go by instant.
    c.setRecordingStartedAt(t.toTimeZone(QTimeZone(3600)));  // the same instant in another zone
    EXPECT_EQ(started.count(), 1);
    // A single millisecond is enough to count as a different start time.
    c.setRecordingStartedAt(t.addMSecs(1));
    EXPECT_EQ(started.count(), 2);

    QSignalSpy detected(&c, &OverlayTranscriptionControls::detectedMicrophoneLanguageChanged);
    c.setDetectedMicrophoneLanguage(QStringLiteral("ko"));
    c.setDetectedMicrophoneLanguage(QStringLiteral("ko"));
    // The region suffix makes this a different value, so three writes give two signals: "ko",
    // nothing, "ko-KR".
    c.setDetectedMicrophoneLanguage(QStringLiteral("ko-KR"));
    EXPECT_EQ(detected.count(), 2);

    // Every field: a second equal write is silent.
    const int before = any.count();
    // These seven fields still hold their defaults, so each write must raise the general signal
    // exactly once, giving before + 7.
    c.setSelectedSpeakerMode(SpeakerMode::sourceSeparated);
    c.setCanManageMicrophoneLanguage(true);
    c.setCanPauseTranscription(true);
    c.setRecordingAvailable(true);
    c.setCanToggleRecording(true);
    c.setSavesAudio(true);
    c.setIsCompact(true);
    EXPECT_EQ(any.count(), before + 7);
    c.setSelectedSpeakerMode(SpeakerMode::sourceSeparated);
    c.setCanManageMicrophoneLanguage(true);
    c.setCanPauseTranscription(true);
    c.setRecordingAvailable(true);
    c.setCanToggleRecording(true);
    c.setSavesAudio(true);
    c.setIsCompact(true);
    // Already true since the start of this test, so this eighth repeat must be silent as well.
    c.setIsRecording(true);
    EXPECT_EQ(any.count(), before + 7);
}
