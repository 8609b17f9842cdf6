/*
 * Turns each way a hub request or download can fail into a HubError, pairing a Kind for code to
 * branch on with a translated sentence for people. Each factory looks up its fixed text through
 * the local tr(), then fills in the placeholders, so the lookup key never contains a URL or file
 * name. Several factories share a Kind and differ only in wording. The functions keep no state and
 * return the error by value; throwing it is left to the caller.
 */
#include "platform/hub/hub_error.h"

#include "core/http.h"
#include "core/system_error_text.h"

#include <QCoreApplication>

namespace velunt::hub {

namespace {
// The context string is part of the lookup key, so changing it orphans existing translations.
// Without a match, Qt returns the Korean source text.
QString tr(const char* text) { return QCoreApplication::translate("velunt::hub::HubError", text); }
}  // namespace

HubError HubError::disallowedUrl(const QString& url) {
    return HubError(Kind::disallowedUrl, tr("모델 허브 주소는 HTTPS여야 합니다: %1").arg(url));
}

HubError HubError::network(const QString& reason) {
    return HubError(Kind::network, tr("모델 허브에 연결할 수 없습니다: %1").arg(reason));
}

HubError HubError::cutOff(const QString& what) {
    return HubError(Kind::network, tr("모델 허브의 응답이 완료되기 전에 끊겼습니다: %1").arg(what));
}

HubError HubError::httpStatus(int status, const QString& what) {
    // Only this factory passes a status on; errors from the others report 0.
    if (status == 404)
        return HubError(Kind::httpStatus, tr("모델 허브에서 찾을 수 없습니다 (HTTP 404): %1").arg(what), status);
    // The number goes in first and `what` last, so a "%2" inside `what` is not taken for a
    // placeholder.
    if (status == 401 || status == 403)
        return HubError(Kind::httpStatus, tr("모델 허브가 접근을 거부했습니다 (HTTP %1): %2").arg(status).arg(what), status);
    return HubError(Kind::httpStatus, tr("모델 허브 요청이 실패했습니다 (HTTP %1): %2").arg(status).arg(what), status);
}

HubError HubError::badResponse(const QString& what) {
    return HubError(Kind::badResponse, tr("모델 허브의 응답을 해석할 수 없습니다: %1").arg(what));
}

HubError HubError::unsafeName(const QString& name) {
    return HubError(Kind::unsafeName, tr("안전하지 않은 파일 이름이라 받지 않았습니다: %1").arg(name));
}

HubError HubError::missingBlobId(const QString& file) {
    return HubError(Kind::badResponse, tr("모델 허브의 파일 목록에 이 파일의 blob id가 없습니다: %1").arg(file));
}

HubError HubError::unsafeBlobId(const QString& file, const QString& blobId) {
    // The two-argument arg() fills both places in one pass, so a file named "a%2" stays intact.
    return HubError(Kind::unsafeName,
                    tr("모델 허브의 파일 목록에 있는 blob id가 안전한 파일 이름이 아니라 받지 않았습니다: %1 (%2)").arg(file, blobId));
}

HubError HubError::unsafeCommit(const QString& commit) {
    return HubError(Kind::unsafeName, tr("모델 허브가 알려 준 커밋 이름이 안전하지 않아 받지 않았습니다: %1").arg(commit));
}

HubError HubError::fileNotFound(const QString& file) {
    return HubError(Kind::fileNotFound, tr("모델 저장소에 파일이 없습니다: %1").arg(file));
}

HubError HubError::sizeMismatch(const QString& file) {
    return HubError(Kind::sizeMismatch, tr("내려받은 파일의 크기가 맞지 않습니다: %1").arg(file));
}

HubError HubError::tooLarge(const QString& file, qint64 listedSize) {
    return HubError(Kind::sizeMismatch,
                    tr("내려받는 파일이 목록의 크기(%1)보다 커서 멈췄습니다: %2").arg(http::formatByteCount(listedSize), file));
}

HubError HubError::listingTooLarge(const QString& repoId, qint64 limit) {
    return HubError(Kind::badResponse,
                    tr("모델 허브의 파일 목록이 너무 큽니다 (한도 %1): %2").arg(http::formatByteCount(limit), repoId));
}

HubError HubError::fileSystem(const QString& path, const QString& reason) {
    return HubError(Kind::fileSystem, tr("파일을 저장하지 못했습니다: %1 (%2)").arg(path, localizedSystemErrorText(reason)));
}

}  // namespace velunt::hub
