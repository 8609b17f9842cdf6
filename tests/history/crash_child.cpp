// Records segments into a store until it is killed, printing the id of every segment whose save
// has returned: "saved <uuid>" on a line of its own. Started by the crash-safety test.

#include "history/history_writer.h"
#include "history/model_container.h"
#include "history/model_context.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    using namespace velunt;
    auto container = ModelContainer::open(QString::fromLocal8Bit(argv[1]));
    HistoryWriter writer(container->mainContext());
    writer.start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
    for (int i = 0;; ++i) {
        SubtitleSegment segment;
        segment.id = QUuid::createUuid();
        segment.originalText = QStringLiteral("segment number %1 with a few words").arg(i);
        segment.start = i * 2.0;
        segment.end = i * 2.0 + 1.5;
        segment.speakerRole = i % 2 ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote;
        writer.record(segment);
        segment.isFinal = true;
        writer.record(segment);
        if (i % 3 == 0) writer.updateTranslation(segment.id, QStringLiteral("번역 %1").arg(i));
        if (!container->mainContext().hasChanges()) {
            std::printf("saved %s\n", segment.id.toString(QUuid::WithoutBraces).toLatin1().constData());
            std::fflush(stdout);
        }
    }
}
