#include "settings_ui/settings_tab.h"

#include <QCoreApplication>

namespace velunt {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("SettingsTab", text); }
}  // namespace

QString settingsTabTitle(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return tr("일반");
    case SettingsTab::engines: return tr("엔진");
    case SettingsTab::models: return tr("모델");
    case SettingsTab::summary: return tr("AI 요약");
    case SettingsTab::overlay: return tr("오버레이");
    }
    return {};
}

QString settingsTabSubtitle(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return tr("미팅 언어와 기록, 앱의 기본 동작을 정합니다.");
    case SettingsTab::engines: return tr("음성 인식과 번역에 사용할 엔진과 모델을 선택합니다.");
    case SettingsTab::models: return tr("다운로드된 로컬 모델과 저장 공간을 관리합니다.");
    case SettingsTab::summary: return tr("회의록 요약에 쓸 로컬 모델, 내 API 키, 내 구독을 선택합니다.");
    case SettingsTab::overlay: return tr("회의 중 보이는 자막의 크기와 동작을 조정합니다.");
    }
    return {};
}

QString settingsTabSystemImage(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("gear");
    case SettingsTab::engines: return QStringLiteral("gearshape.2");
    case SettingsTab::models: return QStringLiteral("square.and.arrow.down.on.square");
    case SettingsTab::summary: return QStringLiteral("sparkles");
    case SettingsTab::overlay: return QStringLiteral("captions.bubble");
    }
    return {};
}

}  // namespace velunt
