#include "platform/whisper/whisper_model_hub.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>

namespace velunt {

QCoro::Task<QStringList> listWhisperModelVariants(QString repositoryId, std::stop_token stop) {
    Q_UNUSED(repositoryId);
    Q_UNUSED(stop);
    throw WhisperError(QCoreApplication::translate("WhisperModelHub", "모델 저장소에 연결할 수 없습니다."));
    co_return {};
}

QCoro::Task<QString> downloadWhisperModel(QString variant, QString downloadBase, WhisperDownloadProgress progress,
                                          std::stop_token stop, QString repositoryId) {
    Q_UNUSED(downloadBase);
    Q_UNUSED(progress);
    Q_UNUSED(stop);
    Q_UNUSED(repositoryId);
    throw WhisperError(QCoreApplication::translate("WhisperModelHub", "Whisper 모델 %1을(를) 내려받을 수 없습니다.")
                           .arg(variant));
    co_return {};
}

}  // namespace velunt
