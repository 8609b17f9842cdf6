<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ko_KR">
<context>
    <name>AppleIntelligenceAvailabilityNotice</name>
    <message>
        <source>Apple Intelligence 번역은 이 시스템에서 지원되지 않습니다.</source>
        <translation>Apple Intelligence translation is not supported on this system.</translation>
    </message>
</context>
<context>
    <name>AppleSpeechAssetState</name>
    <message>
        <source>오류: %1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>이 시스템에서는 지원되지 않음</source>
        <translation>Not supported on this system</translation>
    </message>
    <message>
        <source>확인 중...</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>설치되지 않음</source>
        <translation>Not installed</translation>
    </message>
    <message>
        <source>설치 중...</source>
        <translation>Installing…</translation>
    </message>
    <message>
        <source>설치됨</source>
        <translation>Installed</translation>
    </message>
</context>
<context>
    <name>AppleSpeechError</name>
    <message>
        <source>Apple 음성 인식이 이 언어(en_US)를 지원하지 않습니다.</source>
        <translation>Apple speech recognition does not support this language (en_US).</translation>
    </message>
</context>
<context>
    <name>AppleSpeechSTTEngine</name>
    <message>
        <source>Apple 음성 인식이 이 언어를 지원하지 않습니다.</source>
        <translation>Apple speech recognition does not support this language.</translation>
    </message>
    <message>
        <source>SpeechAnalyzer 입력 포맷을 결정할 수 없습니다.</source>
        <translation>Couldn&apos;t determine the SpeechAnalyzer input format.</translation>
    </message>
</context>
<context>
    <name>AppleTranslationEngine</name>
    <message>
        <source>Apple 번역이 이 언어 조합을 지원하지 않습니다 (→ %1).</source>
        <translation>Apple Translation does not support this language pair (→ %1).</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩(%1)이 설치되지 않았습니다. 다운로드를 진행하세요.</source>
        <translation>The Apple Translation language pack (%1) is not installed. Download it to continue.</translation>
    </message>
    <message>
        <source>번역 가능 여부를 확인하지 못했습니다.</source>
        <translation>Couldn&apos;t check whether translation is available.</translation>
    </message>
</context>
<context>
    <name>AudioTapError</name>
    <message>
        <source>%1 실패 (오류 %2: %3). 사운드 설정에서 오디오 서버(PulseAudio 또는 PipeWire)와 출력 장치를 확인하세요.</source>
        <translation>%1 failed (error %2: %3). Check the audio server (PulseAudio or PipeWire) and the output device in the sound settings.</translation>
    </message>
    <message>
        <source>오디오 탭 포맷을 읽을 수 없습니다.</source>
        <translation>Couldn&apos;t read the format of the audio tap.</translation>
    </message>
    <message>
        <source>오디오 캡처가 이미 실행 중입니다.</source>
        <translation>Audio capture is already running.</translation>
    </message>
</context>
<context>
    <name>CheckForUpdatesView</name>
    <message>
        <source>업데이트 확인...</source>
        <translation>Check for Updates…</translation>
    </message>
</context>
<context>
    <name>DoneStepView</name>
    <message>
        <source>준비 완료!</source>
        <translation>All set!</translation>
    </message>
    <message>
        <source>첫 회의를 기록해 보세요. 자막만 보거나 회의 기록을 남길 수 있습니다.</source>
        <translation>Try it with your first meeting. You can show captions only or keep meeting notes.</translation>
    </message>
    <message>
        <source>첫 회의 기록해 보기</source>
        <translation>Try My First Meeting</translation>
    </message>
    <message>
        <source>닫기</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>ExportError</name>
    <message>
        <source>이 이름에는 심볼릭 링크가 있어 내보내지 않았습니다</source>
        <translation>There is a symbolic link at this name, so nothing was exported</translation>
    </message>
</context>
<context>
    <name>FoundationModelsTranslationEngine</name>
    <message>
        <source>이 기기는 Apple Intelligence를 지원하지 않습니다.</source>
        <translation>This device does not support Apple Intelligence.</translation>
    </message>
    <message>
        <source>시스템 설정 → Apple Intelligence 및 Siri에서 Apple Intelligence를 켜야 합니다.</source>
        <translation>Turn on Apple Intelligence in System Settings → Apple Intelligence &amp; Siri.</translation>
    </message>
    <message>
        <source>Apple Intelligence 모델을 준비 중입니다. 잠시 후 다시 시도하세요.</source>
        <translation>The Apple Intelligence model is being prepared. Try again in a moment.</translation>
    </message>
    <message>
        <source>Apple Intelligence를 사용할 수 없습니다: %1</source>
        <translation>Apple Intelligence is not available: %1</translation>
    </message>
    <message>
        <source>Apple Intelligence가 이 언어를 지원하지 않습니다: %1</source>
        <translation>Apple Intelligence does not support this language: %1</translation>
    </message>
</context>
<context>
    <name>HistoryExporter</name>
    <message>
        <source>## 개요</source>
        <translation>## Overview</translation>
    </message>
    <message>
        <source>핵심 논의</source>
        <translation>Key Discussion</translation>
    </message>
    <message>
        <source>결정 사항</source>
        <translation>Decisions</translation>
    </message>
    <message>
        <source>액션 아이템</source>
        <translation>Action Items</translation>
    </message>
    <message>
        <source>미해결 질문</source>
        <translation>Open Questions</translation>
    </message>
    <message>
        <source>- 일시: %1 ~ %2</source>
        <translation>- Date: %1 – %2</translation>
    </message>
    <message>
        <source>- 일시: %1 ~ (진행 중)</source>
        <translation>- Date: %1 – (in progress)</translation>
    </message>
    <message>
        <source>- 엔진: STT %1 · 번역 %2</source>
        <translation>- Engines: speech recognition %1 · translation %2</translation>
    </message>
    <message>
        <source>- 화자 구분: %1</source>
        <translation>- Speakers: %1</translation>
    </message>
    <message>
        <source>회의 녹음 듣기</source>
        <translation>Listen to the meeting recording</translation>
    </message>
    <message>
        <source>## 트랜스크립트</source>
        <translation>## Transcript</translation>
    </message>
    <message>
        <source>번역: </source>
        <translation>Translation: </translation>
    </message>
    <message>
        <source>%1 ~ (진행 중)</source>
        <translation>%1 – (in progress)</translation>
    </message>
    <message>
        <source>STT: %1 · 번역: %2</source>
        <translation>Speech recognition: %1 · Translation: %2</translation>
    </message>
    <message>
        <source>화자 구분: %1</source>
        <translation>Speakers: %1</translation>
    </message>
    <message>
        <source>회의</source>
        <translation>Meeting</translation>
    </message>
</context>
<context>
    <name>HistorySidebarDestinationButton</name>
    <message>
        <source>선택됨</source>
        <translation>Selected</translation>
    </message>
</context>
<context>
    <name>HistoryStatisticsView</name>
    <message numerus="yes">
        <source>가장 많이 기록한 날 · %1, %n분</source>
        <translation>
            <numerusform>Busiest day · %1, %n min</numerusform>
            <numerusform>Busiest day · %1, %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 · %n분</source>
        <translation>
            <numerusform>%1 · %n min</numerusform>
            <numerusform>%1 · %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n건</source>
        <translation>
            <numerusform>%n meeting</numerusform>
            <numerusform>%n meetings</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n분</source>
        <translation>
            <numerusform>%n min</numerusform>
            <numerusform>%n min</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HistoryStore</name>
    <message>
        <source>회의 기록 데이터베이스를 읽거나 쓰지 못했습니다. (%1)</source>
        <translation>Couldn&apos;t read or write the meeting notes database. (%1)</translation>
    </message>
    <message>
        <source>SQLite를 열 수 없음</source>
        <translation>SQLite could not open the file</translation>
    </message>
    <message>
        <source>회의 기록 저장소 파일이 손상되어 열 수 없습니다: %1 (%2). 이 파일을 다른 곳으로 옮기고 앱을 다시 시작하면 빈 저장소가 새로 만들어집니다.</source>
        <translation>The meeting history file is damaged and can&apos;t be opened: %1 (%2). Move this file elsewhere and restart the app to start with an empty history.</translation>
    </message>
    <message>
        <source>회의 기록 저장소를 열 수 없습니다: %1 (%2)</source>
        <translation>The meeting history can&apos;t be opened: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>HistoryUnavailableView</name>
    <message>
        <source>미팅 노트를 사용할 수 없습니다</source>
        <translation>Meeting notes are unavailable</translation>
    </message>
    <message>
        <source>기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요.</source>
        <translation>The notes database couldn&apos;t be set up. Try restarting the app.</translation>
    </message>
</context>
<context>
    <name>HistoryWindowMode</name>
    <message>
        <source>미팅 노트</source>
        <translation>Meeting Notes</translation>
    </message>
    <message>
        <source>통계</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>설정</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>KeychainStore</name>
    <message>
        <source>키링이 잠겨 있습니다</source>
        <translation>The keyring is locked</translation>
    </message>
    <message>
        <source>비밀 서비스(Secret Service)에 연결할 수 없습니다</source>
        <translation>Couldn&apos;t connect to the Secret Service</translation>
    </message>
    <message>
        <source>알 수 없는 오류</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>키링 오류 (%1): %2</source>
        <translation>Keyring error (%1): %2</translation>
    </message>
</context>
<context>
    <name>LanguageStepView</name>
    <message>
        <source>언어 선택</source>
        <translation>Choose Languages</translation>
    </message>
    <message>
        <source>듣는 언어</source>
        <translation>Spoken language</translation>
    </message>
    <message>
        <source>보는 언어 (자막)</source>
        <translation>Caption language</translation>
    </message>
    <message>
        <source>다음</source>
        <translation>Next</translation>
    </message>
</context>
<context>
    <name>LocalProcessingStatus</name>
    <message>
        <source>이 컴퓨터에서 처리</source>
        <translation>Processed locally</translation>
    </message>
    <message>
        <source>현재 미팅 노트는 인터넷으로 전송되지 않습니다.</source>
        <translation>These meeting notes are not sent over the internet.</translation>
    </message>
    <message>
        <source>처리한 곳을 알 수 없음</source>
        <translation>Processing location unknown</translation>
    </message>
    <message>
        <source>이 미팅의 소리와 텍스트를 처리한 엔진이 기록되어 있지 않습니다.</source>
        <translation>The engines that processed this meeting’s sound and text were not recorded.</translation>
    </message>
    <message>
        <source>%1에서 처리</source>
        <translation>Processed by %1</translation>
    </message>
    <message>
        <source>소리와 텍스트가 %1에 전송되었습니다.</source>
        <translation>The sound and the text were sent to %1.</translation>
    </message>
    <message>
        <source>소리와 텍스트가 %1에 전송됩니다.</source>
        <translation>The sound and the text are sent to %1.</translation>
    </message>
    <message>
        <source>번역할 텍스트가 %1에 전송되었습니다.</source>
        <translation>The text to translate was sent to %1.</translation>
    </message>
    <message>
        <source>번역할 텍스트가 %1에 전송됩니다.</source>
        <translation>The text to translate is sent to %1.</translation>
    </message>
    <message>
        <source>요약은 %1에서 처리</source>
        <translation>Summaries by %1</translation>
    </message>
    <message>
        <source>소리와 텍스트는 이 컴퓨터에서 처리되었습니다.</source>
        <translation>The sound and the text were processed on this computer.</translation>
    </message>
    <message>
        <source>소리와 텍스트는 이 컴퓨터에서 처리됩니다.</source>
        <translation>The sound and the text are processed on this computer.</translation>
    </message>
    <message>
        <source>요약을 만들면 미팅 노트가 %1에 전송됩니다.</source>
        <translation>Making a summary sends the meeting notes to %1.</translation>
    </message>
    <message>
        <source>요약을 만들 때 미팅 노트가 %1에 전송되었습니다.</source>
        <translation>The meeting notes were sent to %1 to make the summary.</translation>
    </message>
    <message>
        <source>이 미팅의 요약을 만든 엔진이 기록되어 있지 않습니다.</source>
        <translation>The engine that made this meeting’s summary was not recorded.</translation>
    </message>
    <message>
        <source>요약을 다시 만들면 미팅 노트가 %1에 전송됩니다.</source>
        <translation>Making the summary again sends the meeting notes to %1.</translation>
    </message>
    <message>
        <source>요약을 만든 곳을 알 수 없음</source>
        <translation>Summary location unknown</translation>
    </message>
</context>
<context>
    <name>MLXModelError</name>
    <message>
        <source>잘못된 HuggingFace 저장소 ID: &apos;%1&apos; (형식: namespace/name)</source>
        <translation>Invalid HuggingFace repository ID: &apos;%1&apos; (format: namespace/name)</translation>
    </message>
</context>
<context>
    <name>Meeting</name>
    <message>
        <source>회의</source>
        <translation>Meeting</translation>
    </message>
</context>
<context>
    <name>MeetingAudioCaptureError</name>
    <message>
        <source>오디오 캡처가 이미 실행 중입니다.</source>
        <translation>Audio capture is already running.</translation>
    </message>
