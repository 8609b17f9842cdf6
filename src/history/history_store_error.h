#pragma once

#include "core/errors.h"

#include <string>

namespace velunt {

// A failed read or write of the history store. The description is the text shown to people;
// `storeMessage` is SQLite's own message.
class HistoryStoreError : public Error {
public:
    explicit HistoryStoreError(const std::string& storeMessage);
    const std::string& storeMessage() const noexcept { return m_storeMessage; }

private:
    std::string m_storeMessage;
};

}  // namespace velunt
