#include "app/app_services.h"

namespace velunt {

QCoro::Task<> presentDetachedAlert(std::function<QCoro::Task<int>(AlertRequest)> present, AlertRequest request) {
    try {
        co_await present(std::move(request));
    } catch (...) {
    }
}

}  // namespace velunt