</context>
<context>
    <name>MeetingAudioRecorder</name>
    <message>
        <source>녹음은 처음부터 %1까지만 저장되었습니다. 오류: %2</source>
        <translation>Only the first %1 of the recording was saved. Error: %2</translation>
    </message>
</context>
<context>
    <name>MeetingDeletion</name>
    <message>
        <source>녹음 파일을 지우지 못했습니다: %1</source>
        <translation>Couldn&apos;t delete the recording file: %1</translation>
    </message>
</context>
<context>
    <name>MeetingDetailView</name>
    <message>
        <source>요약 실패: %1</source>
        <translation>Summary failed: %1</translation>
    </message>
    <message numerus="yes">
        <source>%1개 구간</source>
        <translation>
            <numerusform>%1 segment</numerusform>
            <numerusform>%1 segments</numerusform>
        </translation>
    </message>
    <message>
        <source>아직 요약이 없습니다. 회의 기록을 %1에 보내 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.</source>
        <translation>No summary yet. The meeting notes can be sent to %1 to sort them into decisions, action items and open questions.</translation>
    </message>
    <message>
        <source>아직 요약이 없습니다. 회의 기록을 이 컴퓨터의 로컬 AI로 정리해 결정 사항, 액션 아이템, 미해결 질문을 분리할 수 있습니다.</source>
        <translation>No summary yet. The local AI on this computer can sort the meeting notes into decisions, action items and open questions.</translation>
    </message>
</context>
<context>
    <name>MeetingFilterButton</name>
    <message>
        <source>선택됨</source>
        <translation>Selected</translation>
    </message>
</context>
<context>
    <name>MeetingIndex</name>
    <message numerus="yes">
        <source>%n분</source>
        <translation>
            <numerusform>%n min</numerusform>
            <numerusform>%n min</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MeetingIndexColumn</name>
    <message numerus="yes">
        <source>%n개</source>
        <translation>
            <numerusform>%n meeting</numerusform>
            <numerusform>%n meetings</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MeetingListView</name>
    <message>
        <source>삭제</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>MeetingRowView</name>
    <message>
        <source>선택됨</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>번역 있음</source>
        <translation>Translated</translation>
    </message>
</context>
<context>
    <name>MeetingSummarizer</name>
    <message>
        <source>요약할 트랜스크립트가 없습니다.</source>
        <translation>There is no transcript to summarize.</translation>
    </message>
</context>
<context>
    <name>MicrophoneCaptureError</name>
    <message>
        <source>마이크 권한이 필요합니다. 사운드 설정과 개인정보 보호 설정에서 Velunt의 마이크 사용을 허용하세요.</source>
        <translation>Velunt needs access to the microphone. Allow it in the sound and privacy settings.</translation>
    </message>
    <message>
        <source>사용 가능한 마이크 입력 장치를 찾을 수 없습니다.</source>
        <translation>No usable microphone input was found.</translation>
    </message>
    <message>
        <source>마이크 캡처가 이미 실행 중입니다.</source>
        <translation>Microphone capture is already running.</translation>
    </message>
</context>
<context>
    <name>ModelFileError</name>
    <message>
        <source>모델 이름을 폴더 이름으로 쓸 수 없습니다: &apos;%1&apos;</source>
        <translation>The model name can&apos;t be used as a folder name: &apos;%1&apos;</translation>
    </message>
    <message>
        <source>이 모델은 내려받을 수 있는 파일이 없습니다: %1</source>
        <translation>This model has no files to download: %1</translation>
    </message>
    <message>
        <source>모델을 삭제하지 못했습니다: %1 (%2)</source>
        <translation>Couldn&apos;t delete the model: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>ModelHubDownloader</name>
    <message>
        <source>잘못된 HuggingFace 저장소 ID: &apos;%1&apos; (형식: namespace/name)</source>
        <translation>Invalid HuggingFace repository ID: &apos;%1&apos; (format: namespace/name)</translation>
    </message>
</context>
<context>
    <name>OnboardingWindow</name>
    <message>
        <source>Velunt 시작하기</source>
        <translation>Get Started with Velunt</translation>
    </message>
    <message>
        <source>뒤로</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>OpenAIRealtimeError</name>
    <message>
        <source>OpenAI Realtime 오류: %1</source>
        <translation>OpenAI Realtime error: %1</translation>
    </message>
    <message>
        <source>OpenAI Realtime URL이 잘못되었습니다.</source>
        <translation>The OpenAI Realtime URL is invalid.</translation>
    </message>
    <message>
        <source>OpenAI API 키에 쓸 수 없는 문자가 들어 있습니다.</source>
        <translation>The OpenAI API key contains characters that can&apos;t be used.</translation>
    </message>
</context>
<context>
    <name>OpenAIRealtimeSTTEngine</name>
    <message>
        <source>OpenAI Realtime 연결 시간이 초과되었습니다.</source>
        <translation>The OpenAI Realtime connection timed out.</translation>
    </message>
    <message>
        <source>OpenAI Realtime 연결이 끊어졌습니다.</source>
        <translation>The OpenAI Realtime connection was lost.</translation>
    </message>
</context>
<context>
    <name>OpenAITranslationEngine</name>
    <message>
        <source>OpenAI 응답에 번역 결과가 없습니다.</source>
        <translation>The OpenAI response contains no translation.</translation>
    </message>
    <message>
        <source>OpenAI API 키에 쓸 수 없는 문자가 있습니다. 키를 다시 입력하세요.</source>
        <translation>The OpenAI API key contains characters that can&apos;t be used. Enter the key again.</translation>
    </message>
    <message>
        <source>OpenAI API 주소는 HTTPS여야 합니다.</source>
        <translation>The OpenAI API address must use HTTPS.</translation>
    </message>
    <message>
        <source>OpenAI 응답을 해석하지 못했습니다: %1</source>
        <translation>Couldn&apos;t read the OpenAI response: %1</translation>
    </message>
</context>
<context>
    <name>OpenSourceNoticesView</name>
    <message>
        <source>Velunt 오픈소스 고지</source>
        <translation>Velunt Open Source Notices</translation>
    </message>
</context>
<context>
    <name>OverlayMiniWaveformStyle</name>
    <message>
        <source>시계 눈금</source>
        <translation>Clock Ticks</translation>
    </message>
    <message>
        <source>2채널 레벨미터</source>
        <translation>Two-Channel Meter</translation>
    </message>
    <message>
        <source>도트 매트릭스</source>
        <translation>Dot Matrix</translation>
    </message>
    <message>
        <source>계측 테이프</source>
        <translation>Tick Tape</translation>
    </message>
    <message>
        <source>채널 분리</source>
        <translation>Split Channels</translation>
    </message>
    <message>
        <source>원 둘레 눈금을 바늘이 돌며 새로 씁니다. 가장 작게 차지합니다.</source>
        <translation>A hand sweeps around a ring of ticks and redraws them. Takes the least space.</translation>
    </message>
    <message>
        <source>윗줄은 상대방, 아랫줄은 내 마이크입니다. 최고치 칸이 잠시 남습니다.</source>
        <translation>Top row: others. Bottom row: my microphone. The peak cell stays lit briefly.</translation>
    </message>
    <message>
        <source>사각 점이 소리 크기만큼 단계적으로 켜집니다.</source>
        <translation>Square dots light up step by step with the volume.</translation>
    </message>
    <message>
        <source>가는 눈금이 한 칸씩 왼쪽으로 밀리며 최근 소리를 남깁니다.</source>
        <translation>Thin ticks shift left one step at a time, leaving a trace of recent sound.</translation>
    </message>
    <message>
        <source>위는 상대방, 아래는 내 마이크를 각진 막대로 나눠 보여줍니다.</source>
        <translation>Square bars show others on top and my microphone below.</translation>
    </message>
</context>
<context>
    <name>PrepareStepView</name>
    <message>
        <source>준비 중</source>
        <translation>Preparing</translation>
    </message>
    <message>
        <source>다음</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>엔진 확인 중…</source>
        <translation>Checking the engines…</translation>
    </message>
    <message>
        <source>바로 사용할 수 있어요</source>
        <translation>Ready to use</translation>
    </message>
    <message>
        <source>음성 인식 모델 다운로드 중…</source>
        <translation>Downloading the speech recognition model…</translation>
    </message>
    <message>
        <source>모델 준비 완료</source>
        <translation>Model ready</translation>
    </message>
    <message>
        <source>모델을 받지 못했습니다</source>
        <translation>Couldn&apos;t download the model</translation>
    </message>
    <message>
        <source>%1
&apos;뒤로&apos;를 누른 뒤 다시 &apos;다음&apos;을 누르면 다시 받습니다.</source>
        <translation>%1
Click &apos;Back&apos;, then &apos;Next&apos; to download it again.</translation>
    </message>
    <message>
        <source>준비 중…</source>
        <translation>Preparing…</translation>
    </message>
</context>
<context>
    <name>ProcessSession</name>
    <message>
        <source>%1을(를) 실행하지 못했습니다: %2</source>
        <translation>Couldn&apos;t run %1: %2</translation>
    </message>
    <message>
        <source>명령의 출력이 너무 커서 멈췄습니다 (한도 %1).</source>
        <translation>The command&apos;s output was too large, so it was stopped (limit %1).</translation>
    </message>
</context>
<context>
    <name>PulseAudioError</name>
    <message>
        <source>%1 실패 (%2)</source>
        <translation>%1 failed (%2)</translation>
    </message>
    <message>
        <source>사운드 서버가 응답하지 않습니다. 사운드 서버(PulseAudio 또는 PipeWire)를 다시 시작해 보세요.</source>
        <translation>The sound server does not answer. Try restarting the sound server (PulseAudio or PipeWire).</translation>
    </message>
    <message>
        <source>사운드 서버가 실행 중이 아닙니다. 사운드 서버(PulseAudio 또는 PipeWire)를 시작해 보세요.</source>
        <translation>The sound server is not running. Try starting the sound server (PulseAudio or PipeWire).</translation>
    </message>
</context>
<context>
    <name>PulseRecordStream</name>
    <message>
        <source>녹음하던 오디오 장치가 사라졌거나 녹음이 중단되었습니다.</source>
        <translation>The audio device being recorded went away, or its recording was stopped.</translation>
    </message>
    <message>
        <source>사운드 서버와의 연결이 끊어졌습니다.</source>
        <translation>The connection to the sound server was lost.</translation>
    </message>
    <message>
        <source>사운드 서버가 녹음 스트림을 거부했습니다.</source>
        <translation>The sound server refused the recording stream.</translation>
    </message>
</context>
<context>
    <name>StreamRecordingPlayback</name>
    <message>
        <source>사운드 서버와의 연결이 끊어져 재생이 멈췄습니다.</source>
        <translation>Playback stopped: the connection to the sound server was lost.</translation>
    </message>
    <message>
        <source>소리를 낼 출력 장치가 없습니다. 사운드 설정에서 출력 장치를 확인하세요.</source>
        <translation>There is no output device to play the sound on. Check the output device in the sound settings.</translation>
    </message>
</context>
<context>
    <name>STTEngineKind</name>
    <message>
        <source>Whisper (로컬)</source>
        <translation>Whisper (local)</translation>
    </message>
    <message>
        <source>Apple 음성 인식 (로컬)</source>
        <translation>Apple Speech Recognition (local)</translation>
    </message>
    <message>
        <source>OpenAI (클라우드)</source>
        <translation>OpenAI (cloud)</translation>
    </message>
</context>
<context>
    <name>SpeakerMode</name>
    <message>
        <source>끔</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>나와 상대방</source>
        <translation>Me and Others</translation>
    </message>
    <message>
        <source>참석자별 분석</source>
        <translation>Per-Participant Analysis</translation>
    </message>
    <message>
        <source>화자 표시 없이 하나의 자막으로 봅니다</source>
        <translation>One caption stream without speaker labels</translation>
    </message>
    <message>
        <source>마이크와 컴퓨터 소리를 나눠 표시합니다</source>
        <translation>Shows the microphone and the computer&apos;s sound separately</translation>
    </message>
    <message>
        <source>회의 종료 후 원격 참석자를 세분화합니다</source>
        <translation>Tells remote participants apart after the meeting</translation>
    </message>
</context>
<context>
    <name>SpeechFramework</name>
    <message>
        <source>이 시스템에서는 음성 인식 프레임워크를 사용할 수 없습니다.</source>
        <translation>The speech recognition framework is not available on this system.</translation>
    </message>
</context>
<context>
    <name>SubscriptionCLISummaryEngine</name>
    <message>
        <source>임시 폴더를 만들지 못했습니다 (%1): %2</source>
        <translation>Couldn&apos;t create a temporary folder (%1): %2</translation>
    </message>
