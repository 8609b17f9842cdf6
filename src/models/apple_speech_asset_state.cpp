#include "models/apple_speech_asset_state.h"

#include <QCoreApplication>

namespace velunt {

QString AppleSpeechAssetState::label() const {
    switch (m_kind) {
    case Kind::failed: return QCoreApplication::translate("AppleSpeechAssetState", "오류: %1").arg(m_message);
    // The system speech framework does not exist on Linux: this is the permanent state here.
    case Kind::unsupported: return QCoreApplication::translate("AppleSpeechAssetState", "이 시스템에서는 지원되지 않음");
    case Kind::checking: return QCoreApplication::translate("AppleSpeechAssetState", "확인 중...");
    case Kind::notInstalled: return QCoreApplication::translate("AppleSpeechAssetState", "설치되지 않음");
    case Kind::installing: return QCoreApplication::translate("AppleSpeechAssetState", "설치 중...");
    case Kind::installed: return QCoreApplication::translate("AppleSpeechAssetState", "설치됨");
    }
    return {};
}

}  // namespace velunt
