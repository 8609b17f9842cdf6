#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt::hub {

// A failed hub request or download. `description()` is the text shown to people.
class HubError : public Error {
public:
    enum class Kind {
        disallowedUrl,     // the endpoint or a redirect is not HTTPS (plain HTTP only to loopback)
        network,           // no response (connection refused, reset, timed out), or one cut off mid-way
        httpStatus,        // the hub answered with an error status
        badResponse,       // an answer that cannot be understood
        unsafeName,        // a file name, blob id or commit that is not a safe path
        fileNotFound,      // a requested file is not in the repository
        sizeMismatch,      // a downloaded file does not have the announced size
        fileSystem,        // a local file or folder could not be written or moved
    };

    HubError(Kind kind, const QString& description, int status = 0)
        : Error(description), m_kind(kind), m_status(status) {}

    Kind kind() const noexcept { return m_kind; }
    int status() const noexcept { return m_status; }  // HTTP status for httpStatus, else 0

    static HubError disallowedUrl(const QString& url);
    static HubError network(const QString& reason);
    // An answer whose connection ended before all of it arrived (network).
    static HubError cutOff(const QString& what);
    static HubError httpStatus(int status, const QString& what);
    static HubError badResponse(const QString& what);
    static HubError unsafeName(const QString& name);
    // The listing names no blob for `file` (badResponse), or one that is not a safe file name
    // (unsafeName); the cache keeps every file under its blob's name.
    static HubError missingBlobId(const QString& file);
    static HubError unsafeBlobId(const QString& file, const QString& blobId);
    // The commit the listing resolved to is not a safe folder name (unsafeName).
    static HubError unsafeCommit(const QString& commit);
    static HubError fileNotFound(const QString& file);
    static HubError sizeMismatch(const QString& file);
    // A file that goes on past its listed size (sizeMismatch), a listing past its limit (badResponse).
    static HubError tooLarge(const QString& file, qint64 listedSize);
    static HubError listingTooLarge(const QString& repoId, qint64 limit);
    static HubError fileSystem(const QString& path, const QString& reason);

private:
    Kind m_kind;
    int m_status;
};

}  // namespace velunt::hub