</context>
<context>
    <name>SubtitleOverlayView</name>
    <message>
        <source>나: 언어 감지 중…</source>
        <translation>Me: detecting language…</translation>
    </message>
    <message>
        <source>나: </source>
        <translation>Me: </translation>
    </message>
    <message>
        <source>자동</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>원문과 같음</source>
        <translation>Same as source</translation>
    </message>
    <message>
        <source>마이크 포함 설정이 꺼져 있어 상대방 음성만 표시됩니다.</source>
        <translation>Microphone capture is off, so only others&apos; voices are shown.</translation>
    </message>
    <message>
        <source>로컬 참석자 분석 모델을 준비 중입니다. 현재는 선택할 수 없습니다.</source>
        <translation>The local participant analysis model is still in preparation and can&apos;t be chosen yet.</translation>
    </message>
    <message>
        <source>저장 안 함</source>
        <translation>Not saved</translation>
    </message>
    <message>
        <source>녹음·기록 중</source>
        <translation>Recording · notes</translation>
    </message>
    <message>
        <source>기록 중</source>
        <translation>Taking notes</translation>
    </message>
    <message>
        <source>세션 중지</source>
        <translation>Stop Session</translation>
    </message>
    <message>
        <source>오버레이 숨기기 (%1로 다시 표시)</source>
        <translation>Hide Overlay (%1 shows it again)</translation>
    </message>
    <message>
        <source>녹음 멈춤·기록 중</source>
        <translation>Audio off · notes</translation>
    </message>
    <message>
        <source>녹음 멈춤</source>
        <translation>Audio off</translation>
    </message>
    <message>
        <source>녹음 중</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>기록 중</source>
        <comment>recording badge, state word</comment>
        <translation>Notes on</translation>
    </message>
    <message>
        <source>일시정지됨·기록 중</source>
        <translation>Paused · notes</translation>
    </message>
    <message>
        <source>일시정지됨</source>
        <translation>Paused</translation>
    </message>
</context>
<context>
    <name>SummaryEngineError</name>
    <message>
        <source>%1 API 키가 없습니다. 설정 → AI 요약에서 키를 입력하세요.</source>
        <translation>No %1 API key. Enter one in Settings → AI Summary.</translation>
    </message>
    <message>
        <source>%1를 찾을 수 없습니다. 설치한 뒤 설정 → AI 요약에서 다시 확인하세요.</source>
        <translation>%1 was not found. Install it, then check again in Settings → AI Summary.</translation>
    </message>
    <message>
        <source>%1에 로그인되어 있지 않습니다. 터미널에서 로그인한 뒤 다시 시도하세요.</source>
        <translation>You are not signed in to %1. Sign in from a terminal and try again.</translation>
    </message>
    <message>
        <source>%1 실행 실패 (종료 코드 %2): %3</source>
        <translation>%1 failed (exit code %2): %3</translation>
    </message>
    <message>
        <source>요약 결과가 비어 있습니다.</source>
        <translation>The summary came back empty.</translation>
    </message>
    <message>
        <source>요약 시간이 초과되었습니다.</source>
        <translation>The summary timed out.</translation>
    </message>
    <message>
        <source>%1 응답이 출력 한도에서 잘렸습니다. 잘린 요약은 저장하지 않았습니다.</source>
        <translation>The %1 answer was cut off at its output limit. The cut summary was not saved.</translation>
    </message>
    <message>
        <source>%1 모델이 요약을 거절했습니다.</source>
        <translation>The %1 model refused to summarize.</translation>
    </message>
    <message>
        <source>%1 모델이 요약을 거절했습니다: %2</source>
        <translation>The %1 model refused to summarize: %2</translation>
    </message>
    <message>
        <source>%1 출력이 너무 커서 멈췄습니다 (한도 %2). 요약을 저장하지 않았습니다.</source>
        <translation>%1 printed too much and was stopped (limit %2). No summary was saved.</translation>
    </message>
    <message>
        <source>요약 결과가 너무 깁니다 (한도 %1자). 요약을 저장하지 않았습니다.</source>
        <translation>The summary is too long (limit %1 characters). It was not saved.</translation>
    </message>
</context>
<context>
    <name>SummaryEngineKind</name>
    <message>
        <source>AI 모델 (로컬)</source>
        <translation>AI Model (local)</translation>
    </message>
    <message>
        <source>OpenAI API (내 키)</source>
        <translation>OpenAI API (my key)</translation>
    </message>
    <message>
        <source>Anthropic API (내 키)</source>
        <translation>Anthropic API (my key)</translation>
    </message>
    <message>
        <source>Claude 구독 (Claude Code)</source>
        <translation>Claude Subscription (Claude Code)</translation>
    </message>
    <message>
        <source>ChatGPT 구독 (Codex)</source>
        <translation>ChatGPT Subscription (Codex)</translation>
    </message>
</context>
<context>
    <name>SummaryModelCatalog</name>
    <message>
        <source>Codex 기본 모델</source>
        <translation>Codex default model</translation>
    </message>
    <message>
        <source>끄기</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>최소</source>
        <translation>Minimal</translation>
    </message>
    <message>
        <source>낮음</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>보통</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>높음</source>
        <translation>High</translation>
    </message>
    <message>
        <source>매우 높음</source>
        <translation>Very High</translation>
    </message>
    <message>
        <source>최대</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>울트라</source>
        <translation>Ultra</translation>
    </message>
    <message>
        <source>기본값 (%1)</source>
        <translation>Default (%1)</translation>
    </message>
    <message>
        <source>기본값</source>
        <translation>Default</translation>
    </message>
</context>
<context>
    <name>SummaryRequest</name>
    <message>
        <source>요청을 만들지 못했습니다: %1</source>
        <translation>Couldn&apos;t build the request: %1</translation>
    </message>
    <message>
        <source>Anthropic 응답을 해석하지 못했습니다: %1</source>
        <translation>Couldn&apos;t read the Anthropic response: %1</translation>
    </message>
    <message>
        <source>%1 API 키에 쓸 수 없는 문자가 있습니다. 키를 다시 입력하세요.</source>
        <translation>The %1 API key contains characters that can&apos;t be used. Enter the key again.</translation>
    </message>
    <message>
        <source>OpenAI 응답을 해석하지 못했습니다: %1</source>
        <translation>Couldn&apos;t read the OpenAI response: %1</translation>
    </message>
    <message>
        <source>%1 API 주소는 HTTPS여야 합니다.</source>
        <translation>The %1 API address must use HTTPS.</translation>
    </message>
    <message>
        <source>%1 API 요청 시간이 초과되었습니다.</source>
        <translation>The %1 API request timed out.</translation>
    </message>
    <message>
        <source>%1 API에 연결하지 못했습니다: %2</source>
        <translation>Couldn&apos;t connect to the %1 API: %2</translation>
    </message>
    <message>
        <source>%1 API 응답이 너무 큽니다 (한도 %2).</source>
        <translation>The %1 API answer is too large (limit %2).</translation>
    </message>
    <message>
        <source>%1 API 응답이 도중에 끊겼습니다: %2</source>
        <translation>The %1 API answer was cut off: %2</translation>
    </message>
    <message>
        <source>%1 API 응답을 해석하지 못했습니다: %2</source>
        <translation>Couldn&apos;t read the %1 API response: %2</translation>
    </message>
</context>
<context>
    <name>SystemError</name>
    <message>
        <source>저장 공간이 부족합니다</source>
        <translation>not enough storage space</translation>
    </message>
    <message>
        <source>디스크 사용 한도를 넘었습니다</source>
        <translation>the disk quota is exceeded</translation>
    </message>
    <message>
        <source>접근 권한이 없습니다</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>허용되지 않은 작업입니다</source>
        <translation>operation not permitted</translation>
    </message>
    <message>
        <source>파일이나 폴더가 없습니다</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <source>읽기 전용 파일 시스템입니다</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>입출력 오류가 발생했습니다</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>시스템에 열린 파일이 너무 많습니다</source>
        <translation>too many open files in the system</translation>
    </message>
    <message>
        <source>열린 파일이 너무 많습니다</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>파일 이름이 너무 깁니다</source>
        <translation>the file name is too long</translation>
    </message>
    <message>
        <source>같은 이름의 파일이 이미 있습니다</source>
        <translation>a file with that name already exists</translation>
    </message>
    <message>
        <source>경로 중간에 폴더가 아닌 항목이 있습니다</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>파일이 아니라 폴더입니다</source>
        <translation>it is a folder, not a file</translation>
    </message>
    <message>
        <source>폴더가 비어 있지 않습니다</source>
        <translation>the folder is not empty</translation>
    </message>
    <message>
        <source>파일이 너무 큽니다</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <source>메모리가 부족합니다</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>다른 프로그램이 사용 중입니다</source>
        <translation>in use by another program</translation>
    </message>
</context>
<context>
    <name>Tokenizer</name>
    <message>
        <source>토크나이저에 대화 템플릿이 없습니다.</source>
        <translation>The tokenizer has no chat template.</translation>
    </message>
</context>
<context>
    <name>TranscriptSpeakerRole</name>
    <message>
        <source>나</source>
        <translation>Me</translation>
    </message>
    <message>
        <source>상대방</source>
        <translation>Others</translation>
    </message>
</context>
<context>
    <name>TranslationEngineKind</name>
    <message>
        <source>Apple 번역 (로컬)</source>
        <translation>Apple Translation (local)</translation>
    </message>
    <message>
        <source>AI 모델 번역 (로컬)</source>
        <translation>AI Model Translation (local)</translation>
    </message>
    <message>
        <source>OpenAI (클라우드)</source>
        <translation>OpenAI (cloud)</translation>
    </message>
</context>
<context>
    <name>TranslationSchedulerError</name>
    <message>
        <source>번역 결과 수가 요청과 다릅니다. (요청 %1개, 결과 %2개)</source>
        <translation>The number of translations doesn&apos;t match the request (requested %1, received %2).</translation>
    </message>
    <message>
        <source>번역 결과가 비어 있습니다.</source>
        <translation>The translation came back empty.</translation>
    </message>
</context>
<context>
    <name>TranslationSessionBroker</name>
    <message>
        <source>Apple 번역이 일부 문장의 번역을 돌려주지 않았습니다.</source>
        <translation>Apple Translation didn&apos;t return translations for some sentences.</translation>
    </message>
    <message>
        <source>Apple 번역 세션을 얻지 못했습니다 (시간 초과).</source>
        <translation>Couldn&apos;t get an Apple Translation session (timed out).</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩 다운로드</source>
        <translation>Apple Translation Language Pack Download</translation>
    </message>
    <message>
        <source>%1 언어팩 다운로드 동의 창이 곧 표시됩니다.
동의하면 백그라운드에서 설치되고, 이 창은 자동으로 닫힙니다.</source>
        <translation>A window asking to download the %1 language pack will appear shortly.
Once you agree, it installs in the background and this window closes by itself.</translation>
    </message>
</context>
<context>
    <name>VeluntApp</name>
    <message>
        <source>Velunt 시작하기</source>
        <translation>Get Started with Velunt</translation>
    </message>
    <message>
        <source>미팅 노트</source>
        <translation>Meeting Notes</translation>
    </message>
</context>
<context>
    <name>WelcomeStepView</name>
    <message>
        <source>Velunt에 오신 걸 환영합니다</source>
        <translation>Welcome to Velunt</translation>
    </message>
    <message>
        <source>회의를 기록하고, AI로 핵심 내용과 결정 사항, 액션 아이템을 정리합니다.</source>
        <translation>Keep notes of your meetings and let AI sort out the key points, decisions and action items.</translation>
    </message>
    <message>
        <source>시작하기</source>
        <translation>Get Started</translation>
    </message>
</context>
<context>
    <name>WhisperModelHub</name>
    <message>
        <source>잘못된 모델 저장소 이름입니다: %1</source>
        <translation>Invalid model repository name: %1</translation>
    </message>
    <message>
        <source>내려받을 수 없는 Whisper 모델입니다: %1</source>
        <translation>This Whisper model can&apos;t be downloaded: %1</translation>
    </message>
</context>
<context>
    <name>WhisperRecognizer</name>
    <message>
        <source>Whisper 모델 파일을 읽을 수 없습니다: %1 (%2)</source>
        <translation>Couldn&apos;t read the Whisper model file: %1 (%2)</translation>
    </message>
    <message>
        <source>Whisper 디코더의 문맥 길이를 넘었습니다.</source>
        <translation>The Whisper decoder&apos;s context length was exceeded.</translation>
    </message>
    <message>
        <source>알 수 없는 토큰입니다: %1</source>
        <translation>Unknown token: %1</translation>
    </message>
    <message>
        <source>Whisper 모델 폴더에 모델 파일이 없습니다: %1</source>
        <translation>The Whisper model folder has no model file: %1</translation>
    </message>
</context>
<context>
    <name>WhisperRuntime</name>
    <message>
        <source>Whisper 모델이 준비되지 않았습니다.</source>
        <translation>The Whisper model is not ready.</translation>
    </message>
    <message>
        <source>Whisper 모델 이름이 올바르지 않습니다.</source>
        <translation>The Whisper model name is not valid.</translation>
    </message>
    <message>
        <source>Whisper 모델 파일이 손상되어 불러올 수 없습니다: %1 (%2). 다시 내려받지도 못했습니다: %3</source>
        <translation>The Whisper model file is damaged and can&apos;t be loaded: %1 (%2). Downloading it again failed too: %3</translation>
    </message>
