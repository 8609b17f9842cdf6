/*
 * Builds the translatable description around SQLite's message, passed through
 * localizedSystemErrorText, and keeps the message as it came in for storeMessage.
 */
#include "history/history_store_error.h"

#include "core/system_error_text.h"

#include <QCoreApplication>

namespace velunt {

HistoryStoreError::HistoryStoreError(const std::string& storeMessage)
    : Error(QCoreApplication::translate("HistoryStore", "회의 기록 데이터베이스를 읽거나 쓰지 못했습니다. (%1)")
                .arg(localizedSystemErrorText(QString::fromStdString(storeMessage)))),
      m_storeMessage(storeMessage) {}

}  // namespace velunt
