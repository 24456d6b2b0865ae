/*
 * Looks up short names for error numbers by a linear scan of a constant table and builds "err=N"
 * text from them. The one-argument ErrorText looks the name up and passes it to the two-argument
 * form, which appends it only when non-empty.
 */
#include "x9rec/error_names.h"

#include "abi/drv_error.h"

namespace x9rec {

namespace {

struct NamedError {
    int32_t err;
    const char* name;
};

// Several numbers may share one name, as the two record-description refusals do.
constexpr NamedError kErrors[] = {
    {kErrFileNotFound, "file not found"},
    {kErrPathNotFound, "path not found"},
    {kErrTooManyOpenFiles, "too many open files"},
    {kErrAccessDenied, "OS failure"},
    {kErrInvalidHandle, "file not open"},
    {kErrLockViolation, "locked elsewhere"},
    {kErrEndOfFile, "end of file"},
    {kErrNoFileName, "no file name"},
    {kErrDeclarationRefused, "declaration refused"},
    {kErrCreateRefused, "create not allowed"},
    {kErrRecordDescriptionRefused, "record description refused"},
    {kErrFieldTypeRefused, "record description refused"},
    {kErrUnsupported, "not supported"},
    {kErrFileRedirected, "a file is redirected"},
    {kErrNoRemoteDriver, "no remote driver"},
    {kErrNoRemoteFile, "no remote file"},
};

}  // namespace

const char* ErrorName(int32_t err) {
    for (const NamedError& e : kErrors) {
        if (e.err == err) return e.name;
    }
    // An unlisted number yields "", so ErrorText prints only "err=N".
    return "";
}

std::string ErrorText(int32_t err) {
    return ErrorText(err, ErrorName(err));
}

std::string ErrorText(int32_t err, std::string_view name) {
    std::string text = "err=" + std::to_string(err);
    if (!name.empty()) text.append(" (").append(name).append(")");
    return text;
}

}  // namespace x9rec