</context>
<context>
    <name>WorkspaceSettingsView</name>
    <message>
        <source>선택됨</source>
        <translation>Selected</translation>
    </message>
</context>
<context>
    <name>velunt</name>
    <message>
        <source>업데이트 확인</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>새 버전 %1을(를) 사용할 수 있습니다.</source>
        <translation>A new version, %1, is available.</translation>
    </message>
    <message>
        <source>최신 버전을 사용하고 있습니다.</source>
        <translation>You&apos;re using the latest version.</translation>
    </message>
    <message>
        <source>최근 7일</source>
        <translation>Last 7 Days</translation>
    </message>
    <message>
        <source>최근 30일</source>
        <translation>Last 30 Days</translation>
    </message>
    <message>
        <source>전체 기간</source>
        <translation>All Time</translation>
    </message>
    <message>
        <source>취소</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>확인</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>설정</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>액션 아이템</source>
        <translation>Action Items</translation>
    </message>
    <message>
        <source>결정 사항</source>
        <translation>Decisions</translation>
    </message>
    <message>
        <source>미해결 질문</source>
        <translation>Open Questions</translation>
    </message>
    <message>
        <source>전체</source>
        <translation>All</translation>
    </message>
    <message>
        <source>이번 주</source>
        <translation>This Week</translation>
    </message>
    <message>
        <source>번역 있음</source>
        <translation>Translated</translation>
    </message>
    <message>
        <source>빠른 모델</source>
        <translation>Fast model</translation>
    </message>
    <message>
        <source>가벼운 모델</source>
        <translation>Light model</translation>
    </message>
    <message>
        <source>추천 모델</source>
        <translation>Recommended model</translation>
    </message>
    <message>
        <source>기타</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>소스 열기</source>
        <translation>View source</translation>
    </message>
    <message>
        <source>일반</source>
        <translation>General</translation>
    </message>
    <message>
        <source>엔진</source>
        <translation>Engines</translation>
    </message>
    <message>
        <source>모델</source>
        <translation>Models</translation>
    </message>
    <message>
        <source>AI 요약</source>
        <translation>AI Summary</translation>
    </message>
    <message>
        <source>오버레이</source>
        <translation>Overlay</translation>
    </message>
    <message>
        <source>미팅 언어와 기록, 앱의 기본 동작을 정합니다.</source>
        <translation>Meeting languages, notes and how the app behaves.</translation>
    </message>
    <message>
        <source>음성 인식과 번역에 사용할 엔진과 모델을 선택합니다.</source>
        <translation>Engines and models for speech recognition and translation.</translation>
    </message>
    <message>
        <source>다운로드된 로컬 모델과 저장 공간을 관리합니다.</source>
        <translation>Downloaded local models and the space they use.</translation>
    </message>
    <message>
        <source>회의록 요약에 쓸 로컬 모델, 내 API 키, 내 구독을 선택합니다.</source>
        <translation>A local model, your API key or your subscription for meeting summaries.</translation>
    </message>
    <message>
        <source>회의 중 보이는 자막의 크기와 동작을 조정합니다.</source>
        <translation>Size and behavior of the captions shown during meetings.</translation>
    </message>
    <message>
        <source>녹음 파일을 찾을 수 없습니다. 파일이 옮겨졌거나 삭제되었을 수 있습니다.</source>
        <translation>The recording file cannot be found. It may have been moved or deleted.</translation>
    </message>
    <message>
        <source>녹음 파일을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.</source>
        <translation>The recording file cannot be read. It may be damaged.</translation>
    </message>
    <message>
        <source>녹음된 소리가 없습니다. 녹음이 시작된 직후에 앱이 종료되었습니다.</source>
        <translation>Nothing was recorded. The app ended right after the recording began.</translation>
    </message>
    <message>
        <source>앱이 비정상 종료되어 끊긴 녹음을 복구하지 못했습니다. 녹음 파일은 그대로 두었으며 다음에 앱을 시작할 때 다시 복구합니다. 오류: %1</source>
        <translation>The recording cut off when the app quit unexpectedly could not be repaired. The recording file was left as it is, and the repair is tried again the next time the app starts. Error: %1</translation>
    </message>
</context>
<context>
    <name>velunt::AppState</name>
    <message>
        <source>설정 파일을 읽을 수 없어 기본 설정으로 시작합니다</source>
        <translation>Couldn&apos;t read the settings file; starting with the default settings</translation>
    </message>
    <message>
        <source>손상된 파일은 %1에 보관했습니다.</source>
        <translation>The damaged file was kept at %1.</translation>
    </message>
    <message>
        <source>확인</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>설정을 저장하지 못했습니다</source>
        <translation>Couldn&apos;t save the settings</translation>
    </message>
    <message>
        <source>%1 파일에 쓸 수 없습니다. 바꾼 설정은 앱을 닫으면 사라집니다.</source>
        <translation>Can&apos;t write to %1. Settings you change will be lost when the app closes.</translation>
    </message>
    <message>
        <source>세션을 시작할 수 없습니다</source>
        <translation>Can&apos;t start the session</translation>
    </message>
    <message>
        <source>세션이 중단되었습니다</source>
        <translation>The session stopped</translation>
    </message>
    <message>
        <source>번역 안 됨: %1</source>
        <translation>Not translated: %1</translation>
    </message>
    <message>
        <source>회의 기록을 저장하지 못하고 있습니다. 저장 공간을 확인해 주세요. 자막은 보관 중이며 계속 다시 저장합니다.</source>
        <translation>Meeting notes can&apos;t be saved right now. Check your storage space. The captions are kept and saving is retried.</translation>
    </message>
    <message>
        <source>자동</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>원문과 같음</source>
        <translation>Same as source</translation>
    </message>
    <message>
        <source>Apple Intelligence 번역은 macOS 26 이상이 필요합니다.</source>
        <translation>Apple Intelligence translation needs macOS 26 or later.</translation>
    </message>
    <message>
        <source>참석자별 분석은 준비 중입니다</source>
        <translation>Per-participant analysis is not available yet</translation>
    </message>
    <message>
        <source>현재는 ‘나와 상대방’ 화자 구분을 사용할 수 있습니다.</source>
        <translation>For now you can use the ‘Me and Others’ speaker mode.</translation>
    </message>
    <message>
        <source>회의 기록을 사용할 수 없습니다</source>
        <translation>Meeting notes are unavailable</translation>
    </message>
    <message>
        <source>기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요.</source>
        <translation>The notes database couldn&apos;t be set up. Try restarting the app.</translation>
    </message>
    <message>
        <source>Apple Intelligence를 사용할 수 없습니다</source>
        <translation>Apple Intelligence is not available</translation>
    </message>
    <message>
        <source>설정 → 번역에서 다른 번역 엔진을 선택할 수도 있습니다.</source>
        <translation>You can also choose another translation engine in Settings → Translation.</translation>
    </message>
    <message>
        <source>음성 인식 엔진을 만들 수 없습니다.</source>
        <translation>Couldn&apos;t create the speech recognition engine.</translation>
    </message>
    <message>
        <source>오디오 캡처를 시작할 수 없습니다.</source>
        <translation>Couldn&apos;t start audio capture.</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩 다운로드 필요</source>
        <translation>Apple Translation Language Pack Needed</translation>
    </message>
    <message>
        <source>다운로드</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>나중에</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다.</source>
        <translation>Couldn&apos;t start the audio recording. Transcription continues.</translation>
    </message>
    <message>
        <source>최근 자막부터 기록을 시작했습니다</source>
        <translation>Notes started from the recent captions</translation>
    </message>
    <message>
        <source>녹음 저장 중 오류가 발생했습니다. 회의 기록에서 확인해 주세요.</source>
        <translation>Saving the recording failed. See the meeting notes for details.</translation>
    </message>
    <message>
        <source>회의 기록을 저장하지 못했습니다. 저장 공간을 확인해 주세요.</source>
        <translation>Couldn&apos;t save the meeting notes. Check your storage space.</translation>
    </message>
    <message>
        <source>회의 기록을 저장하지 못했습니다</source>
        <translation>Couldn&apos;t save the meeting notes</translation>
    </message>
    <message>
        <source>저장 공간을 확보하면 앱이 열려 있는 동안 다시 저장합니다. 오류: %1</source>
        <translation>Free up storage space and they are saved again while the app stays open. Error: %1</translation>
    </message>
    <message>
        <source>회의 기록이 저장되었습니다</source>
        <translation>Meeting notes saved</translation>
    </message>
    <message>
        <source>회의 기록 저장소를 사용할 수 없습니다</source>
        <translation>The meeting notes store is unavailable</translation>
    </message>
    <message>
        <source>녹음 저장이 중단되었습니다. 전사는 계속됩니다.</source>
        <translation>Saving the recording stopped. Transcription continues.</translation>
    </message>
    <message>
        <source>내 마이크 언어: %1</source>
        <translation>My microphone language: %1</translation>
    </message>
    <message>
        <source>첫 발화에서 언어를 다시 감지합니다</source>
        <translation>The language is detected again from the first words</translation>
    </message>
    <message>
        <source>%1 번역을 위해 Apple 언어팩을 다운로드해야 합니다. 지금 다운로드할까요?</source>
        <translation>Translating %1 needs an Apple language pack. Download it now?</translation>
    </message>
    <message>
        <source>저장 공간이 생기면 이어서 저장합니다 (%1)</source>
        <translation>Recording resumes when there is free space (%1)</translation>
    </message>
    <message>
        <source>녹음을 저장하지 못하고 있습니다. 공간이 생기면 이어서 저장합니다.</source>
        <translation>The recording can&apos;t be saved right now. It resumes when there is free space.</translation>
    </message>
    <message>
        <source>녹음을 다시 저장하고 있습니다. 빠진 부분은 없습니다.</source>
        <translation>The recording is being saved again. Nothing is missing.</translation>
    </message>
    <message>
        <source>소리가 끊겨 다시 연결하는 중입니다: %1</source>
        <translation>Sound lost, reconnecting: %1</translation>
    </message>
    <message>
        <source>소리가 다시 연결되었습니다</source>
        <translation>Sound is back</translation>
    </message>
    <message>
        <source>소리가 1분 넘게 돌아오지 않았습니다: %1</source>
        <translation>The sound did not come back within a minute: %1</translation>
    </message>
    <message>
        <source>소리가 끊겼습니다 (%1부터): %2</source>
        <translation>Sound lost (from %1): %2</translation>
    </message>
    <message>
        <source>소리가 끊겨 돌아오지 않았습니다 (%1–%2): %3</source>
        <translation>Sound lost and not back (%1–%2): %3</translation>
    </message>
    <message>
        <source>소리가 끊겼습니다 (%1–%2): %3</source>
        <translation>Sound lost (%1–%2): %3</translation>
    </message>
    <message>
        <source>녹음 폴더가 없는 곳을 가리키는 링크입니다: %1 → %2</source>
        <translation>The recordings folder is a link to a place that doesn&apos;t exist: %1 → %2</translation>
    </message>
    <message>
        <source>녹음 폴더 자리에 폴더가 아닌 파일이 있습니다: %1</source>
        <translation>There is a file where the recordings folder should be: %1</translation>
    </message>
    <message>
        <source>마이크가 다시 연결되었습니다</source>
        <translation>Microphone is back</translation>
    </message>
    <message>
        <source>마이크 소리가 끊겨 다시 연결하는 중입니다: %1</source>
        <translation>Microphone lost, reconnecting: %1</translation>
    </message>
    <message>
        <source>마이크 소리가 끊겼습니다 (%1부터): %2</source>
        <translation>Microphone lost (from %1): %2</translation>
    </message>
    <message>
        <source>마이크 소리가 끊겨 돌아오지 않았습니다 (%1–%2): %3</source>
        <translation>Microphone lost and not back (%1–%2): %3</translation>
    </message>
    <message>
        <source>마이크 소리가 잠깐 끊겼습니다 (%1, 1초 미만): %2</source>
        <translation>Microphone lost briefly (%1, under a second): %2</translation>
    </message>
    <message>
        <source>소리가 잠깐 끊겼습니다 (%1, 1초 미만): %2</source>
        <translation>Sound lost briefly (%1, under a second): %2</translation>
    </message>
    <message>
        <source>마이크 소리가 끊겼습니다 (%1–%2): %3</source>
        <translation>Microphone lost (%1–%2): %3</translation>
    </message>
</context>
<context>
    <name>velunt::HistoryStatisticsModel</name>
    <message>
        <source>분</source>
        <translation>min</translation>
    </message>
    <message>
        <source>시간</source>
        <translation>h</translation>
    </message>
    <message>
        <source>미팅</source>
        <translation>Meetings</translation>
    </message>
    <message>
        <source>건</source>
        <translation>total</translation>
    </message>
    <message>
        <source>기록 시간</source>
        <translation>Recorded Time</translation>
    </message>
    <message>
        <source>원문 단어</source>
        <translation>Original Words</translation>
    </message>
    <message>
        <source>개</source>
        <translation>total</translation>
    </message>
    <message>
        <source>번역 단어</source>
        <translation>Translated Words</translation>
    </message>
    <message>
        <source>%1 · 기록 없음</source>
        <translation>%1 · no notes</translation>
    </message>
</context>
<context>
    <name>velunt::HistoryStatisticsView</name>
    <message>
        <source>아직 통계가 없습니다</source>
        <translation>No statistics yet</translation>
    </message>
    <message>
        <source>회의 기록이 생기면 기록 시간, 원문과 번역 단어, 일자별 활동을 보여드립니다.</source>
        <translation>Once you have meeting notes, this shows recorded time, original and translated words, and activity by day.</translation>
    </message>
    <message>
        <source>저장된 미팅에서 계산</source>
        <translation>Calculated from saved meetings</translation>
    </message>
    <message>
        <source>통계</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>회의 흐름과 기록량을 한 번에 확인합니다.</source>
        <translation>Your meetings and notes at a glance.</translation>
    </message>
    <message>
        <source>통계 기간</source>
        <translation>Statistics Period</translation>
    </message>
    <message>
        <source>일자별 기록 시간</source>
        <translation>Recorded Time by Day</translation>
    </message>
</context>
<context>
    <name>velunt::HistoryWindowView</name>
    <message>
        <source>&quot;%1&quot; 기록, 트랜스크립트와 녹음 파일이 삭제됩니다. 되돌릴 수 없습니다.</source>
        <translation>The notes, transcript and recording of &quot;%1&quot; will be deleted. This can&apos;t be undone.</translation>
    </message>
    <message>
        <source>회의 기록을 삭제할까요?</source>
        <translation>Delete the meeting notes?</translation>
    </message>
    <message>
        <source>삭제</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>진행 중인 회의입니다. 회의 기록을 종료한 뒤 삭제해 주세요.</source>
        <translation>This meeting is still in progress. End the notes before deleting them.</translation>
    </message>
    <message>
        <source>회의 기록을 삭제하지 못했습니다</source>
        <translation>Couldn&apos;t delete the meeting notes</translation>
    </message>
    <message>
        <source>Markdown (*.md)</source>
        <translation>Markdown (*.md)</translation>
    </message>
    <message>
        <source>텍스트 (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
    <message>
        <source>내보내기</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>모든 미팅 Markdown을 담을 새 폴더가 이 위치에 생성됩니다.</source>
        <translation>A new folder holding the Markdown of every meeting is created here.</translation>
    </message>
    <message>
        <source>내보내지 못했습니다</source>
        <translation>Couldn&apos;t export</translation>
    </message>
    <message>
        <source>아직 저장된 미팅이 없습니다</source>
        <translation>No saved meetings yet</translation>
    </message>
    <message>
        <source>미팅 기록을 시작하면 요약과 근거 트랜스크립트가 이곳에 쌓입니다.</source>
        <translation>Once you keep meeting notes, summaries and their source transcripts collect here.</translation>
    </message>
    <message>
        <source>미팅을 선택하세요</source>
        <translation>Select a meeting</translation>
    </message>
    <message>
        <source>왼쪽 목록에서 미팅을 선택하면 요약, 결정 사항, 액션 아이템과 근거 트랜스크립트가 표시됩니다.</source>
        <translation>Select a meeting in the list on the left to see its summary, decisions, action items and source transcript.</translation>
    </message>
</context>
<context>
    <name>velunt::HistoryWorkspaceTitlebar</name>
    <message>
        <source>제품 사이드바 접기</source>
        <translation>Collapse Sidebar</translation>
    </message>
    <message>
        <source>Markdown 내보내기</source>
        <translation>Export Markdown</translation>
    </message>
    <message>
        <source>미팅 작업</source>
        <translation>Meeting Actions</translation>
    </message>
    <message>
        <source>자동 저장 폴더로 저장</source>
        <translation>Save to Auto-Save Folder</translation>
    </message>
    <message>
        <source>Markdown 파일로…</source>
        <translation>As Markdown File…</translation>
    </message>
    <message>
        <source>텍스트 파일로…</source>
        <translation>As Text File…</translation>
    </message>
    <message>
        <source>모든 미팅 Markdown으로…</source>
        <translation>All Meetings as Markdown…</translation>
    </message>
    <message>
        <source>미팅 삭제…</source>
        <translation>Delete Meeting…</translation>
    </message>
    <message>
        <source>제품 사이드바 펼치기</source>
        <translation>Expand Sidebar</translation>
    </message>
    <message>
        <source>복사됨</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>미팅 노트 복사</source>
        <translation>Copy Meeting Notes</translation>
    </message>
</context>
<context>
    <name>velunt::HotKeyRecorderRow</name>
    <message>
        <source>키 입력...</source>
        <translation>Press keys…</translation>
    </message>
    <message>
        <source>Ctrl/Alt/Super 중 하나를 포함하세요</source>
        <translation>Include Ctrl, Alt or Super</translation>
    </message>
    <message>
        <source>이 키는 단축키로 쓸 수 없습니다</source>
        <translation>This key can&apos;t be used as a shortcut</translation>
    </message>
    <message>
        <source>등록하지 못했습니다. 다른 프로그램이 이 조합을 쓰고 있을 수 있습니다.</source>
        <translation>Couldn&apos;t register it. Another program may be using this combination.</translation>
    </message>
</context>
<context>
    <name>velunt::LaunchAtLogin</name>
    <message>
        <source>자동 시작 항목을 지우지 못했습니다 (%1): %2</source>
        <translation>Couldn&apos;t remove the autostart entry (%1): %2</translation>
    </message>
    <message>
        <source>자동 시작 폴더를 만들지 못했습니다: %1</source>
        <translation>Couldn&apos;t create the autostart folder: %1</translation>
    </message>
    <message>
        <source>자동 시작 항목을 쓰지 못했습니다 (%1): %2</source>
        <translation>Couldn&apos;t write the autostart entry (%1): %2</translation>
    </message>
</context>
<context>
    <name>velunt::MeetingDetailView</name>
    <message>
        <source>트랜스크립트</source>
        <translation>Transcript</translation>
    </message>
    <message>
        <source>저장된 트랜스크립트가 없습니다.</source>
        <translation>No transcript saved.</translation>
    </message>
    <message>
        <source>요약 만드는 중</source>
        <translation>Summarizing</translation>
    </message>
    <message>
        <source>요약</source>
        <translation>Summary</translation>
    </message>
    <message>
        <source>핵심 논의</source>
        <translation>Key Discussion</translation>
    </message>
    <message>
        <source>저장된 요약이 너무 길어 앞부분만 표시합니다.</source>
        <translation>The saved summary is too long; only its beginning is shown.</translation>
    </message>
</context>
<context>
    <name>velunt::MeetingDetailViewModel</name>
    <message>
        <source>%1 ~ 진행 중</source>
        <translation>%1 – in progress</translation>
    </message>
    <message>
        <source>음성 인식 엔진</source>
        <translation>Speech recognition engine</translation>
    </message>
    <message>
        <source>번역 없음</source>
        <translation>No translation</translation>
    </message>
    <message>
        <source>번역 엔진</source>
        <translation>Translation engine</translation>
    </message>
    <message>
        <source>로컬에 저장됨</source>
        <translation>Saved locally</translation>
    </message>
    <message>
        <source> · 원문과 번역</source>
        <translation> · original and translation</translation>
    </message>
    <message>
        <source>요약 다시 만들기</source>
        <translation>Summarize Again</translation>
    </message>
    <message>
        <source>요약 만들기</source>
        <translation>Summarize</translation>
    </message>
    <message>
        <source>화자</source>
        <translation>Speakers</translation>
    </message>
</context>
<context>
    <name>velunt::MeetingIndex</name>
    <message>
        <source>오늘</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>어제</source>
        <translation>Yesterday</translation>
    </message>
    <message>
        <source>이번 주</source>
        <translation>This Week</translation>
    </message>
    <message>
        <source>지난주</source>
        <translation>Last Week</translation>
    </message>
    <message>
        <source>번역 있음</source>
        <translation>Translated</translation>
    </message>
</context>
<context>
    <name>velunt::MeetingIndexColumn</name>
    <message>
        <source>미팅 노트</source>
        <translation>Meeting Notes</translation>
    </message>
    <message>
        <source>미팅 검색</source>
        <translation>Search meetings</translation>
    </message>
    <message>
        <source>미팅 검색 포커스</source>
        <translation>Focus meeting search</translation>
    </message>
    <message>
        <source>저장된 미팅이 없습니다</source>
        <translation>No saved meetings</translation>
    </message>
    <message>
        <source>기록을 시작하면 여기에 표시됩니다.</source>
        <translation>Meetings appear here once you keep notes.</translation>
    </message>
    <message>
        <source>검색 결과가 없습니다</source>
        <translation>No results</translation>
    </message>
    <message>
        <source>다른 제목이나 필터를 사용해 보세요.</source>
        <translation>Try another title or filter.</translation>
    </message>
</context>
<context>
    <name>velunt::MeetingRecordingPlayer</name>
    <message>
        <source>회의 녹음</source>
        <translation>Meeting Recording</translation>
    </message>
    <message>
        <source>회의 기록을 종료하면 녹음을 재생할 수 있습니다. 전사 일시정지 중에는 녹음하지 않습니다.</source>
        <translation>The recording can be played once the meeting notes end. Nothing is recorded while transcription is paused.</translation>
    </message>
    <message>
        <source>녹음 재생</source>
        <translation>Play recording</translation>
    </message>
    <message>
        <source>녹음 재생 위치</source>
        <translation>Recording position</translation>
    </message>
    <message>
        <source>녹음 파일 보기</source>
        <translation>Show Recording File</translation>
    </message>
    <message>
        <source>녹음을 재생할 수 없습니다.</source>
        <translation>Can&apos;t play the recording.</translation>
    </message>
    <message>
        <source>진행 중인 세션이 컴퓨터의 모든 소리를 녹음하고 있어 이 재생도 함께 녹음되고 자막으로 표시됩니다. 이 사운드 서버는 프로그램별 소리를 따로 녹음할 수 없습니다.</source>
        <translation>The running session records all of the computer&apos;s sound, so this playback is recorded and captioned too: this sound server cannot record programs one by one.</translation>
    </message>
    <message>
        <source>녹음 일시정지</source>
        <translation>Pause recording</translation>
    </message>
    <message>
        <source>녹음 저장 오류: </source>
        <translation>Recording save error: </translation>
    </message>
    <message>
        <source>녹음을 여는 중…</source>
        <translation>Opening the recording…</translation>
    </message>
    <message>
        <source>녹음 중 소리 끊김: </source>
        <translation>Sound lost while recording: </translation>
    </message>
</context>
<context>
    <name>velunt::MeetingTitleField</name>
    <message>
        <source>제목</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>제목을 저장하지 못했습니다: %1</source>
        <translation>Couldn&apos;t save the title: %1</translation>
    </message>
</context>
<context>
    <name>velunt::MenuBarModel</name>
    <message>
        <source>시작 방식 선택 중</source>
        <translation>Choosing how to start</translation>
    </message>
    <message>
        <source>대기 중</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>시작 중...</source>
        <translation>Starting…</translation>
    </message>
    <message>
        <source>중지 중...</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>회의 듣는 중</source>
        <translation>Listening to the meeting</translation>
    </message>
    <message>
        <source>일시정지됨</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>오류: %1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>마이크 사용 감지됨</source>
        <translation>Microphone in use</translation>
    </message>
    <message>
        <source>기록 중</source>
        <translation>Taking notes</translation>
    </message>
    <message>
        <source>저장 안 함</source>
        <translation>Not saved</translation>
    </message>
    <message>
        <source>시스템 오디오 신호 있음</source>
        <translation>System audio signal present</translation>
    </message>
    <message>
        <source>시스템 오디오 대기 중</source>
        <translation>Waiting for system audio</translation>
    </message>
    <message>
        <source>마이크 신호 있음</source>
        <translation>Microphone signal present</translation>
    </message>
    <message>
        <source>마이크 대기 중</source>
        <translation>Waiting for the microphone</translation>
    </message>
    <message>
        <source>마이크 꺼짐</source>
        <translation>Microphone off</translation>
    </message>
    <message>
        <source>세션 중지</source>
        <translation>Stop Session</translation>
    </message>
    <message>
        <source>세션 재개</source>
        <translation>Resume Session</translation>
    </message>
    <message>
        <source>시작 선택 닫기</source>
        <translation>Close Start Choice</translation>
    </message>
    <message>
        <source>세션 시작</source>
        <translation>Start Session</translation>
    </message>
    <message>
        <source>마이크 제외됨: %1</source>
        <translation>Microphone excluded: %1</translation>
    </message>
    <message>
        <source>번역 안 됨: %1</source>
        <translation>Not translated: %1</translation>
    </message>
    <message>
        <source>오버레이 표시</source>
        <translation>Show Overlay</translation>
    </message>
    <message>
        <source>클릭 통과</source>
        <translation>Click Through</translation>
    </message>
    <message>
        <source>미팅 노트...</source>
        <translation>Meeting Notes…</translation>
    </message>
    <message>
        <source>사용 기록...</source>
        <translation>Usage History…</translation>
    </message>
    <message>
        <source>설정...</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>종료</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>녹음 멈춤: %1</source>
        <translation>Audio off: %1</translation>
    </message>
    <message>
        <source>소리 다시 연결 중...</source>
        <translation>Reconnecting sound…</translation>
    </message>
    <message>
        <source>소리 끊김: %1</source>
        <translation>Sound lost: %1</translation>
    </message>
    <message>
        <source>마이크 끊김: %1</source>
        <translation>Microphone lost: %1</translation>
    </message>
</context>
<context>
    <name>velunt::ModelInfo</name>
    <message>
        <source>(개정판)</source>
        <translation>(revised)</translation>
    </message>
    <message>
        <source>(%1 압축)</source>
        <translation>(%1 compressed)</translation>
    </message>
    <message>
        <source>(영어)</source>
        <translation>(English)</translation>
    </message>
    <message>
        <source>영어 전용 · 빠름</source>
        <translation>English only · fast</translation>
    </message>
    <message>
        <source>다국어 지원 · Small보다 메모리 사용량이 큼</source>
        <translation>Multilingual · uses more memory than Small</translation>
    </message>
    <message>
        <source>제일 빠름 · 가끔 틀릴 수 있음</source>
        <translation>Fastest · sometimes wrong</translation>
    </message>
    <message>
        <source>빠름 · 부담 적음</source>
        <translation>Fast · light on resources</translation>
    </message>
    <message>
        <source>대부분의 실시간 번역에 적당함</source>
        <translation>Good for most live translation</translation>
    </message>
    <message>
        <source>잘 알아듣지만 느림</source>
        <translation>Accurate but slow</translation>
    </message>
    <message>
        <source>가장 잘 알아듣지만 무거움</source>
        <translation>Most accurate but heavy</translation>
    </message>
    <message>
        <source>다국어 번역 균형</source>
        <translation>Balanced multilingual translation</translation>
    </message>
    <message>
        <source>Google 경량 모델</source>
        <translation>Google&apos;s lightweight model</translation>
    </message>
</context>
<context>
    <name>velunt::ModelInfoBlock</name>
    <message>
        <source>권장</source>
        <translation>RECOMMENDED</translation>
    </message>
</context>
<context>
    <name>velunt::ModelRowViewModel</name>
    <message>
        <source>약 </source>
        <translation>about </translation>
    </message>
    <message>
        <source>영어 전용</source>
        <translation>English only</translation>
    </message>
</context>
<context>
    <name>velunt::ModelsSettingsTab</name>
    <message>
        <source>음성 인식</source>
        <translation>Speech Recognition</translation>
    </message>
    <message>
        <source>번역</source>
        <translation>Translation</translation>
    </message>
    <message>
        <source>저장 공간</source>
        <translation>Storage</translation>
    </message>
    <message>
        <source>새로고침</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>로컬 모델</source>
        <translation>Local Models</translation>
    </message>
    <message>
        <source>모델은 각 엔진이 사용하는 로컬 캐시에 저장됩니다.</source>
        <translation>Models are stored in the local cache each engine uses.</translation>
    </message>
    <message>
        <source>모델 종류</source>
        <translation>Model Type</translation>
    </message>
    <message>
        <source>Whisper 음성 인식</source>
        <translation>Whisper Speech Recognition</translation>
    </message>
    <message>
        <source>Apple 음성 인식</source>
        <translation>Apple Speech Recognition</translation>
    </message>
    <message>
        <source>설치</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>영어(미국) 음성 모델</source>
        <translation>English (US) speech model</translation>
    </message>
    <message>
        <source>Apple Speech가 기기에 설치한 시스템 음성 모델입니다.</source>
        <translation>The system speech model that Apple Speech installed on the device.</translation>
    </message>
    <message>
        <source>Apple 번역</source>
        <translation>Apple Translation</translation>
    </message>
    <message>
        <source>이 시스템에서는 지원되지 않음</source>
        <translation>Not supported on this system</translation>
    </message>
    <message>
        <source>시스템 언어팩</source>
        <translation>System language packs</translation>
    </message>
    <message>
        <source>Apple 번역과 그 언어팩은 이 시스템에 없습니다.</source>
        <translation>Apple Translation and its language packs are not available on this system.</translation>
    </message>
</context>
<context>
    <name>velunt::NotificationManager</name>
    <message>
        <source>기록하며 시작</source>
        <translation>Start with Notes</translation>
    </message>
    <message>
        <source>자막만 보기</source>
        <translation>Captions Only</translation>
    </message>
    <message>
        <source>회의가 감지되었습니다</source>
        <translation>Meeting detected</translation>
    </message>
    <message>
        <source>마이크가 사용 중입니다. 자막만 보거나 회의 기록을 남길 수 있습니다.</source>
        <translation>The microphone is in use. Show captions only or keep meeting notes.</translation>
    </message>
    <message>
        <source>회의 요약에 실패했습니다</source>
        <translation>Meeting summary failed</translation>
    </message>
    <message>
        <source>AI 모델 번역으로 전환했습니다</source>
        <translation>Switched to AI model translation</translation>
    </message>
    <message>
        <source>Apple 번역이 지원하지 않는 언어(%1)라 AI 모델 번역(로컬)을 사용합니다. 처음에는 모델 다운로드로 시간이 걸릴 수 있습니다.</source>
        <translation>Apple Translation doesn&apos;t support %1, so AI model translation (local) is used. The first time, downloading the model may take a while.</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩 다운로드</source>
        <translation>Apple Translation Language Pack Download</translation>
    </message>
    <message>
        <source>%1 언어팩 다운로드 창을 열었습니다. Apple 확인 창에서 다운로드를 승인하세요.</source>
        <translation>The %1 language pack download window is open. Approve the download in Apple&apos;s confirmation window.</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩 준비 완료</source>
        <translation>Apple Translation language pack ready</translation>
    </message>
    <message>
        <source>%1 번역을 다시 시작할 수 있습니다.</source>
        <translation>You can start translating %1 again.</translation>
    </message>
    <message>
        <source>Apple 번역 언어팩 다운로드 실패</source>
        <translation>Apple Translation language pack download failed</translation>
    </message>
    <message>
        <source>저장 공간이 생기면 녹음을 이어서 저장합니다. 자막과 회의 기록은 계속됩니다. 오류: %1</source>
        <translation>The recording resumes when there is free space. Captions and notes go on. Error: %1</translation>
    </message>
    <message>
        <source>자막과 회의 기록은 계속됩니다. %1</source>
        <translation>Captions and notes go on. %1</translation>
    </message>
    <message>
        <source>녹음을 저장하지 못하고 있습니다</source>
        <translation>The recording can&apos;t be saved</translation>
    </message>
    <message>
        <source>녹음 저장이 중단되었습니다</source>
        <translation>Recording stopped</translation>
    </message>
    <message>
        <source>회의 기록 파일을 저장하지 못했습니다</source>
        <translation>The meeting notes file could not be saved</translation>
    </message>
    <message>
        <source>소리가 끊겨 다시 연결하는 중입니다</source>
        <translation>Sound lost, reconnecting</translation>
    </message>
    <message>
        <source>소리가 돌아오면 자막과 녹음이 이어집니다. 1분 안에 돌아오지 않으면 세션을 끝냅니다. 오류: %1</source>
        <translation>Captions and recording go on when the sound is back. If it is not back within a minute, the session ends. Error: %1</translation>
    </message>
    <message>
        <source>소리가 돌아오지 않아 세션을 끝냈습니다</source>
        <translation>The sound did not come back; the session ended</translation>
    </message>
    <message>
        <source>그때까지의 자막과 회의 기록은 남아 있습니다. 오류: %1</source>
        <translation>The captions and meeting notes up to then are kept. Error: %1</translation>
    </message>
    <message>
        <source>마이크 소리가 끊겼습니다</source>
        <translation>Microphone lost</translation>
    </message>
    <message>
        <source>시스템 오디오는 계속 자막으로 표시됩니다. 마이크가 다시 연결되면 이어서 듣습니다. 오류: %1</source>
        <translation>System audio is still captioned. Listening resumes when the microphone is back. Error: %1</translation>
    </message>
    <message>
        <source>녹음을 시작하지 못했습니다</source>
        <translation>Couldn&apos;t start the recording</translation>
    </message>
</context>
<context>
    <name>velunt::OpenSourceNoticeDocument</name>
    <message>
        <source>오픈소스 고지</source>
        <translation>Open Source Notices</translation>
    </message>
    <message>
        <source>오픈소스 고지를 불러올 수 없습니다.</source>
        <translation>Couldn&apos;t load the open source notices.</translation>
    </message>
</context>
<context>
    <name>velunt::OpenSourceNoticesView</name>
    <message>
        <source>닫기</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>고지 범위</source>
        <translation>Scope</translation>
    </message>
    <message>
        <source>패키지, 출처, 라이선스 검색</source>
        <translation>Search packages, sources, licenses</translation>
    </message>
    <message>
        <source>릴리스에 포함할 LICENSE / NOTICE 파일</source>
        <translation>LICENSE / NOTICE files shipped with releases</translation>
    </message>
    <message>
        <source>다운로드 모델</source>
        <translation>Downloaded Models</translation>
    </message>
    <message>
        <source>데스크톱 서비스</source>
        <translation>Desktop Services</translation>
    </message>
    <message>
        <source>검색 결과 없음</source>
        <translation>No results</translation>
    </message>
    <message>
        <source>다른 패키지 이름이나 라이선스를 입력해보세요.</source>
        <translation>Try another package name or license.</translation>
    </message>
</context>
<context>
    <name>velunt::OverlayHeaderBar</name>
    <message>
        <source>내 마이크 언어 변경</source>
        <translation>Change my microphone language</translation>
    </message>
    <message>
        <source>원문 표시/숨김 (번역 전 자막은 원문 유지)</source>
        <translation>Show/hide original (captions not yet translated stay in the original)</translation>
    </message>
    <message>
        <source>폰트 작게</source>
        <translation>Smaller text</translation>
    </message>
    <message>
        <source>폰트 크게</source>
        <translation>Larger text</translation>
    </message>
    <message>
        <source>전사 일시정지</source>
        <translation>Pause transcription</translation>
    </message>
    <message>
        <source>전사 다시 시작</source>
        <translation>Resume transcription</translation>
    </message>
    <message>
        <source>작게 보기 — 음성 파형만 표시</source>
        <translation>Compact view — waveform only</translation>
    </message>
    <message>
        <source>언어 다시 감지</source>
        <translation>Detect Language Again</translation>
    </message>
    <message>
        <source>자동 — 첫 발화로 결정</source>
        <translation>Auto — from first words</translation>
    </message>
    <message>
        <source>원문 언어와 같음</source>
        <translation>Same as source language</translation>
    </message>
    <message>
        <source>기록 중지</source>
        <translation>Stop Notes</translation>
    </message>
    <message>
        <source>기록 시작</source>
        <translation>Start Notes</translation>
    </message>
    <message>
        <source>기록만 종료</source>
        <translation>End Notes Only</translation>
    </message>
    <message>
        <source>최근 60초부터 기록 시작</source>
        <translation>Start Notes from the Last 60 s</translation>
    </message>
    <message>
        <source>원문</source>
        <translation>Original</translation>
    </message>
</context>
<context>
    <name>velunt::OverlayMiniWaveformView</name>
    <message>
        <source>음성 레벨</source>
        <translation>Audio level</translation>
    </message>
</context>
<context>
    <name>velunt::RecentActivityGrid</name>
    <message>
        <source>최근 활동</source>
        <translation>Recent Activity</translation>
    </message>
    <message>
        <source>미팅</source>
        <translation>Meetings</translation>
    </message>
    <message>
        <source>원문 단어</source>
        <translation>Original Words</translation>
    </message>
    <message>
        <source>번역 단어</source>
        <translation>Translated Words</translation>
    </message>
    <message>
        <source>기록 시간</source>
        <translation>Recorded Time</translation>
    </message>
</context>
<context>
    <name>velunt::StartChoicePanel</name>
    <message>
        <source>회의를 어떻게 시작할까요?</source>
        <translation>How do you want to start?</translation>
    </message>
    <message>
        <source>화자 구분</source>
        <translation>Speakers</translation>
    </message>
    <message>
        <source>%1 언어 변경</source>
        <translation>Change %1 language</translation>
    </message>
    <message>
        <source>상대방</source>
        <translation>Others</translation>
    </message>
    <message>
        <source>내 마이크</source>
        <translation>My Microphone</translation>
    </message>
    <message>
        <source>번역</source>
        <translation>Translation</translation>
    </message>
    <message>
        <source>기록할 때 원본 음성 함께 저장</source>
        <translation>Also save the audio when keeping notes</translation>
    </message>
    <message>
        <source>자막만 보기</source>
        <translation>Captions Only</translation>
    </message>
    <message>
        <source>종료하면 내용이 남지 않습니다</source>
        <translation>Nothing is kept when you stop</translation>
    </message>
    <message>
        <source>기록하며 시작</source>
        <translation>Start with Notes</translation>
    </message>
    <message>
        <source>회의 기록과 요약을 남깁니다</source>
        <translation>Keeps meeting notes and a summary</translation>
    </message>
    <message>
        <source>자동</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>원문과 같음</source>
        <translation>Same as source</translation>
    </message>
    <message>
        <source>자동 (시스템 언어)</source>
        <translation>Automatic (system language)</translation>
    </message>
    <message>
        <source>회의 기록 저장소를 사용할 수 없습니다</source>
        <translation>The meeting notes store is unavailable</translation>
    </message>
    <message>
        <source>원본 음성을 저장할 수 없습니다: %1</source>
        <translation>The meeting audio can&apos;t be saved: %1</translation>
    </message>
</context>
<context>
    <name>velunt::SubtitleOverlayView</name>
    <message>
        <source>크게 보기</source>
        <translation>Full view</translation>
    </message>
    <message>
        <source>내 마이크 수음</source>
        <translation>My microphone</translation>
    </message>
    <message>
        <source>최신</source>
        <translation>Latest</translation>
    </message>
    <message>
        <source>음성 인식 준비 중… 잠시만 기다려 주세요</source>
        <translation>Preparing speech recognition… one moment</translation>
    </message>
    <message>
        <source>듣는 중 — 소리가 들리면 자막이 표시됩니다</source>
        <translation>Listening — captions appear when there is sound</translation>
    </message>
    <message>
        <source>전사가 일시정지되었습니다</source>
        <translation>Transcription is paused</translation>
    </message>
    <message>
        <source>Velunt에서 내 마이크 수음 끄기</source>
        <translation>Stop using my microphone in Velunt</translation>
    </message>
    <message>
        <source>Velunt에서 내 마이크 수음 켜기</source>
        <translation>Use my microphone in Velunt</translation>
    </message>
    <message>
        <source>수음 켜짐</source>
        <translation>Mic on</translation>
    </message>
    <message>
        <source>수음 꺼짐</source>
        <translation>Mic off</translation>
    </message>
    <message>
        <source>기록 중</source>
        <translation>Taking notes</translation>
    </message>
    <message>
        <source>저장 안 함</source>
        <translation>Not saved</translation>
    </message>
    <message>
        <source>기록하며 시작</source>
        <translation>Start with Notes</translation>
    </message>
    <message>
        <source>자막만 보기</source>
        <translation>Captions Only</translation>
    </message>
    <message>
        <source>일시정지됨</source>
        <translation>Paused</translation>
    </message>
</context>
<context>
    <name>velunt::SummaryAPIKeyEditor</name>
    <message>
        <source>저장된 키</source>
        <translation>Saved key</translation>
    </message>
    <message>
        <source>키는 시스템 키링(Secret Service)에만 저장됩니다.</source>
        <translation>The key is stored only in the system keyring (Secret Service).</translation>
    </message>
    <message>
        <source>새 API 키</source>
        <translation>New API key</translation>
    </message>
    <message>
        <source>저장</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>삭제</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>잠금 해제</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>API 키에 공백, 줄바꿈이나 제어 문자가 들어 있어 저장하지 않았습니다. 키를 다시 복사해 붙여 넣으세요.</source>
        <translation>The API key contains spaces, line breaks or control characters, so it wasn&apos;t saved. Copy and paste the key again.</translation>
    </message>
    <message>
        <source>키링이 잠겨 있어 저장된 키를 읽을 수 없습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.</source>
        <translation>The keyring is locked, so the saved key can&apos;t be read. Unlock it and the desktop asks for your password.</translation>
    </message>
    <message>
        <source>키링이 잠겨 있어 키를 저장하지 못했습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.</source>
        <translation>The keyring is locked, so the key wasn&apos;t saved. Unlock it and the desktop asks for your password.</translation>
    </message>
    <message>
        <source>키링이 잠겨 있어 키를 삭제하지 못했습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.</source>
        <translation>The keyring is locked, so the key wasn&apos;t deleted. Unlock it and the desktop asks for your password.</translation>
    </message>
    <message>
        <source>없음</source>
        <translation>None</translation>
    </message>
    <message>
        <source>확인 중…</source>
        <translation>Checking…</translation>
    </message>
</context>
<context>
    <name>velunt::SummarySettingsTab</name>
    <message>
        <source>회의 요약</source>
        <translation>Meeting Summary</translation>
    </message>
    <message>
        <source>요약 엔진</source>
        <translation>Summary engine</translation>
    </message>
    <message>
        <source>요약 모델</source>
        <translation>Summary model</translation>
    </message>
    <message>
        <source>모델 목록 새로고침</source>
        <translation>Refresh model list</translation>
    </message>
    <message>
        <source>추론 강도</source>
        <translation>Reasoning effort</translation>
    </message>
    <message>
        <source>높을수록 더 꼼꼼하게 요약하지만 시간이 오래 걸리고 사용량이 늘어납니다.</source>
        <translation>Higher is more thorough but takes longer and uses more.</translation>
    </message>
    <message>
        <source>요약할 때 회의 전사 텍스트가 선택한 서비스로 전송됩니다. 오디오는 전송하지 않습니다.</source>
        <translation>Summarizing sends the meeting transcript to the chosen service. Audio is never sent.</translation>
    </message>
    <message>
        <source>이 컴퓨터에서 직접 요약합니다. 모델을 받아야 하고 컴퓨터 성능에 따라 느릴 수 있습니다.</source>
        <translation>Summarizes on this computer. Needs a model download and may be slow, depending on the computer.</translation>
    </message>
    <message>
        <source>내 API 키로 요약합니다. 사용량만큼 해당 서비스에 요금이 청구됩니다.</source>
        <translation>Summarizes with your API key. The service bills you for what you use.</translation>
    </message>
    <message>
        <source>이 컴퓨터에 로그인된 Claude Code로 요약합니다. Claude 구독 사용량에서 차감됩니다.</source>
        <translation>Summarizes with Claude Code signed in on this computer. Counts toward your Claude subscription usage.</translation>
    </message>
    <message>
        <source>이 컴퓨터에 로그인된 Codex CLI로 요약합니다. ChatGPT 구독 사용량에서 차감됩니다.</source>
        <translation>Summarizes with Codex CLI signed in on this computer. Counts toward your ChatGPT subscription usage.</translation>
    </message>
    <message>
        <source>모델 탭에서 받은 로컬 모델 중에서 고릅니다.</source>
        <translation>Choose from the local models downloaded in the Models tab.</translation>
    </message>
    <message>
        <source>내 API 키로 쓸 수 있는 모델 목록입니다.</source>
        <translation>Models available with your API key.</translation>
    </message>
    <message>
        <source>Claude Code가 항상 최신 버전으로 연결하는 모델 별칭입니다.</source>
        <translation>Model aliases that Claude Code always maps to the latest version.</translation>
    </message>
    <message>
        <source>Codex CLI가 제공하는 모델 목록입니다.</source>
        <translation>Models offered by Codex CLI.</translation>
    </message>
    <message>
        <source>OpenAI API 키</source>
        <translation>OpenAI API Key</translation>
    </message>
    <message>
        <source>Anthropic API 키</source>
        <translation>Anthropic API Key</translation>
    </message>
    <message>
        <source>구독 연결</source>
        <translation>Subscription</translation>
    </message>
    <message>
        <source>같은 키를 OpenAI 음성 인식·번역 엔진에서도 사용합니다.</source>
        <translation>The same key is also used by the OpenAI speech recognition and translation engines.</translation>
    </message>
    <message>
        <source>Claude Code를 설치하고 터미널에서 claude를 실행해 로그인하세요.</source>
        <translation>Install Claude Code, then run claude in a terminal to sign in.</translation>
    </message>
    <message>
        <source>Codex CLI를 설치하고 터미널에서 codex login으로 ChatGPT 계정에 로그인하세요.</source>
        <translation>Install Codex CLI, then run codex login in a terminal to sign in with your ChatGPT account.</translation>
    </message>
    <message>
        <source>알 수 없는 오류</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>모델 목록을 불러오지 못했습니다: </source>
        <translation>Couldn&apos;t load the model list: </translation>
    </message>
</context>
<context>
    <name>velunt::SummaryToolStatusView</name>
    <message>
        <source>확인 중</source>
        <translation>Checking</translation>
    </message>
    <message>
        <source>다시 확인</source>
        <translation>Check Again</translation>
    </message>
    <message>
        <source>연결됨</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>로그인 필요</source>
        <translation>Sign-in needed</translation>
    </message>
    <message>
        <source>확인 실패</source>
        <translation>Check failed</translation>
    </message>
    <message>
        <source>설치되지 않음</source>
        <translation>Not installed</translation>
    </message>
</context>
<context>
    <name>velunt::TranslationPipelineSetupError</name>
    <message>
        <source>Apple 음성 인식은 macOS 26 이상이 필요합니다.</source>
        <translation>Apple speech recognition needs macOS 26 or later.</translation>
    </message>
    <message>
        <source>OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.</source>
        <translation>No OpenAI API key. Enter one in Settings → API Keys.</translation>
    </message>
</context>
<context>
    <name>velunt::UpdateChecker</name>
    <message>
        <source>지금은 업데이트를 확인할 수 없습니다.</source>
        <translation>Can&apos;t check for updates right now.</translation>
    </message>
    <message>
        <source>업데이트 정보를 받지 못했습니다.</source>
        <translation>Couldn&apos;t get the update information.</translation>
    </message>
    <message>
        <source>업데이트 정보를 읽지 못했습니다.</source>
        <translation>Couldn&apos;t read the update information.</translation>
    </message>
    <message>
        <source>업데이트 정보가 너무 큽니다 (한도 %1).</source>
        <translation>The update information is too large (limit %1).</translation>
    </message>
</context>
<context>
    <name>velunt::WorkspaceEngineSettingsPanel</name>
    <message>
        <source>음성 인식</source>
        <translation>Speech Recognition</translation>
    </message>
    <message>
        <source>음성 인식 엔진</source>
        <translation>Speech recognition engine</translation>
    </message>
    <message>
        <source>엔진</source>
        <translation>Engines</translation>
    </message>
    <message>
        <source>회의 음성을 텍스트로 바꾸는 엔진입니다.</source>
        <translation>The engine that turns meeting speech into text.</translation>
    </message>
    <message>
        <source>음성 인식 모델</source>
        <translation>Speech recognition model</translation>
    </message>
    <message>
        <source>사용 모델</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>모델 탭에서 미리 다운로드할 수 있습니다. 미설치 모델은 회의 시작 시 다운로드합니다.</source>
        <translation>You can download models ahead in the Models tab. A missing model is downloaded when a meeting starts.</translation>
    </message>
    <message>
        <source>번역</source>
        <translation>Translation</translation>
    </message>
    <message>
        <source>번역 엔진</source>
        <translation>Translation engine</translation>
    </message>
    <message>
        <source>원문을 선택한 언어로 번역합니다.</source>
        <translation>Translates the original into the chosen language.</translation>
    </message>
    <message>
        <source>번역 모델</source>
        <translation>Translation model</translation>
    </message>
    <message>
        <source>다운로드된 로컬 번역 모델입니다.</source>
        <translation>A downloaded local translation model.</translation>
    </message>
    <message>
        <source>OpenAI API 키</source>
        <translation>OpenAI API Key</translation>
    </message>
    <message>
        <source>온라인 음성 인식과 번역이 이 키를 씁니다. AI 요약의 OpenAI 엔진과 같은 키입니다.</source>
        <translation>Online speech recognition and translation use this key. It is the same key as the OpenAI engine of AI summaries.</translation>
    </message>
</context>
<context>
    <name>velunt::WorkspaceGeneralSettingsPanel</name>
    <message>
        <source>자동 — 첫 발화로 결정</source>
        <translation>Auto — from first words</translation>
    </message>
    <message>
        <source>원문 언어와 같음</source>
        <translation>Same as source language</translation>
    </message>
    <message>
        <source>자동 (시스템 언어)</source>
        <translation>Automatic (system language)</translation>
    </message>
    <message>
        <source>한국어</source>
        <translation>Korean</translation>
    </message>
    <message>
        <source>영어</source>
        <translation>English</translation>
    </message>
    <message>
        <source>일본어</source>
        <translation>Japanese</translation>
    </message>
    <message>
        <source>중국어</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>스페인어</source>
        <translation>Spanish</translation>
    </message>
    <message>
        <source>프랑스어</source>
        <translation>French</translation>
    </message>
    <message>
        <source>독일어</source>
        <translation>German</translation>
    </message>
    <message>
        <source>회의 기록 Markdown 파일을 저장할 폴더를 선택하세요.</source>
        <translation>Choose the folder for the meeting notes Markdown files.</translation>
    </message>
    <message>
        <source>선택</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>앱</source>
        <translation>App</translation>
    </message>
    <message>
        <source>앱 언어</source>
        <translation>App language</translation>
    </message>
    <message>
        <source>시스템 기본</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>로그인 시 시작</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>보기…</source>
        <translation>View…</translation>
    </message>
    <message>
        <source>오픈소스 고지</source>
        <translation>Open Source Notices</translation>
    </message>
    <message>
        <source>Velunt에 포함되거나 연결된 오픈소스 소프트웨어와 라이선스입니다.</source>
        <translation>Open source software included in or used by Velunt, and its licenses.</translation>
    </message>
    <message>
        <source>변경 사항은 앱을 다시 실행하면 적용됩니다.</source>
        <translation>The change takes effect when you restart the app.</translation>
    </message>
    <message>
        <source>시스템 기본은 시스템의 언어 설정을 따릅니다.</source>
        <translation>System default follows the system&apos;s language settings.</translation>
    </message>
    <message>
        <source>로그인하면 시스템 트레이에 자동으로 표시됩니다.</source>
        <translation>Shows in the system tray automatically when you log in.</translation>
    </message>
    <message>
        <source>기본 언어</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>원문 언어</source>
        <translation>Source language</translation>
    </message>
    <message>
        <source>내 마이크 언어</source>
        <translation>My microphone language</translation>
    </message>
    <message>
        <source>대상 언어</source>
        <translation>Target language</translation>
    </message>
    <message>
        <source>미팅에서 주로 사용하는 언어입니다.</source>
        <translation>The language mostly spoken in your meetings.</translation>
    </message>
    <message>
        <source>마이크 입력의 언어를 자동으로 찾거나 원문 언어와 맞춥니다.</source>
        <translation>Detects the microphone&apos;s language or uses the source language.</translation>
    </message>
    <message>
        <source>자막과 번역문으로 표시할 언어입니다.</source>
        <translation>The language of captions and translations.</translation>
    </message>
    <message>
        <source>기록</source>
        <translation>Notes</translation>
    </message>
    <message>
        <source>회의 원본 음성 함께 저장</source>
        <translation>Also save meeting audio</translation>
    </message>
    <message>
        <source>다음 회의 기록부터 적용됩니다. 녹음은 이 컴퓨터에 저장되며 전사 일시정지 중에는 녹음하지 않습니다.</source>
        <translation>Applies from the next meeting notes on. Recordings stay on this computer; nothing is recorded while transcription is paused.</translation>
    </message>
    <message>
        <source>내 컴퓨터의 마이크 음성 포함</source>
        <translation>Include my computer&apos;s microphone</translation>
    </message>
    <message>
        <source>내 목소리와 같은 공간에 있는 사람의 음성도 기록합니다.</source>
        <translation>Also records my voice and people in the same room.</translation>
    </message>
    <message>
        <source>마이크 음성 포함</source>
        <translation>Include microphone</translation>
    </message>
    <message>
        <source>회의 감지 알림</source>
        <translation>Meeting detection alert</translation>
    </message>
    <message>
        <source>마이크 활동을 감지하면 기록 시작 여부를 묻습니다.</source>
        <translation>Asks whether to start notes when the microphone becomes active.</translation>
    </message>
    <message>
        <source>다음 화자 구분</source>
        <translation>Next speaker mode</translation>
    </message>
    <message>
        <source>실제로 시작한 마지막 모드를 다음 회의에 복원합니다.</source>
        <translation>The last mode you actually started with is used for the next meeting.</translation>
    </message>
    <message>
        <source>전역 단축키</source>
        <translation>Global Shortcuts</translation>
    </message>
    <message>
        <source>세션 시작/중지</source>
        <translation>Start/stop session</translation>
    </message>
    <message>
        <source>오버레이 표시/숨김</source>
        <translation>Show/hide overlay</translation>
    </message>
    <message>
        <source>회의 기록 파일 자동 저장</source>
        <translation>Auto-Save Meeting Notes Files</translation>
    </message>
    <message>
        <source>자동 저장 꺼짐</source>
        <translation>Auto-save off</translation>
    </message>
    <message>
        <source>미팅이 끝나면 Markdown 파일로 저장하고 AI 요약도 같은 파일에 반영합니다.</source>
        <translation>When a meeting ends, saves it as a Markdown file and adds the AI summary to the same file.</translation>
    </message>
    <message>
        <source>파일 관리자에서 열기</source>
        <translation>Open in File Manager</translation>
    </message>
    <message>
        <source>변경…</source>
        <translation>Change…</translation>
    </message>
    <message>
        <source>폴더 선택…</source>
        <translation>Choose Folder…</translation>
    </message>
    <message>
        <source>끄기</source>
        <translation>Off</translation>
    </message>
</context>
<context>
    <name>velunt::WorkspaceModelRow</name>
    <message>
        <source>최적화 중…</source>
        <translation>Optimizing…</translation>
    </message>
    <message>
        <source>취소</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>사용 중</source>
        <translation>In use</translation>
    </message>
    <message>
        <source>사용</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>삭제</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>다운로드</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>다시 사용하려면 다운로드해야 합니다.</source>
        <translation>You&apos;ll need to download it again to use it.</translation>
    </message>
    <message>
        <source>%1 모델을 삭제할까요?</source>
        <translation>Delete the model %1?</translation>
    </message>
</context>
<context>
    <name>velunt::WorkspaceOverlaySettingsPanel</name>
    <message>
        <source>자막 표시</source>
        <translation>Captions</translation>
    </message>
    <message>
        <source>배경 진하기</source>
        <translation>Background opacity</translation>
    </message>
    <message>
        <source>폰트 크기</source>
        <translation>Text size</translation>
    </message>
    <message>
        <source>원문 함께 표시</source>
        <translation>Show original too</translation>
    </message>
    <message>
        <source>번역문 아래에 원문을 함께 보여줍니다.</source>
        <translation>Shows the original below the translation.</translation>
    </message>
    <message>
        <source>클릭 통과</source>
        <translation>Click Through</translation>
    </message>
    <message>
        <source>오버레이가 마우스 클릭을 가로채지 않습니다.</source>
        <translation>The overlay lets mouse clicks pass through.</translation>
    </message>
    <message>
        <source>작게 보기</source>
        <translation>Compact View</translation>
    </message>
    <message>
        <source>파형 모양</source>
        <translation>Waveform style</translation>
    </message>
    <message>
        <source>오버레이 상단의 작게 보기 버튼을 누르면 고른 모양으로 줄어듭니다. 마우스를 올리면 크게 보기와 종료 버튼이 나타납니다.</source>
        <translation>The compact view button at the top of the overlay shrinks it to the chosen style. Hover over it to show the full view and stop buttons.</translation>
    </message>
    <message>
        <source>현재 %1% · 글자는 항상 선명하게 유지됩니다.</source>
        <translation>Now %1% · text always stays sharp.</translation>
    </message>
</context>
<context>
    <name>velunt::http</name>
    <message>
        <source>%1 바이트</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1초 동안 응답이 없어 요청을 끝냈습니다.</source>
        <translation>No answer for %1 seconds, so the request was ended.</translation>
    </message>
    <message>
        <source>응답이 제한 시간(%1초) 안에 끝나지 않았습니다.</source>
        <translation>The answer did not finish within the time limit (%1 seconds).</translation>
    </message>
    <message>
        <source>전송이 너무 느립니다 (%1초 동안 %2 미만).</source>
        <translation>The transfer is too slow (less than %2 in %1 seconds).</translation>
    </message>
    <message>
        <source>응답이 너무 큽니다 (한도 %1).</source>
        <translation>The answer is too large (limit %1).</translation>
    </message>
    <message>
        <source>요청이 중단되었습니다.</source>
        <translation>The request was cancelled.</translation>
    </message>
    <message>
        <source>응답 본문이 %1 중 %2에서 끊겼습니다.</source>
        <translation>The answer was cut off after %2 of %1.</translation>
    </message>
    <message>
        <source>응답이 완료되기 전에 끊겼습니다.</source>
        <translation>The answer was cut off before it was complete.</translation>
    </message>
    <message>
        <source>응답 본문의 인코딩(%1)을 풀 수 없습니다.</source>
        <translation>The answer&apos;s body is in an encoding that can&apos;t be decoded (%1).</translation>
    </message>
    <message>
        <source>응답 본문의 %1 압축이 손상되어 풀 수 없습니다.</source>
        <translation>The answer&apos;s %1-compressed body is damaged and can&apos;t be decoded.</translation>
    </message>
    <message>
        <source>%1 API가 키를 거부했습니다 (HTTP %2)</source>
        <translation>The %1 API refused the key (HTTP %2)</translation>
    </message>
    <message>
        <source>%1 API 요청 한도에 도달했습니다 (HTTP %2)</source>
        <translation>The %1 API rate limit was reached (HTTP %2)</translation>
    </message>
    <message>
        <source>%1 API 오류 (HTTP %2)</source>
        <translation>%1 API error (HTTP %2)</translation>
    </message>
</context>
<context>
    <name>velunt::hub::HubError</name>
    <message>
        <source>모델 허브 주소는 HTTPS여야 합니다: %1</source>
        <translation>The model hub address must use HTTPS: %1</translation>
    </message>
    <message>
        <source>모델 허브에 연결할 수 없습니다: %1</source>
        <translation>Couldn&apos;t connect to the model hub: %1</translation>
    </message>
    <message>
        <source>모델 허브에서 찾을 수 없습니다 (HTTP 404): %1</source>
        <translation>Not found on the model hub (HTTP 404): %1</translation>
    </message>
    <message>
        <source>모델 허브가 접근을 거부했습니다 (HTTP %1): %2</source>
        <translation>The model hub refused access (HTTP %1): %2</translation>
    </message>
    <message>
        <source>모델 허브 요청이 실패했습니다 (HTTP %1): %2</source>
        <translation>The model hub request failed (HTTP %1): %2</translation>
    </message>
    <message>
        <source>모델 허브의 응답을 해석할 수 없습니다: %1</source>
        <translation>Couldn&apos;t read the model hub&apos;s response: %1</translation>
    </message>
    <message>
        <source>안전하지 않은 파일 이름이라 받지 않았습니다: %1</source>
        <translation>Not downloaded because the file name is unsafe: %1</translation>
    </message>
    <message>
        <source>모델 저장소에 파일이 없습니다: %1</source>
        <translation>The file is not in the model repository: %1</translation>
    </message>
    <message>
        <source>내려받은 파일의 크기가 맞지 않습니다: %1</source>
        <translation>The downloaded file has the wrong size: %1</translation>
    </message>
    <message>
        <source>파일을 저장하지 못했습니다: %1 (%2)</source>
        <translation>Couldn&apos;t save the file: %1 (%2)</translation>
    </message>
    <message>
        <source>내려받는 파일이 목록의 크기(%1)보다 커서 멈췄습니다: %2</source>
        <translation>The download was stopped because the file is larger than its listed size (%1): %2</translation>
    </message>
    <message>
        <source>모델 허브의 파일 목록이 너무 큽니다 (한도 %1): %2</source>
        <translation>The model hub&apos;s file list is too large (limit %1): %2</translation>
    </message>
    <message>
        <source>모델 허브의 응답이 완료되기 전에 끊겼습니다: %1</source>
        <translation>The model hub&apos;s answer was cut off before it was complete: %1</translation>
    </message>
    <message>
        <source>모델 허브의 파일 목록에 이 파일의 blob id가 없습니다: %1</source>
        <translation>The model hub&apos;s file list gives no blob id for this file: %1</translation>
    </message>
    <message>
        <source>모델 허브의 파일 목록에 있는 blob id가 안전한 파일 이름이 아니라 받지 않았습니다: %1 (%2)</source>
        <translation>Not downloaded because the blob id in the model hub&apos;s file list is not a safe file name: %1 (%2)</translation>
    </message>
    <message>
        <source>모델 허브가 알려 준 커밋 이름이 안전하지 않아 받지 않았습니다: %1</source>
        <translation>Not downloaded because the commit name the model hub gave is unsafe: %1</translation>
    </message>
</context>
<context>
    <name>velunt::llm::LLMError</name>
    <message>
        <source>모델 파일이 올바르지 않습니다 (%1): %2</source>
        <translation>The model file is not valid (%1): %2</translation>
    </message>
    <message>
        <source>모델 파일이 없습니다: %1</source>
        <translation>The model file is missing: %1</translation>
    </message>
    <message>
        <source>지원하지 않는 모델입니다: %1</source>
        <translation>Unsupported model: %1</translation>
    </message>
    <message>
        <source>이 모델에는 대화 템플릿이 없어 사용할 수 없습니다.</source>
        <translation>This model has no chat template, so it can&apos;t be used.</translation>
    </message>
    <message>
        <source>입력이 모델의 문맥 길이를 넘습니다 (%1 / %2 토큰).</source>
        <translation>The input is longer than the model&apos;s context (%1 / %2 tokens).</translation>
    </message>
</context>
</TS>
